// Decimal numbers in text that users and tools write: work-file fields, command-line
// values and ini values. Each reader takes the number at the start of the text (white
// space and a sign first) and stops at the first character that cannot continue it; a
// number that does not fit is refused, never wrapped.
#pragma once

enum number_text_status { number_read = 0, number_missing = 1, number_out_of_range = 2 };

// A signed 32-bit integer. *value is 0 unless the status is number_read; *end (when
// given) is the first character after the digits, or the text itself when there are none.
number_text_status read_int32(const char* text, int* value, const char** end = nullptr);
// Digits with an optional fraction ("2", "0.5", "1.3"), the integer part within 32 bits.
number_text_status read_decimal(const char* text, double* value, const char** end = nullptr);
