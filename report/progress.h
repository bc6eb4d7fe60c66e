// Timer, durations and the residue part of progress lines.
#pragma once

#include <cstdint>
#include <cstdio>

struct timer_value {
    int seconds;
    int microseconds;
};

timer_value read_timer();
// 59 -> "0:59", 3601 -> "1:00:01".
void print_duration(FILE* stream, int seconds);
// Prints "M%d, 0x%016llx, n = %dK, <version>" for non-negative digits.
void print_residue(const int32_t* digits, int p, int n);
// True, after its message, when the low 64 bits of the residue (non-negative digits) are
// on the list of values only a broken computation produces.
bool residue_known_bad(const int32_t* digits, int p, int n);
// The same list, for the low 64 bits of a residue held as words.
bool low_bits_known_bad(uint64_t low);
// The stage 1 progress line after iteration i of length: the timing covers `done`
// iterations from *interval_start to now, and *interval_start is read afresh right after
// the residue is printed.
void print_stage1_progress(int i, const int32_t* digits, int p, int n, int length, float max_err, int done,
                           timer_value now, timer_value* interval_start);
