// Block sizes per FFT length from the per-device threads file.
#pragma once

#include <cstddef>

// Copies `name` into `out` without its white-space characters (out holds at least strlen(name)+1).
void strip_whitespace(char* out, const char* name);
// Name of a per-device table file: the device name without white space, then `suffix`
// ("_fft.txt", "_threads.txt"). Room for any device name with either suffix:
constexpr size_t device_file_name_size = 288;
void device_file_name(char* out, size_t size, const char* device_name, const char* suffix);
// Sets g_norm1_threads, g_mult_threads and g_norm2_threads for length n, running the
// thread benchmark first when the file has no entry for n; prints the counts in force.
void read_thread_settings(int n, const char* device_name, int device_number);
