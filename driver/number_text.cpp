#include "driver/number_text.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The sign and digits at s; the magnitude saturates just above 2^31 so that no input wraps.
const char* read_sign_and_digits(const char* s, bool* negative, uint64_t* magnitude, bool* any)
{
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    *negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    *magnitude = 0;
    *any = is_digit(*s);
    for (; is_digit(*s); ++s)
        if (*magnitude <= uint64_t(INT32_MAX) + 1) *magnitude = *magnitude * 10 + uint64_t(*s - '0');
    return s;
}

} // namespace

number_text_status read_int32(const char* text, int* value, const char** end)
{
    bool negative, any;
    uint64_t magnitude;
    const char* after = read_sign_and_digits(text, &negative, &magnitude, &any);
    if (end) *end = any ? after : text;
    *value = 0;
    if (!any) return number_missing;
    if (magnitude > (negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX))) return number_out_of_range;
    *value = static_cast<int>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
    return number_read;
}

number_text_status read_decimal(const char* text, double* value, const char** end)
{
    int whole;
    const char* after;
    number_text_status status = read_int32(text, &whole, &after);
    *value = 0;
    if (end) *end = after;
    if (status != number_read) return status;
    if (*after == '.')
        for (++after; is_digit(*after); ++after) {}
    if (end) *end = after;
    // strtod alone would also take exponents, "inf" or hexadecimal; it gets only the
    // number read here, and rounds it correctly.
    *value = std::strtod(std::string(text, after).c_str(), nullptr);
    return number_read;
}
