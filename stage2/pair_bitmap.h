// Which pairs (m, r) stage 2 multiplies: primes of (B1, B2] marked in a byte map,
// small primes moved onto multiples that pair, the relative primes as gaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage2/plan.h"

// Both arrays come from malloc (a failed allocation must end the run with its message,
// not throw); release_pair_bitmap frees them.
struct pair_bitmap {
    uint8_t* bits;      // rows * rel_prime_count bits, 8 per byte, least significant bit first
    uint8_t* rp_gaps;   // rel_prime_count gaps between relative primes, halved; rp_gaps[0] = 1
    int rel_prime_count;
    int first_m;
    int m_limit;
    int zeros;          // pairs with neither number marked
    int ones;           // pairs with at least one marked: the multiplications of stage 2
    int pairs;          // pairs with both marked
};

// Pair index = ((m - first_m)/2) * rel_prime_count + k for row m and relative prime k.
inline bool pair_selected(const pair_bitmap& map, long long index)
{
    return (map.bits[size_t(index >> 3)] >> (index & 7)) & 1;
}

// Prints "Zeros: %d, Ones: %d, Pairs: %d\n"; ends with status 1 when its buffers cannot be allocated.
pair_bitmap build_pair_bitmap(const stage2_plan& plan);
void release_pair_bitmap(pair_bitmap* map);
