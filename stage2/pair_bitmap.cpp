#include "stage2/pair_bitmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/call_checks.h"
#include "engine/device/device.h"
#include "stage2/prime_sieve.h"

namespace {

// Geometry of the byte map: byte i stands for the odd number 2i + 1; row m (odd)
// owns the bytes [(m - 1)/2 * d, (m + 1)/2 * d), the odd numbers around m*d.
struct map_layout {
    int d;
    int base_primes;
    int rel_primes;
    int first_m;
    int m_limit;
    int64_t start_index;   // first byte of row first_m
    int64_t map_size;      // one past the last byte of row m_limit - 1
};

map_layout layout_for(const stage2_plan& plan)
{
    map_layout map;
    map.d = plan.d;
    map.base_primes = base_prime_count_by_divisor(plan.d);
    map.rel_primes = rel_primes_for_base(plan.d, map.base_primes);
    int low = stage2_low_bound(plan.b1, plan.b2, next_prime_after_base(map.base_primes));
    map.first_m = stage2_first_m(low, plan.d);
    map.m_limit = stage2_m_limit(plan.b2, plan.d);
    map.start_index = int64_t(map.first_m - 1) / 2 * plan.d;
    map.map_size = int64_t(map.m_limit) / 2 * plan.d;
    return map;
}

[[noreturn]] void allocation_failed(const char* message)
{
    std::printf("%s", message);
    std::fflush(stdout);
    std::exit(1);
}

// The byte of 2*m*d - v for the byte G of v, m being G's row.
int64_t mirror_byte(int64_t G, int d)
{
    return G + d - 2 * (G % d) - 1;
}

// A prime q in (B1, low) is not reached by any pair; its odd multiple q*s for s from
// the list past the base primes is, and covers q as well: q divides the accumulator
// factor of any pair holding q*s. The mark goes to the first multiple whose mirror is
// marked (the pair then serves two numbers), else to the last multiple inside the map.
void move_small_primes(uint8_t* bprimes, const map_layout& map, int b1)
{
    for (int64_t j = (int64_t(b1) + 1) >> 1; j < map.start_index; j++) {
        if (!bprimes[j]) continue;
        int64_t mark = j;
        for (const int* q = small_primes + map.base_primes; *q; q++) {
            int64_t G = j * *q + (*q >> 1);   // byte of (2j + 1) * q
            if (G < map.start_index) continue;
            if (G >= map.map_size) break;
            bprimes[mark] = 0;
            bprimes[G] = 1;
            if (bprimes[mirror_byte(G, map.d)]) break;
            mark = G;
        }
    }
}

uint8_t* relative_prime_gaps(const map_layout& map)
{
    uint8_t* gaps = static_cast<uint8_t*>(std::malloc(size_t(map.rel_primes)));
    if (!gaps) allocation_failed("failed to allocate rp_gaps\n");
    int count = 0;
    int gap = 0;
    for (int r = 1; r < map.d; r += 2) {
        gap++;
        bool prime_to_base = true;
        for (int i = 0; i < map.base_primes; i++) prime_to_base = prime_to_base && r % small_primes[i] != 0;
        if (prime_to_base) {
            gaps[count++] = uint8_t(gap);
            gap = 0;
        }
    }
    return gaps;
}

// Bit k of row m is set when m*d + r_k or m*d - r_k is marked. Each row's bits go to the
// front of bprimes, which the walk has passed: row rho's bits end at (rho + 1) * rel_primes/8,
// before row rho + 1 starts at start_index + (rho + 1) * d.
void collect_pairs(uint8_t* bprimes, const map_layout& map, const uint8_t* gaps, pair_bitmap* out)
{
    int row_bytes = map.rel_primes / 8;
    uint8_t* row = static_cast<uint8_t*>(std::malloc(size_t(row_bytes)));
    if (!row) allocation_failed("failed to allocate the pair row\n");
    int64_t row_index = 0;
    for (int m = map.first_m; m < map.m_limit; m += 2, row_index++) {
        int64_t plus = int64_t(m - 1) / 2 * map.d + map.d / 2 - 1;   // byte of m*d - 1
        int64_t minus = plus + 1;                                    // byte of m*d + 1
        std::memset(row, 0, size_t(row_bytes));
        for (int k = 0; k < map.rel_primes; k++) {
            plus += gaps[k];
            minus -= gaps[k];
            int marked = bprimes[plus] + bprimes[minus];
            if (marked) {
                row[k >> 3] |= uint8_t(1u << (k & 7));
                out->ones++;
                out->pairs += marked == 2;
            } else {
                out->zeros++;
            }
        }
        std::memcpy(bprimes + row_index * row_bytes, row, size_t(row_bytes));
    }
    std::free(row);
}

}  // namespace

pair_bitmap build_pair_bitmap(const stage2_plan& plan)
{
    map_layout map = layout_for(plan);
    uint8_t* bprimes = static_cast<uint8_t*>(std::calloc(size_t(map.map_size), 1));
    if (!bprimes) allocation_failed("failed to allocate bprimes\n");

    sieve_odd_primes(uint32_t(2 * map.map_size), bprimes);
    DEVICE_CHECK(device_synchronize());
    // The sieve leaves 1 to 19 unsettled: 1 9 15 are not primes, 3 to 19 otherwise are.
    static const uint8_t first_odd_numbers[10] = {0, 1, 1, 1, 0, 1, 1, 0, 1, 1};
    std::memcpy(bprimes, first_odd_numbers, sizeof first_odd_numbers);

    move_small_primes(bprimes, map, plan.b1);

    pair_bitmap out = {};
    out.rel_prime_count = map.rel_primes;
    out.first_m = map.first_m;
    out.m_limit = map.m_limit;
    out.rp_gaps = relative_prime_gaps(map);
    collect_pairs(bprimes, map, out.rp_gaps, &out);
    std::printf("Zeros: %d, Ones: %d, Pairs: %d\n", out.zeros, out.ones, out.pairs);
    std::fflush(stdout);

    // Keep only the front that now holds the bits (at least one byte: with B2 <= B1
    // there are no rows, and realloc to 0 bytes may free the block).
    int64_t rows = map.m_limit > map.first_m ? (map.m_limit - map.first_m + 1) / 2 : 0;
    size_t bit_bytes = rows ? size_t(rows) * size_t(map.rel_primes / 8) : 1;
    uint8_t* bits = static_cast<uint8_t*>(std::realloc(bprimes, bit_bytes));
    out.bits = bits ? bits : bprimes;
    return out;
}

void release_pair_bitmap(pair_bitmap* map)
{
    std::free(map->bits);
    std::free(map->rp_gaps);
    map->bits = nullptr;
    map->rp_gaps = nullptr;
}
