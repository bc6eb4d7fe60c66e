// The odd primes up to a limit, a segment at a time, so that memory stays small
// whatever the limit.
#pragma once

#include <cstdint>
#include <vector>

struct odd_prime_sieve {
    uint32_t limit;
    uint32_t next;                 // first odd number of the next segment
    std::vector<uint32_t> base;    // odd primes up to the square root of the limit
    std::vector<uint8_t> composite;
};

void start_odd_prime_sieve(odd_prime_sieve& s, uint32_t limit);
// The odd primes of the next segment, ascending, in *primes (replacing what it held);
// false once every prime up to the limit has been handed out.
bool next_odd_primes(odd_prime_sieve& s, std::vector<uint32_t>* primes);
