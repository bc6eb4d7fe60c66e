#include "driver/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/run_settings.h"
#include "driver/number_text.h"

namespace {

// Lines are examined in pieces of at most 130 characters; a longer line is seen as
// several pieces, each matched as if it were a line of its own.
constexpr int ini_piece_size = 131;

// A number that does not fit is reported, and its line passed over like any value that
// does not convert.
bool convert_int(const char* key, const char* text, void* out)
{
    int value;
    number_text_status status = read_int32(text, &value);
    if (status == number_read)
        *static_cast<int*>(out) = value;
    if (status == number_out_of_range) {
        std::fprintf(stderr, "Warning: Couldn't parse ini file option %s: %.*s does not fit in 32 bits\n", key,
                     static_cast<int>(std::strcspn(text, "\r\n")), text);
        std::fflush(stderr);
    }
    return status == number_read;
}

bool convert_word(const char*, const char* text, void* out)
{
    return std::sscanf(text, "%131s", static_cast<char*>(out)) == 1;
}

// Nothing but blanks after "=" is the empty word.
bool convert_word_or_empty(const char* key, const char* text, void* out)
{
    if (text[std::strspn(text, " \t\r\n")] != 0)
        return convert_word(key, text, out);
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
    char piece[ini_piece_size];
    bool found = false;
    while (!found && std::fgets(piece, sizeof piece, file))
        found = std::strncmp(piece, key, key_length) == 0 && piece[key_length] == '=' &&
                convert(key, piece + key_length + 1, out);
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

bool ini_read_int(const char* file_name, const char* key, int* value, int default_value)
{
    if (find_ini_value(file_name, key, convert_int, value))
        return true;
    *value = default_value;
    return false;
}

bool ini_read_string(const char* file_name, const char* key, char* text, const char* default_text)
{
    return read_string(file_name, key, text, default_text, convert_word);
}

bool ini_read_string_or_empty(const char* file_name, const char* key, char* text, const char* default_text)
{
    return read_string(file_name, key, text, default_text, convert_word_or_empty);
}
