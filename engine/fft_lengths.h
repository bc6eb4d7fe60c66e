// The table of usable FFT lengths and the choice of a length for an exponent.
#pragma once

#include <cstddef>

// Fills g_fft_lengths from the defaults merged with the per-device FFT file; returns the count.
int read_fft_lengths();
// Length in doubles from a text such as "4096K", "4M" or "4194304"; "" gives 0.
// Ends the process with status 2 on text it cannot read.
int parse_fft_length(const char* text);
// The FFT length asked for an exponent, as what it is.
enum fft_length_kind {
    length_automatic,    // the checkpoint's stored length, else the estimate for p
    length_table_place,  // value: a place in g_fft_lengths
    length_in_doubles,   // value: the length itself
};
struct fft_length_request {
    fft_length_kind kind;
    int value;
};
// What a length setting or a work line's length asks (after the table is read): 0 nothing,
// a number below the table's size a place in it, any larger number a length in doubles.
fft_length_request fft_length_request_of(int setting);
// Length n for exponent p: the one asked, else the length stored in a checkpoint (0 for
// none), else the first table length not below the estimate for p. 0 when no table length
// is large enough for p: the caller must not run with it.
int choose_fft_length(int p, int stored_length, fft_length_request request);
// The shortest table length, in doubles, longer than n; 0 when the table has none.
int next_longer_fft_length(int n);
// The table length `steps` places above (below, when negative) the place of n, the first
// table length not shorter than n; the table's ends where it has no such place.
int fft_length_steps_away(int n, int steps);
// False (after its message) when n is too large for p, or not a length at all (n <= 0).
bool fft_length_fits_exponent(int p, int n);
// False (after its message) when n is longer than the table's longest length: no
// exponent the table serves needs it, and nothing was ever measured there.
bool fft_length_in_table_range(int n);
// The checks a length passes before anything is timed or allocated at it: within the
// table's largest length, the size rule of fft_length_fits_exponent, and room for the
// engine's buffers in free_bytes. False after one line saying which failed.
bool fft_length_usable(int p, int n, size_t free_bytes);
