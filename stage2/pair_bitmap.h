// Which pairs (m, r) stage 2 multiplies: primes of (B1, B2] marked in a byte map,
// small primes moved onto multiples that pair, the relative primes as gaps.
#pragma once

#include <cstdint>
#include <vector>

#include "stage2/plan.h"

struct pair_bitmap {
    std::vector<uint8_t> bits;      // one bit per pair, 8 per byte, least significant bit first
    std::vector<uint8_t> rp_gaps;   // rel_prime_count gaps, halved
    int rel_prime_count;
    int first_m;
    int m_limit;
    int zeros;
    int ones;
    int pairs;
};

inline bool pair_selected(const pair_bitmap& map, long long index)
{
    return (map.bits[size_t(index >> 3)] >> (index & 7)) & 1;
}

// Prints "Zeros: %d, Ones: %d, Pairs: %d\n"; ends with status 1 when its buffers cannot be allocated.
pair_bitmap build_pair_bitmap(const stage2_plan& plan);
