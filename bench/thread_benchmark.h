// Times the block sizes of the squaring and normalization kernels for one FFT length,
// or on the CPU where its own squaring runs the number of threads, and appends the
// fastest choice to the per-device threads file.
#pragma once

#include "bench/bench_device.h"

// False when a stop request ended it: then nothing was written.
bool thread_benchmark(int length_in_k, int passes, int device_number);

// The block sizes for length n, as the caller that sets up an exponent needs them: from
// the threads file, where the thread benchmark first writes an entry for n when it has
// none; the sizes in force when no entry can be had (a stop, a file that cannot be
// written). Either way they fit n. Where the backend chooses its host threads per
// length, the entry's count is put in force too (all threads without one). Prints
// the counts in force. False when a stop request ended the benchmark.
bool settle_thread_settings(int n, int device_number);
// Whether a run's steps at length n, observed_ms each over a stretch of the run, depart
// so far from the time recorded for the host thread count in force that the machine is
// no longer the one measured (its load came or went): then, after a line saying so, the
// next settle_thread_settings for n measures the count again and appends the new choice,
// which the run then uses. At most once in ten minutes; never where the count is given
// or not chosen.
bool host_step_departs(int n, double observed_ms);

// The block sizes tried; norm1 tries only the first five.
constexpr int bench_thread_counts[6] = {32, 64, 128, 256, 512, 1024};
// Sums of the timed passes per combination, indexed 36 * norm1 + 6 * mult + norm2
// (indices into bench_thread_counts).
constexpr int bench_combination_count = 216;

// What is worth timing on this backend (thread_search_cpu.cpp, thread_search_cuda.cu).
struct bench_size_range {
    int first, last;   // indices into bench_thread_counts, inclusive
};
struct thread_search {
    bench_size_range mult;    // block sizes of the pointwise squaring
    bench_size_range norm2;
};
extern const thread_search g_thread_search;

struct thread_choice {
    int norm1_index;
    int norm2_index;
    float sum;              // its entry; the largest float when no entry was timed
};

// The fastest combination among the timed (positive) entries; ties keep the earlier entry.
thread_choice pick_thread_combination(const float sums[bench_combination_count]);

// Whether the step of length n uses no block size (the CPU where its own squaring
// runs; never the GPU): then only its host threads are timed.
bool block_sizes_unused(int n);
// The host threads of the step (thread_search_cpu.cpp, thread_search_cuda.cu):
// whether the backend chooses their count at length n (where no block size is used,
// unless OMP_NUM_THREADS gave the count),
bool host_threads_chosen(int n);
// the count put in force (0: the count the process started with), which it returns,
int use_host_threads(int threads);
// and the fastest count for the step of length n on the benchmark's buffers (set up for
// n), with its ms per step in *ms; 0 when a stop came first. Where the count is given
// that count, timed alone.
int fastest_host_threads(int n, const bench_events& events, float* ms);
// The same on buffers of its own, as the first run of length n measures it.
int measure_host_threads(int n, float* ms);
