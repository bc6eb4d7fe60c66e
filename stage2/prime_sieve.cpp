/*
 * Finds the primes up to the square root of the limit with a small sieve on the host, then passes
 * them to a device kernel that fills the byte table for the odd numbers. The table is copied back
 * before the call returns, and the host and device buffers last for that call only.
 */
#include "stage2/prime_sieve.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/call_checks.h"
#include "engine/device/device.h"
#include "engine/kernels/sieve_kernel_launch.h"

namespace {

uint32_t floor_sqrt(uint32_t limit)
{
    // The loops correct any rounding of the double root. Squares need 64 bits: limit 4294967295
    // gives s = 65535, and testing 65536 squared would wrap to 0 in 32 bits.
    uint64_t s = uint64_t(std::sqrt(double(limit)));
    while (s * s > limit) s--;
    while ((s + 1) * (s + 1) <= limit) s++;
    return uint32_t(s);
}

}  // namespace

void sieve_odd_primes(uint32_t limit, uint8_t* out)
{
    // Sieving primes: 2 and the odd primes up to floor(sqrt(limit)), by a plain sieve
    // whose flag b/2 stands for the odd number b. One allocation holds flags and list.
    const uint32_t s = floor_sqrt(limit);
    // Limit 1000 gives s = 31 and 16 flags; b = 31 uses the last, index 15.
    const size_t flag_count = s / 2 + 1;
    void* memory = std::malloc(flag_count + (flag_count + 1) * sizeof(uint32_t));
    if (!memory) {
        std::printf("error allocating flags\n");
        std::fflush(stdout);
        std::exit(1);
    }
    // The list comes first so that its 32-bit entries keep malloc's alignment.
    uint32_t* primes = static_cast<uint32_t*>(memory);
    uint8_t* flags = reinterpret_cast<uint8_t*>(primes + flag_count + 1);
    for (size_t i = 0; i < flag_count; i++) flags[i] = 1;
    // Stepping by 2b from 3b skips the even multiples, which have no flag.
    for (uint32_t b = 3; b * b <= s; b += 2)
        if (flags[b >> 1])
            for (uint32_t multiple = 3 * b; multiple <= s; multiple += 2 * b) flags[multiple >> 1] = 0;
    int count = 0;
    primes[count++] = 2;
    for (uint32_t b = 3; b <= s; b += 2)
        if (flags[b >> 1]) primes[count++] = b;

    uint32_t* d_primes;
    uint8_t* d_out;
    const size_t out_bytes = limit / 2;
    DEVICE_CHECK(device_malloc(reinterpret_cast<void**>(&d_primes), count * sizeof(uint32_t)));
    DEVICE_CHECK(device_copy_to_device(d_primes, primes, count * sizeof(uint32_t)));
    DEVICE_CHECK(device_malloc(reinterpret_cast<void**>(&d_out), out_bytes));
    DEVICE_CHECK(device_zero(d_out, out_bytes));

    const int grid_side = int(std::sqrt(double(limit / 3 / 8192 + 1))) + 1;
    launch_segsieve_kernel(grid_side, d_primes, count, (count + 247) / 256, limit, d_out);

    DEVICE_CHECK(device_synchronize());
    DEVICE_CHECK(device_copy_to_host(out, d_out, out_bytes));
    DEVICE_CHECK(device_free(d_out));
    DEVICE_CHECK(device_free(d_primes));
    std::free(memory);
}
