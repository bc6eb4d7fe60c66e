// Times the squaring step for the reasonable FFT lengths of a range and writes the
// lengths worth using to the per-device FFT file.
#pragma once

void fft_benchmark(int start_k, int end_k, int passes, int device_number);
bool is_bench_length(int length_in_k);
int max_exponent_for_length(int length_in_k);

// Longest length in K the benchmarks time: the kernels index digits with signed 32-bit
// sums that pass 2^31 beyond n = 2^30 (the weight table's row and column, norm2's
// 2·T·j in its surplus threads). The longest table length is far below it.
constexpr int max_bench_length_k = 1 << 20;

// times[K - start_k] holds the sum over `passes` passes of the ms per iteration of length K,
// 0 for a length not timed. Prints the totals line, then keeps (leaves unchanged) exactly
// the lengths strictly faster than every longer kept one and sets the others to 0; a length
// whose throughput is five times the average or more is reported and dropped.
void keep_fast_lengths(float* times, int start_k, int end_k, int passes);
