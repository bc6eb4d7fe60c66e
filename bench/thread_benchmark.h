// Times the block sizes of the squaring and normalization kernels for one FFT length
// and appends the fastest combination to the per-device threads file.
#pragma once

void thread_benchmark(int length_in_k, int passes, int device_number);

// The block sizes tried; norm1 tries only the first five.
constexpr int bench_thread_counts[6] = {32, 64, 128, 256, 512, 1024};
// Sums of the timed passes per combination, indexed 36 * norm1 + 6 * mult + norm2
// (indices into bench_thread_counts).
constexpr int bench_combination_count = 216;

struct thread_choice {
    int norm1_index;
    int norm2_index;
    float sum;              // its entry; the largest float when no entry was valid
    int below_threshold;    // entries dropped as too fast to be true
};

// The fastest combination among the entries of mult index square_index whose time lies
// above factor * average (entries at or below it are reported and skipped); ties keep
// the earlier entry.
thread_choice pick_thread_combination(const float sums[bench_combination_count], int square_index, float factor,
                                      float average, int length_in_k, int passes);
