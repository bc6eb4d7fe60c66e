// Block sizes per FFT length from the per-device threads file.
#pragma once

// Copies `name` into `out` without its white-space characters (out holds at least strlen(name)+1).
void strip_whitespace(char* out, const char* name);
// Sets g_norm1_threads, g_mult_threads and g_norm2_threads for length n, running the
// thread benchmark first when the file has no entry for n; prints the counts in force.
void read_thread_settings(int n, const char* device_name, int device_number);
