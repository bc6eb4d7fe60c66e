// Times the squaring step for the reasonable FFT lengths of a range and writes the
// lengths worth using to the per-device FFT file.
#pragma once

void fft_benchmark(int start_k, int end_k, int passes, int device_number);
bool is_bench_length(int length_in_k);
int max_exponent_for_length(int length_in_k);
