// Times the block sizes of the squaring and normalization kernels for one FFT length
// and appends the fastest combination to the per-device threads file.
#pragma once

void thread_benchmark(int length_in_k, int passes, int device_number);
