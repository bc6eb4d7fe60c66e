// Launcher of the prime sieve kernel (sieve_kernel.h), one implementation per backend.
#pragma once

#include <cstdint>

// A grid_side x grid_side grid of blocks of sieve_threads threads; block beta sieves the
// candidates [8192*beta, 8192*(beta + 1)). primes: device list of `count` sieving primes
// 2, 3, 5, ... (strides from index 8 on), batches = (count + 247)/256; out: limit/2
// device bytes, cleared by the caller (odd multiples of 3 are never written).
void launch_segsieve_kernel(int grid_side, const uint32_t* primes, int count, int batches, uint32_t limit,
                            uint8_t* out);
