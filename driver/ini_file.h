// Readers for the ini file: lines "key=value", the key at the very start of the line.
#pragma once

#include "common/number_text.h"

enum ini_read_result {
    ini_found,
    ini_missing,   // no line holds the key with a value
    ini_refused,   // lines hold the key, but none a value in range; one warning named the first
};

// True when the name is not empty and the file opens for reading.
bool ini_file_exists(const char* name);
// The first line holding key, "=" and a whole number within `range` wins. Otherwise
// *value = default_value; when a line held the key with another value, the first such
// value is named in one warning line on the error stream, with the default.
ini_read_result ini_read_int(const char* file_name, const char* key, int* value, int default_value,
                             whole_range range);
// The first line holding key, "=" and a word (no white space) of at most 131 characters
// wins, true; otherwise the default is copied and the result is false. `text` holds at
// least 132 bytes.
bool ini_read_string(const char* file_name, const char* key, char* text, const char* default_text);
// As ini_read_string, but a key with nothing after "=" matches too and gives "".
bool ini_read_string_or_empty(const char* file_name, const char* key, char* text, const char* default_text);
