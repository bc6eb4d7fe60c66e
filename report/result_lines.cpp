/*
 * Formats a finished result as text and as JSON, putting the aid through one shared test so that
 * both lines show or omit it alike.
 */
#include "report/result_lines.h"

#include <cstdio>
#include <strings.h>

#include "common/run_settings.h"
#include "report/json_result.h"

namespace {

// The aid field is left out for an empty id and for ids that begin with "N/A" in any case.
bool shows_aid(const char* aid) { return aid && aid[0] != 0 && strncasecmp(aid, "N/A", 3) != 0; }

} // namespace

// The length is divided by 1024 for display, so an n of 2097152 prints as n=2048K.
std::string result_tail(const exponent_result& r, const char* aid, bool with_aid)
{
    char tail[512];
    if (with_aid && shows_aid(aid))
        std::snprintf(tail, sizeof tail, " (P-1, B1=%d, B2=%d, e=%d, n=%dK, aid=%s %s)", r.b1, r.b2, r.e,
                      r.n / 1024, aid, version_string);
    else
        std::snprintf(tail, sizeof tail, " (P-1, B1=%d, B2=%d, e=%d, n=%dK %s)", r.b1, r.b2, r.e, r.n / 1024,
                      version_string);
    return tail;
}

std::string result_text_line(int p, const exponent_result& r, const char* aid)
{
    const std::string head = "M" + std::to_string(p) + (r.factor_found ? " has a factor: " + r.factor : " found no factor");
    return head + result_tail(r, aid, true);
}

std::string result_json_line(int p, const exponent_result& r, const char* aid, long long when)
{
    // An aid that is not to be shown goes on as a null pointer, whatever text it held.
    std::string line =
        json_result_line(json_result_of(p, r, shows_aid(aid) ? aid : nullptr, static_cast<std::time_t>(when)));
    // Exactly one character is dropped, so the line must be non-empty and end in a one-character
    // line end.
    line.pop_back();   // its line end
    return line;
}
