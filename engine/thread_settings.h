// Block sizes per FFT length from the per-device threads file.
#pragma once

#include <cstddef>

// Copies `name` into `out` without its white-space characters (out holds at least strlen(name)+1).
void strip_whitespace(char* out, const char* name);
// Name of a per-device table file: the device name without white space, then `suffix`
// ("_fft.txt", "_threads.txt"). Room for any device name with either suffix:
constexpr size_t device_file_name_size = 288;
void device_file_name(char* out, size_t size, const char* device_name, const char* suffix);

// What the threads file holds for one length.
enum thread_lookup {
    threads_found,      // g_norm1_threads, g_mult_threads and g_norm2_threads are set from it
    threads_no_file,    // the file cannot be opened
    threads_no_entry,   // no usable line for the length
};
// Sets the three block sizes for length n from the last usable line of the threads file
// for n; leaves them as they are when there is none. Reports refused lines on stderr.
// The caller decides what a missing entry costs (the thread benchmark, above the engine).
thread_lookup look_up_thread_settings(int n, const char* device_name);
