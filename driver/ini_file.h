// Readers for the ini file: lines "key=value", the key at the very start of the line.
#pragma once

// True when the name is not empty and the file opens for reading.
bool ini_file_exists(const char* name);
// The first line holding key, "=" and an integer wins; otherwise *value = default_value
// and the result is false.
bool ini_read_int(const char* file_name, const char* key, int* value, int default_value);
// As ini_read_int for a word (no white space) of at most 131 characters; `text` holds
// at least 132 bytes.
bool ini_read_string(const char* file_name, const char* key, char* text, const char* default_text);
// As ini_read_string, but a key with nothing after "=" matches too and gives "".
bool ini_read_string_or_empty(const char* file_name, const char* key, char* text, const char* default_text);
