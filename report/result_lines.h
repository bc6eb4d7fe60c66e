// The two lines a finished exponent leaves: the text results line and its JSON object.
#pragma once

#include <string>

#include "common/exponent_result.h"

// " (P-1, B1=.., B2=.., e=.., n=..K[, aid=..] <version>)": the tail of the console and
// results lines. The aid field is shown when `with_aid` and the id is one to show.
std::string result_tail(const exponent_result& r, const char* aid, bool with_aid);

// "M<p> has a factor: <f>" or "M<p> found no factor" with the tail, without a line end.
std::string result_text_line(int p, const exponent_result& r, const char* aid);
// The JSON object of the same result, without a line end; `when` is its timestamp.
std::string result_json_line(int p, const exponent_result& r, const char* aid, long long when);
