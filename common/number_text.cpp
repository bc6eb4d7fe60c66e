/*
 * Parses numbers from a bounded stretch of text and words the message for one that was refused.
 * Each reader trims white space, checks the form of the text, then its range, and returns a
 * status; the caller's value is written only on number_read. The caller then passes the same text,
 * status and range to the matching problem function, which quotes the text when it was no number
 * and names the allowed range when it was too large or too small. Whole numbers and lengths share
 * one digit scanner, whose saturating count keeps long inputs from wrapping.
 */
#include "common/number_text.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* skip_space(const char* s, const char* end)
{
    while (s < end && is_space(*s)) ++s;
    return s;
}

const char* trim_end(const char* begin, const char* end)
{
    while (end > begin && is_space(end[-1])) --end;
    return end;
}

// Digits from s; the magnitude saturates just above 2^31 so that no input wraps.
const char* read_digits(const char* s, const char* end, uint64_t* magnitude)
{
    *magnitude = 0;
    // Digits past the cap are still consumed, so an overlong number ends up out of range rather
    // than malformed. The last step starts from at most 2^31, so the result stays below 2.2e10:
    // 99999999999 stops growing at 9999999999.
    for (; s < end && is_digit(*s); ++s)
        if (*magnitude <= uint64_t(INT32_MAX) + 1) *magnitude = *magnitude * 10 + uint64_t(*s - '0');
    return s;
}

// Shown texts stop here: a command-line value can be as long as the shell allows.
constexpr size_t shown_text_max = 40;

// The text as written, trimmed, shortened, with bytes that would break the line escaped.
std::string shown_text(const char* begin, const char* end)
{
    begin = skip_space(begin, end);
    end = trim_end(begin, end);
    std::string shown;
    // The limit counts source bytes, not output: 40 unprintable bytes become 160 characters.
    for (const char* c = begin; c < end && c < begin + shown_text_max; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (std::isprint(u) && u != '"' && u != '\\') {
            shown += *c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            shown += escaped;
        }
    }
    if (end - begin > static_cast<ptrdiff_t>(shown_text_max)) shown += "...";
    return shown;
}

// "name text" or "name \"text\"": a text that is no number at all is shown in quotes.
std::string named_text(const char* name, const char* begin, const char* end, number_text_status status)
{
    const std::string named = *name ? std::string(name) + " " : std::string();
    const std::string text = shown_text(begin, end);
    return status == number_out_of_range ? named + text : named + "\"" + text + "\"";
}

std::string range_text(whole_range range, const char* unit, int scale)
{
    // Division drops the remainder, so a bound that is no multiple of the scale is shown rounded
    // toward zero: 1536 at scale 1024 reads 1K.
    return std::to_string(range.low / scale) + unit + " to " + std::to_string(range.high / scale) + unit;
}

} // namespace

number_text_status read_whole_number(const char* begin, const char* end, whole_range range, int* value)
{
    const char* s = skip_space(begin, end);
    const bool negative = s < end && *s == '-';
    if (s < end && (*s == '-' || *s == '+')) ++s;
    uint64_t magnitude;
    const char* after = read_digits(s, end, &magnitude);
    // No digits at all covers empty text and a lone sign; anything but white space after the
    // digits covers "3 00" and "1e6".
    if (after == s || skip_space(after, end) != end) return number_not_a_number;
    // Negating in 64 bits lets -2147483648 through, whose magnitude does not fit an int.
    const int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (signed_value < range.low || signed_value > range.high) return number_out_of_range;
    *value = static_cast<int>(signed_value);
    return number_read;
}

number_text_status read_whole_number(const char* text, whole_range range, int* value)
{
    return read_whole_number(text, text + std::strlen(text), range, value);
}

number_text_status read_positive_decimal(const char* begin, const char* end, double high, double* value)
{
    const char* s = skip_space(begin, end);
    const char* sign = s;
    if (s < end && (*s == '-' || *s == '+')) ++s;
    uint64_t whole;
    const char* after = read_digits(s, end, &whole);
    // A digit must come before the point, so ".5" is refused while "2." passes.
    if (after == s) return number_not_a_number;
    if (after < end && *after == '.')
        for (++after; after < end && is_digit(*after); ++after) {}
    if (skip_space(after, end) != end) return number_not_a_number;
    // Only the whole part is tested here, and its saturated count serves no other purpose; the
    // value itself comes from strtod.
    if (whole > uint64_t(INT32_MAX)) return number_out_of_range;
    // strtod gets only the sign and digits checked here, so no exponent, "inf" or
    // hexadecimal; it rounds them correctly.
    const double read = std::strtod(std::string(sign, after).c_str(), nullptr);
    // Zero and negative values get this far as well-formed text and are refused here as out of
    // range.
    if (!(read > 0) || read > high) return number_out_of_range;
    *value = read;
    return number_read;
}

// Unlike the value, *has_unit is set even when the text is then refused. The range applies to the
// length in doubles, after the unit: "4K" is tested as 4096.
number_text_status read_length_text(const char* begin, const char* end, whole_range range, int* value,
                                    bool* has_unit)
{
    const char* s = skip_space(begin, end);
    const char* last = trim_end(s, end);
    int unit = 1;
    // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
    // first.
    if (last > s && last[-1] != 0 && std::strchr("KkMm", last[-1])) {
        unit = last[-1] == 'K' || last[-1] == 'k' ? 1024 : 1048576;
        --last;
    }
    *has_unit = unit != 1;
    // Plain digits only, right up to the letter: "4096 K" and "+4K" are no lengths.
    for (const char* c = s; c < last; ++c)
        if (!is_digit(*c)) return number_not_a_number;
    int count;
    // A bare "K" leaves no digits, which the loop above lets pass and this call reports as not a
    // number.
    const number_text_status status = read_whole_number(s, last, {0, INT32_MAX}, &count);
    if (status != number_read) return status;
    // The product needs 64 bits: 4096M is 2^32, which would wrap to 0 in an int and escape the
    // range test's upper bound.
    const int64_t length = int64_t(count) * unit;
    if (length < range.low || length > range.high) return number_out_of_range;
    *value = static_cast<int>(length);
    return number_read;
}

std::string number_problem(const char* name, const char* begin, const char* end, number_text_status status,
                           whole_range range)
{
    const std::string named = named_text(name, begin, end, status);
    if (status != number_out_of_range) return named + " is not a whole number";
    if (range.low == range.high) return named + " should be " + std::to_string(range.low);
    return named + " is out of range (" + range_text(range, "", 1) + ")";
}

std::string decimal_problem(const char* name, const char* begin, const char* end, number_text_status status,
                            double high)
{
    const std::string named = named_text(name, begin, end, status);
    if (status != number_out_of_range) return named + " is not a decimal number";
    char range[64];
    std::snprintf(range, sizeof range, " is out of range (above 0 to %.15g)", high);
    return named + range;
}

std::string length_problem(const char* name, const char* begin, const char* end, number_text_status status,
                           whole_range range)
{
    const std::string named = named_text(name, begin, end, status);
    if (status != number_out_of_range) return named + " is not an FFT length";
    return named + " is out of range (" + range_text(range, "K", 1024) + ")";
}
