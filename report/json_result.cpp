#include "report/json_result.h"

#include <cstdio>
#include <cstring>

#include "common/exponent_result.h"
#include "common/run_settings.h"
#include "report/prime_factors.h"

namespace {

// A GCD that the splitting has not taken apart by then is given whole.
constexpr double factor_split_seconds = 1.0;

// Length of the UTF-8 sequence at s, 0 when it is not a valid one (overlong forms,
// surrogates and code points above U+10FFFF included).
int utf8_sequence_length(const unsigned char* s)
{
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (s[0] < 0x80) return 1;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) return continuation(s[1]) ? 2 : 0;
    if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        bool second = s[0] == 0xE0 ? (s[1] >= 0xA0 && s[1] <= 0xBF)
                      : s[0] == 0xED ? (s[1] >= 0x80 && s[1] <= 0x9F)
                                     : continuation(s[1]);
        return second && continuation(s[2]) ? 3 : 0;
    }
    if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        bool second = s[0] == 0xF0 ? (s[1] >= 0x90 && s[1] <= 0xBF)
                      : s[0] == 0xF4 ? (s[1] >= 0x80 && s[1] <= 0x8F)
                                     : continuation(s[1]);
        return second && continuation(s[2]) && continuation(s[3]) ? 4 : 0;
    }
    return 0;
}

// The text as a JSON string with its quotes; false when it is not valid UTF-8.
bool append_json_string(std::string* out, const char* text)
{
    std::string quoted = "\"";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        int length = utf8_sequence_length(s);
        if (length == 0) return false;
        if (*s == '"' || *s == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(*s);
        } else if (*s < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", *s);
            quoted += escape;
        } else {
            quoted.append(reinterpret_cast<const char*>(s), static_cast<size_t>(length));
        }
        s += length;
    }
    *out += quoted + "\"";
    return true;
}

// ", "name":"text" for a text from the work file or the ini file.
void append_text_field(std::string* out, const char* name, const char* text)
{
    if (!text || !text[0]) return;
    std::string field = std::string(", \"") + name + "\":";
    if (!append_json_string(&field, text)) {
        std::fprintf(stderr, "Warning: the %s is not valid UTF-8 text; it is left out of the JSON result\n", name);
        std::fflush(stderr);
        return;
    }
    *out += field;
}

void append_number_field(std::string* out, const char* name, long long value)
{
    *out += std::string(", \"") + name + "\":" + std::to_string(value);
}

} // namespace

std::string json_result_line(const json_result& r)
{
    std::string line = std::string("{\"status\":\"") + (r.factor_found ? "F" : "NF") + "\"";
    append_number_field(&line, "exponent", r.exponent);
    line += ", \"worktype\":\"P-1\"";
    append_number_field(&line, "fft-length", r.fft_length);
    append_number_field(&line, "B1", r.b1);
    if (r.b2) append_number_field(&line, "B2", r.b2);
    if (r.brent_suyama) append_number_field(&line, "brent-suyama", r.brent_suyama);
    if (r.factor_found) {
        line += ", \"factors\":[";
        for (size_t i = 0; i < r.factors.size(); ++i) line += (i ? ", \"" : "\"") + r.factors[i] + "\"";
        line += "]";
    }
    line += ", \"program\":{\"name\":\"Torvel\", \"version\":";
    append_json_string(&line, r.version);
    line += "}";
    char timestamp[32];
    std::tm utc;
    gmtime_r(&r.time, &utc);
    std::strftime(timestamp, sizeof timestamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
    line += std::string(", \"timestamp\":\"") + timestamp + "\"";
    append_text_field(&line, "aid", r.aid);
    append_text_field(&line, "user", r.user);
    append_text_field(&line, "computer", r.computer);
    return line + "}\n";
}

json_result json_result_of(int p, const exponent_result& result, const char* aid, std::time_t when)
{
    // The version is the last word of version_string without its "v".
    const char* version = std::strrchr(version_string, ' ');
    version = version ? version + 1 : version_string;
    if (*version == 'v') ++version;

    json_result r = {};
    r.factor_found = result.factor_found;
    r.exponent = p;
    r.fft_length = result.n;
    r.b1 = result.b1;
    r.b2 = result.stage2_ran ? result.b2 : 0;
    r.brent_suyama = result.stage2_ran && result.e > 2 ? result.e : 0;
    if (result.factor_found) {
        mpz_t factor;
        mpz_init_set_str(factor, result.factor.c_str(), 10);
        r.factors = prime_factors(factor, static_cast<unsigned long>(p), factor_split_seconds);
        mpz_clear(factor);
    }
    r.version = version;
    r.time = when;
    r.aid = aid;
    r.user = g_settings.UserName;
    r.computer = g_settings.ComputerName;
    return r;
}
