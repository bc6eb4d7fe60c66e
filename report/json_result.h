// A result as one JSON object on one line, the form the project's assignment tools read
// beside the text results line.
#pragma once

#include <ctime>
#include <gmp.h>
#include <string>
#include <vector>

#include "common/exponent_result.h"

struct json_result {
    bool factor_found;
    int exponent;
    int fft_length;                    // in doubles
    int b1;
    int b2;                            // 0: stage 2 did not run
    int brent_suyama;                  // 0: not shown (no stage 2, or e of 2 or less)
    std::vector<std::string> factors;  // decimal, smallest first
    const char* version;               // "0.22.notstable"
    std::time_t time;
    const char* aid;                   // nullptr: none
    const char* user;                  // nullptr or "": none
    const char* computer;              // nullptr or "": none
};

// The object and its line end. A text that is not valid UTF-8 is left out with a warning.
std::string json_result_line(const json_result& r);

// The JSON form of an exponent's result, with the assignment id the results line shows
// (nullptr: none), taken at `when`.
json_result json_result_of(int p, const exponent_result& result, const char* aid, std::time_t when);
