#include "workfile/work_parser.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "driver/number_text.h"

namespace {

// A numeric field: its rule, the message when the rule fails, and where its value goes.
enum numeric_check { must_equal, nonzero_exponent, positive };

struct numeric_rule {
    numeric_check check;
    int required;
    const char* message;
    int assignment::*pfactor_field;   // nullptr: the field is not allowed on that kind of line
    int assignment::*pminus1_field;
};

// Numeric fields by position: k, b, n, c of k*2^n+c, then the kind's own values.
const numeric_rule numeric_rules[] = {
    {must_equal, 1, "First value should be 1\n", nullptr, nullptr},
    {must_equal, 2, "Second value should be 2\n", nullptr, nullptr},
    {nonzero_exponent, 0, "Invalid Exponent\n", nullptr, nullptr},
    {must_equal, -1, "Should be -1\n", nullptr, nullptr},
    {positive, 0, nullptr, &assignment::tf_depth, &assignment::b1},
    // On a "Pfactor=" line this is tests_saved, read by parse_tests_saved.
    {positive, 0, nullptr, nullptr, &assignment::b2},
    {positive, 0, nullptr, nullptr, &assignment::tf_depth},
};
constexpr int numeric_rule_count = sizeof numeric_rules / sizeof numeric_rules[0];
constexpr int pfactor_tests_saved_index = 5;

struct line_prefix {
    const char* text;
    int kind;
};
const line_prefix line_prefixes[] = {{"Pfactor=", kind_pfactor}, {"Pminus1=", kind_pminus1}};

const char* skip_space(const char* s)
{
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    return s;
}

// Length of the comment marker ("#", "//" or two backslashes) at s, 0 when none.
int marker_length(const char* s)
{
    if (s[0] == '#') return 1;
    if ((s[0] == '/' && s[1] == '/') || (s[0] == '\\' && s[1] == '\\')) return 2;
    return 0;
}

bool is_hex_letter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void copy_text(char* out, const char* begin, const char* end)
{
    size_t length = static_cast<size_t>(end - begin);
    if (length > static_cast<size_t>(assignment_text_max)) length = assignment_text_max;
    std::memcpy(out, begin, length);
    out[length] = 0;
}

// A K or M field: the number must run up to the letter, and the length fit in 31 bits.
work_line_status parse_length_field(const char* begin, const char* letter, int64_t unit,
                                    assignment* out)
{
    if (*begin < '0' || *begin > '9') return line_malformed;
    int number;
    const char* end;
    number_text_status status = read_int32(begin, &number, &end);
    if (end != letter) return line_malformed;
    if (status != number_read || number * unit > INT32_MAX) return line_out_of_range;
    out->fft_length = static_cast<int>(number * unit);
    return line_valid;
}

work_line_status number_too_large()
{
    std::printf("Exponent too large \n");
    return line_out_of_range;
}

// Assignment tools write the saved tests as a decimal ("0.5", "1.3"); it must be positive.
work_line_status parse_tests_saved(const char* begin, assignment* out)
{
    double value;
    number_text_status status = read_decimal(begin, &value);
    if (status == number_missing) return line_malformed;
    if (status == number_out_of_range) return number_too_large();
    if (!(value > 0)) return line_out_of_range;
    out->tests_saved = value;
    return line_valid;
}

work_line_status parse_numeric_field(const char* begin, int index, assignment* out)
{
    if (out->kind == kind_pfactor && index == pfactor_tests_saved_index) return parse_tests_saved(begin, out);
    int value;
    number_text_status status = read_int32(begin, &value);
    if (status == number_missing) return line_malformed;
    if (status == number_out_of_range) return number_too_large();
    if (index >= numeric_rule_count) return line_out_of_range;

    const numeric_rule& rule = numeric_rules[index];
    bool ok = false;
    switch (rule.check) {
    case must_equal: ok = value == rule.required; break;
    case nonzero_exponent: ok = static_cast<uint32_t>(value) != 0; break;
    case positive: ok = value > 0; break;
    }
    int assignment::*field = out->kind == kind_pfactor ? rule.pfactor_field : rule.pminus1_field;
    if (rule.check == positive && field == nullptr) ok = false;
    if (!ok) {
        if (rule.message) std::printf("%s", rule.message);
        return line_out_of_range;
    }
    if (rule.check == nonzero_exponent) out->exponent = static_cast<uint32_t>(value);
    if (field) out->*field = value;
    return line_valid;
}

// One field from begin (white space skipped) to end: an id, a K/M length or a number.
work_line_status parse_field(const char* begin, const char* end, int* numeric_index,
                             assignment* out)
{
    for (const char* c = begin; c < end; ++c) {
        if (is_hex_letter(*c)) {
            copy_text(out->aid, begin, end);
            return line_valid;
        }
        if (*c == 'K' || *c == 'k') return parse_length_field(begin, c, 1024, out);
        if (*c == 'M' || *c == 'm') return parse_length_field(begin, c, 1048576, out);
    }
    return parse_numeric_field(begin, (*numeric_index)++, out);
}

} // namespace

int read_line_piece(FILE* file, char* text, bool* continues)
{
    int stored = 0;
    bool ended = false;
    int c = EOF;
    while (stored < work_line_max + 1) {
        c = std::getc(file);
        if (c == EOF) break;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (c == '\r') {
            int next = std::getc(file);
            if (next == '\n') {
                ended = true;
                break;
            }
            if (next != EOF) std::ungetc(next, file);
        }
        text[stored++] = static_cast<char>(c);
    }
    text[stored] = 0;
    if (stored == 0 && !ended) return -1;
    *continues = !ended && stored == work_line_max + 1;
    return stored;
}

work_line_status parse_work_text(const char* text, assignment* out)
{
    const char* s = skip_space(text);
    if (*s == 0) return line_blank;
    if (marker_length(s)) return line_comment;

    for (const line_prefix& prefix : line_prefixes)
        if (strncasecmp(s, prefix.text, std::strlen(prefix.text)) == 0) {
            out->kind = prefix.kind;
            s += std::strlen(prefix.text);
            break;
        }
    if (out->kind == kind_none) return line_wrong_kind;
    s = skip_space(s);

    // Commas are counted only up to the trailing comment.
    int commas = 0;
    const char* marker = nullptr;
    for (const char* c = s; *c; ++c) {
        if (marker_length(c)) {
            marker = c;
            break;
        }
        if (*c == ',') ++commas;
    }
    if (commas > 7) return line_malformed;

    int numeric_index = 0;
    const char* field = s;
    for (int i = 0; i <= commas; ++i) {
        field = skip_space(field);
        const char* end = i < commas ? std::strchr(field, ',')
                                     : marker ? marker : field + std::strlen(field);
        work_line_status status = parse_field(field, end, &numeric_index, out);
        if (status != line_valid) return status;
        field = end + 1;
    }

    if (marker) copy_text(out->comment, skip_space(marker + marker_length(marker)),
                          marker + std::strlen(marker));

    if (static_cast<int>(out->exponent) < 100) return line_out_of_range;
    if (out->fft_length >= 1 && out->fft_length <= 4095) return line_out_of_range;
    return line_valid;
}

work_line_status parse_work_line(FILE* file, assignment* out, char* line_text)
{
    std::memset(out, 0, sizeof *out);
    bool continues;
    if (read_line_piece(file, line_text, &continues) < 0) return line_end_of_file;
    if (continues) return line_too_long;
    return parse_work_text(line_text, out);
}
