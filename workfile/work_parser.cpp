#include "workfile/work_parser.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

#include "common/number_text.h"

namespace {

// A numeric field by position: its name in messages, what it must hold, where it goes.
enum field_form { fixed_value, exponent_value, whole_value, decimal_value };

struct numeric_field {
    const char* name;
    field_form form;
    whole_range range;              // fixed_value: the one value
    int assignment::*target;        // whole_value only
};

// k, b, n, c of k*2^n+c, on every line.
const numeric_field shared_fields[] = {
    {"k", fixed_value, {1, 1}, nullptr},
    {"b", fixed_value, {2, 2}, nullptr},
    {"exponent", exponent_value, {100, INT_MAX}, nullptr},
    {"c", fixed_value, {-1, -1}, nullptr},
};
// Assignment tools write the saved tests as a decimal ("0.5", "1.3").
const numeric_field pfactor_fields[] = {
    {"tf_depth", whole_value, {1, max_tf_depth}, &assignment::tf_depth},
    {"tests_saved", decimal_value, {}, nullptr},
};
const numeric_field pminus1_fields[] = {
    {"B1", whole_value, {1, max_b1}, &assignment::b1},
    {"B2", whole_value, {1, max_b2}, &assignment::b2},
    {"tf_depth", whole_value, {1, max_tf_depth}, &assignment::tf_depth},
};
constexpr int shared_field_count = sizeof shared_fields / sizeof shared_fields[0];

struct line_kind {
    const char* prefix;
    int kind;
    const numeric_field* fields;   // after the shared fields
    int field_count;
};
const line_kind line_kinds[] = {
    {"Pfactor=", kind_pfactor, pfactor_fields, sizeof pfactor_fields / sizeof pfactor_fields[0]},
    {"Pminus1=", kind_pminus1, pminus1_fields, sizeof pminus1_fields / sizeof pminus1_fields[0]},
};

// An id, seven numbers of a "Pminus1=" line and a length: at most nine fields.
constexpr int max_commas = 8;
// The saved tests fit the 32-bit counts of the rest of the program.
constexpr double max_tests_saved = INT_MAX;
// A work line's length is 4K at least, as work lines have always required (-f takes less).
constexpr whole_range line_length_range = {4096, INT_MAX};

// What one line is being turned into, and why it was refused when it was.
struct line_parse {
    assignment* out;
    const line_kind* kind;
    int numbers;        // numeric fields seen so far
    bool has_length;
    std::string reason;
};

const char* skip_space(const char* s)
{
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    return s;
}

const char* trim_end(const char* begin, const char* end)
{
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    return end;
}

// Length of the comment marker ("#", "//" or two backslashes) at s, 0 when none.
int marker_length(const char* s)
{
    if (s[0] == '#') return 1;
    if ((s[0] == '/' && s[1] == '/') || (s[0] == '\\' && s[1] == '\\')) return 2;
    return 0;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The forms assignment ids take: "N/A" in any case, the 32 hex digits servers hand out,
// and shorter hex ids such as ABCDEF012345 that hold a letter (so are no number).
bool is_assignment_id(const char* begin, const char* end)
{
    end = trim_end(begin, end);
    const ptrdiff_t length = end - begin;
    if (length == 3 && strncasecmp(begin, "N/A", 3) == 0) return true;
    if (length == 0 || length > 32) return false;
    bool letter = false;
    for (const char* c = begin; c < end; ++c) {
        if (!is_hex_digit(*c)) return false;
        letter = letter || *c > '9';
    }
    return letter || length == 32;
}

// A length field is told by its unit, the K or M it ends with.
bool is_length_field(const char* begin, const char* end)
{
    end = trim_end(begin, end);
    return end > begin && end[-1] != 0 && std::strchr("KkMm", end[-1]);
}

void copy_text(char* out, const char* begin, const char* end)
{
    size_t length = static_cast<size_t>(end - begin);
    if (length > static_cast<size_t>(assignment_text_max)) length = assignment_text_max;
    std::memcpy(out, begin, length);
    out[length] = 0;
}

work_line_status refuse(line_parse& line, number_text_status status, const std::string& reason)
{
    line.reason = reason;
    return status == number_out_of_range ? line_out_of_range : line_malformed;
}

work_line_status parse_length_field(line_parse& line, const char* begin, const char* end)
{
    int length = 0;
    bool has_unit;
    const number_text_status status = read_length_text(begin, end, line_length_range, &length, &has_unit);
    if (status != number_read) return refuse(line, status, length_problem("", begin, end, status, line_length_range));
    if (line.has_length)
        return refuse(line, number_not_a_number, "a second FFT length, " + std::string(begin, trim_end(begin, end)));
    line.has_length = true;
    line.out->fft_length = length;
    return line_valid;
}

work_line_status parse_numeric_field(line_parse& line, const char* begin, const char* end)
{
    const int index = line.numbers++;
    const int own = index - shared_field_count;
    if (own >= line.kind->field_count) {
        int ignored;
        const number_text_status status = read_whole_number(begin, end, any_int, &ignored);
        if (status == number_not_a_number)
            return refuse(line, status,
                          number_problem(("value " + std::to_string(index + 1)).c_str(), begin, end, status, any_int));
        return refuse(line, number_out_of_range,
                      "\"" + std::string(begin, trim_end(begin, end)) + "\" is one value more than a " +
                          line.kind->prefix + " line holds");
    }
    const numeric_field& field = own < 0 ? shared_fields[index] : line.kind->fields[own];
    if (field.form == decimal_value) {
        double value = 0;
        const number_text_status status = read_positive_decimal(begin, end, max_tests_saved, &value);
        if (status != number_read)
            return refuse(line, status, decimal_problem(field.name, begin, end, status, max_tests_saved));
        line.out->tests_saved = value;
        return line_valid;
    }
    int value = 0;
    const number_text_status status = read_whole_number(begin, end, field.range, &value);
    if (status != number_read)
        return refuse(line, status, number_problem(field.name, begin, end, status, field.range));
    if (field.form == exponent_value) line.out->exponent = static_cast<uint32_t>(value);
    if (field.form == whole_value) line.out->*field.target = value;
    return line_valid;
}

// One field from begin (white space skipped) to end: the id in the first place, a length,
// or the next number.
work_line_status parse_field(line_parse& line, int position, const char* begin, const char* end)
{
    if (position == 0 && is_assignment_id(begin, end)) {
        copy_text(line.out->aid, begin, end);
        return line_valid;
    }
    if (is_length_field(begin, end)) return parse_length_field(line, begin, end);
    return parse_numeric_field(line, begin, end);
}

work_line_status parse_line(const char* text, line_parse& line)
{
    assignment* out = line.out;
    const char* s = skip_space(text);
    if (*s == 0) return line_blank;
    if (marker_length(s)) return line_comment;

    for (const line_kind& kind : line_kinds)
        if (strncasecmp(s, kind.prefix, std::strlen(kind.prefix)) == 0) {
            line.kind = &kind;
            out->kind = kind.kind;
            s += std::strlen(kind.prefix);
            break;
        }
    if (!line.kind) return line_wrong_kind;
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
    if (commas > max_commas)
        return refuse(line, number_not_a_number, "more than " + std::to_string(max_commas + 1) + " fields");
    // "300#,5000,70": the marker cut the fields short, it does not start a remark.
    if (marker && *skip_space(marker + marker_length(marker)) == ',')
        return refuse(line, number_not_a_number,
                      "fields after the comment marker " + std::string(marker, size_t(marker_length(marker))));

    const char* field = s;
    for (int i = 0; i <= commas; ++i) {
        field = skip_space(field);
        const char* end = i < commas ? std::strchr(field, ',') : marker ? marker : field + std::strlen(field);
        const work_line_status status = parse_field(line, i, field, end);
        if (status != line_valid) return status;
        field = end + 1;
    }

    if (marker)
        copy_text(out->comment, skip_space(marker + marker_length(marker)), marker + std::strlen(marker));
    if (out->exponent == 0) return refuse(line, number_out_of_range, "the line gives no exponent");
    return line_valid;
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

work_line_status parse_work_text(const char* text, assignment* out, char* reason)
{
    line_parse line = {out, nullptr, 0, false, ""};
    const work_line_status status = parse_line(text, line);
    if (reason) std::snprintf(reason, line_reason_size, "%s", line.reason.c_str());
    return status;
}

work_line_status parse_work_piece(const char* text, int length, assignment* out, char* reason)
{
    // A NUL byte would end the text early and the fields after it would go unread.
    const void* nul = std::memchr(text, 0, size_t(length));
    if (!nul) return parse_work_text(text, out, reason);
    if (reason)
        std::snprintf(reason, line_reason_size, "a NUL byte at column %d",
                      int(static_cast<const char*>(nul) - text) + 1);
    return line_malformed;
}

work_line_status parse_work_line(FILE* file, assignment* out, char* line_text, char* reason)
{
    std::memset(out, 0, sizeof *out);
    if (reason) reason[0] = 0;
    bool continues;
    const int length = read_line_piece(file, line_text, &continues);
    if (length < 0) return line_end_of_file;
    if (continues) return line_too_long;
    return parse_work_piece(line_text, length, out, reason);
}
