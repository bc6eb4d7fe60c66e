// One byte per odd number below limit, 1 for a prime, by a segmented sieve on the device.
#pragma once

#include <cstdint>

// out holds limit/2 bytes; the bytes for 1..19 are left for the caller to settle.
void sieve_odd_primes(uint32_t limit, uint8_t* out);
