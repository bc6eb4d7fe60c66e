// Numbers in the text that users and tools write: work-file fields, command-line values,
// ini values and FFT lengths. A number is the whole of its text: white space around it, an
// optional sign and decimal digits, nothing else. "3 00", "50=00", "1e6", "1M", "0x10",
// "300#" and "" are no numbers, and a number outside the caller's range is refused, never
// wrapped or cut short, so that no text runs as a value its writer did not mean.
#pragma once

#include <climits>
#include <string>

enum number_text_status { number_read = 0, number_not_a_number = 1, number_out_of_range = 2 };

// Inclusive bounds of a whole number.
struct whole_range {
    int low;
    int high;
};
constexpr whole_range any_int = {INT_MIN, INT_MAX};
// Counts, switches and sizes: a negative one would read as "unset".
constexpr whole_range not_negative = {0, INT_MAX};

// The whole number held by [begin, end), or by the text up to its terminating zero.
// *value is set only when the status is number_read.
number_text_status read_whole_number(const char* begin, const char* end, whole_range range, int* value);
number_text_status read_whole_number(const char* text, whole_range range, int* value);

// A decimal above 0 and at most `high`: an optional sign, digits, then optionally "."
// and more digits ("2", "0.5", "1.3", "2."), no exponent.
number_text_status read_positive_decimal(const char* begin, const char* end, double high, double* value);

// An FFT length in doubles: digits, then K or M (1024 or 1048576 doubles) or nothing,
// white space around it but none before the letter. *has_unit tells whether a K or M came.
number_text_status read_length_text(const char* begin, const char* end, whole_range range, int* value,
                                    bool* has_unit);

// One line's worth, without a final stop, naming the field (when the name is not "") and
// the text as written (white space around it dropped, long texts shortened, unprintable
// bytes as \xNN):
//   B2 "50=00" is not a whole number
//   B1 3000000000 is out of range (0 to 1000000000)
//   k 3 should be 1                                  (a range of one value)
std::string number_problem(const char* name, const char* begin, const char* end, number_text_status status,
                           whole_range range);
// The same for read_positive_decimal ("is not a decimal number", "(above 0 to high)").
std::string decimal_problem(const char* name, const char* begin, const char* end, number_text_status status,
                            double high);
// The same for read_length_text ("is not an FFT length", range in K).
std::string length_problem(const char* name, const char* begin, const char* end, number_text_status status,
                           whole_range range);
