// Work-file lines and the checks of an exponent.
#pragma once

#include <cstdio>

#include "common/assignment.h"

enum work_line_status {
    line_valid = 0,
    line_end_of_file = 1,
    line_too_long = 2,
    line_wrong_kind = 3,
    line_malformed = 4,
    line_out_of_range = 5,
    line_blank = 6,
    line_comment = 7,
};

// Longest line, without its line end, that the parser accepts.
constexpr int work_line_max = 130;
// Room for the reason of a refused line.
constexpr int line_reason_size = 200;

// Reads one piece of a line: up to work_line_max + 1 characters, or up to its line end
// (a newline or a carriage return and newline, neither stored). Returns the characters
// stored (text is zero-terminated, at least work_line_max + 2 bytes), -1 when nothing was
// left to read; *continues is true when the piece stopped before the line end.
int read_line_piece(FILE* file, char* text, bool* continues);
// Classifies and parses one line held without its line end; statuses 0 and 3 to 7.
// For statuses 4 and 5, `reason` (when given, line_reason_size bytes) receives the field
// and the text that failed, or "" when the status says it all.
work_line_status parse_work_text(const char* text, assignment* out, char* reason = nullptr);
// As parse_work_text for a piece of `length` characters as read_line_piece stores it,
// which may hold NUL bytes: such a line is malformed.
work_line_status parse_work_piece(const char* text, int length, assignment* out, char* reason = nullptr);

// Reads one line (or one 131-character piece); line_text receives at least 132 bytes.
work_line_status parse_work_line(FILE* file, assignment* out, char* line_text, char* reason = nullptr);
bool check_assignment(int p, int fft_length);
