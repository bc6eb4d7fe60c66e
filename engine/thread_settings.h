// Block sizes per FFT length from the per-device threads file.
#pragma once

#include <cstddef>

// Copies `name` into `out` without its white-space characters (out holds at least strlen(name)+1).
void strip_whitespace(char* out, const char* name);
// Name of a per-device table file: the device name without white space, then `suffix`
// ("_fft.txt", "_threads.txt"). Room for any device name with either suffix:
constexpr size_t device_file_name_size = 288;
void device_file_name(char* out, size_t size, const char* device_name, const char* suffix);

// The settings one line of the threads file holds for a length.
struct thread_settings {
    int norm1;
    int mult;
    int norm2;
    // Host threads of the CPU backend's step at that length, written after the time;
    // 0 when the line names none (lines of the GPU, and of earlier versions).
    int host_threads;
    // The line's time in ms (a step of the CPU backend at its host thread count); 0 when
    // it comes from no line.
    float ms;
};

// The block sizes in force, with no host thread count.
thread_settings thread_settings_in_force();
void set_thread_settings_in_force(const thread_settings& s);

// What the threads file holds for one length.
enum thread_lookup {
    threads_found,      // *entry is the last usable line for the length
    threads_no_file,    // the file cannot be opened
    threads_no_entry,   // no usable line for the length
};
// Reads the last usable line of the threads file for length n into *entry (left as it is
// when there is none). Reports refused lines on stderr.
thread_lookup read_thread_entry(int n, const char* device_name, thread_settings* entry);
// As read_thread_entry, setting the three block sizes in force from the entry found.
// The caller decides what a missing entry costs (the thread benchmark, above the engine).
thread_lookup look_up_thread_settings(int n, const char* device_name);

// Block sizes every grid of length n can run with: each size that does not tile n is
// halved (never below 32), each whose grid exceeds the device's limit doubled (never
// above 1024), so that sizes an earlier length left in force never refuse n. A length
// that is not a multiple of 128 fits no size; the geometry check then refuses it.
thread_settings fit_block_sizes(thread_settings sizes, int n);
// The sizes for length n: the file's entry for n if it has one, else those given;
// either fitted to n.
thread_settings block_sizes_for(int n, const thread_settings& in_force, const char* device_name);
