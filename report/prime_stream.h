// The primes from 2 upwards, sieved a segment of 2^16 numbers at a time by the odd primes
// below 2^16, which covers every prime below 2^32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct prime_stream {
    std::vector<uint32_t> base;      // odd primes below 2^16
    std::vector<uint32_t> segment;   // the primes of the segment in hand
    size_t next;
    uint64_t sieved_to;              // segments cover [0, sieved_to)
};

prime_stream start_prime_stream();
// The next prime; 0 once the primes below 2^32 are used up.
uint32_t next_prime(prime_stream* s);
