#include "driver/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/run_settings.h"

namespace {

// Lines are examined in pieces of at most 130 characters; a longer line is seen as
// several pieces, each matched as if it were a line of its own.
constexpr int ini_piece_max = 130;

// One piece and its length: a NUL byte read from the file stays part of it.
int read_piece(std::FILE* file, char* piece)
{
    int length = 0;
    int c;
    while (length < ini_piece_max && (c = std::getc(file)) != EOF) {
        piece[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    piece[length] = 0;
    return length;
}

// What a value converts into; `problem` keeps the first value that did not.
struct int_target {
    int* value;
    whole_range range;
    std::string problem;
};

bool convert_int(const char* begin, const char* end, void* out)
{
    int_target& target = *static_cast<int_target*>(out);
    const number_text_status status = read_whole_number(begin, end, target.range, target.value);
    if (status != number_read && target.problem.empty())
        target.problem = number_problem("", begin, end, status, target.range);
    return status == number_read;
}

// A word ends at white space; a NUL byte inside the value is no word.
bool convert_word(const char* begin, const char* end, void* out)
{
    return !std::memchr(begin, 0, size_t(end - begin)) && std::sscanf(begin, "%131s", static_cast<char*>(out)) == 1;
}

// Nothing but blanks after "=" is the empty word.
bool convert_word_or_empty(const char* begin, const char* end, void* out)
{
    for (const char* c = begin; c < end; ++c)
        if (!std::strchr(" \t\r\n", *c) || *c == 0)
            return convert_word(begin, end, out);
    static_cast<char*>(out)[0] = 0;
    return true;
}

// A piece matches when it starts with the key, "=" follows at once and the value converts;
// a matching key whose value does not convert is passed over.
bool find_ini_value(const char* file_name, const char* key, bool (*convert)(const char*, const char*, void*),
                    void* out)
{
    std::FILE* file = std::fopen(file_name, "r");
    if (!file)
        return false;
    const size_t key_length = std::strlen(key);
    char piece[ini_piece_max + 1];
    bool found = false;
    int length;
    while (!found && (length = read_piece(file, piece)) > 0)
        found = std::strncmp(piece, key, key_length) == 0 && piece[key_length] == '=' &&
                convert(piece + key_length + 1, piece + length, out);
    std::fclose(file);
    return found;
}

bool read_string(const char* file_name, const char* key, char* text, const char* default_text,
                 bool (*convert)(const char*, const char*, void*))
{
    if (find_ini_value(file_name, key, convert, text))
        return true;
    std::snprintf(text, setting_text_max + 1, "%s", default_text);
    return false;
}

} // namespace

bool ini_file_exists(const char* name)
{
    if (!name[0])
        return false;
    std::FILE* file = std::fopen(name, "r");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

ini_read_result ini_read_int(const char* file_name, const char* key, int* value, int default_value,
                             whole_range range)
{
    int_target target = {value, range, ""};
    if (find_ini_value(file_name, key, convert_int, &target))
        return ini_found;
    *value = default_value;
    if (target.problem.empty())
        return ini_missing;
    std::fprintf(stderr, "Warning: Couldn't parse ini file option %s: %s; using default: %d\n", key,
                 target.problem.c_str(), default_value);
    std::fflush(stderr);
    return ini_refused;
}

bool ini_read_string(const char* file_name, const char* key, char* text, const char* default_text)
{
    return read_string(file_name, key, text, default_text, convert_word);
}

bool ini_read_string_or_empty(const char* file_name, const char* key, char* text, const char* default_text)
{
    return read_string(file_name, key, text, default_text, convert_word_or_empty);
}
