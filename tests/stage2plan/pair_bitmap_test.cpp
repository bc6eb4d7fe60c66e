#include "stage2/pair_bitmap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The odd multipliers a moved prime may be carried by.
const int multipliers[] = {7, 11, 13, 17, 19, 23, 29, 31, 43, 47, 53};

std::vector<bool> reference_primes(int64_t limit)
{
    std::vector<bool> prime(size_t(limit), true);
    prime[0] = prime[1] = false;
    for (int64_t i = 2; i * i < limit; i++)
        if (prime[i])
            for (int64_t j = i * i; j < limit; j += i) prime[j] = false;
    return prime;
}

std::vector<int> relative_primes(int d)
{
    std::vector<int> r;
    for (int k = 1; k < d; k += 2)
        if (std::gcd(k, d) == 1) r.push_back(k);
    return r;
}

pair_bitmap build_quietly(const stage2_plan& plan, std::string* printed)
{
    testing::internal::CaptureStdout();
    pair_bitmap map = build_pair_bitmap(plan);
    *printed = testing::internal::GetCapturedStdout();
    return map;
}

TEST(PairBitmap, RelativePrimeGaps)
{
    stage2_plan plan = {1000, 100000, 30, 2, 1};
    std::string printed;
    pair_bitmap map = build_quietly(plan, &printed);
    ASSERT_EQ(map.rel_prime_count, 8);
    const uint8_t expected[8] = {1, 3, 2, 1, 2, 1, 2, 3};
    for (int k = 0; k < 8; k++) EXPECT_EQ(map.rp_gaps[k], expected[k]) << "gap " << k;
    release_pair_bitmap(&map);
}

TEST(PairBitmap, NoPairsWhenB2IsNotAboveB1)
{
    std::string printed;
    pair_bitmap map = build_quietly({1000000, 1000, 30, 2, 1}, &printed);
    EXPECT_EQ(printed, "Zeros: 0, Ones: 0, Pairs: 0\n");
    EXPECT_GE(map.first_m, map.m_limit);
    release_pair_bitmap(&map);
}

struct pairing_case {
    int b1;
    int b2;
    int d;
    bool moves;   // whether primes below the direct range are moved to multiples
};

// Checks the map of one case against primes from a plain sieve: gaps, counts and the
// printed line, the row range, every prime of (B1, B2] covered by a selected pair
// (itself or a multiple by one of the multipliers), every selected pair holding a
// prime or such a multiple, and without moves the exact bitmap.
void check_pairing(const pairing_case& c)
{
    SCOPED_TRACE(testing::Message() << "B1 " << c.b1 << " B2 " << c.b2 << " d " << c.d);
    std::string printed;
    pair_bitmap map = build_quietly({c.b1, c.b2, c.d, 2, 1}, &printed);

    std::vector<int> r = relative_primes(c.d);
    ASSERT_EQ(map.rel_prime_count, int(r.size()));
    for (int k = 0, value = -1; k < map.rel_prime_count; k++) {
        value += 2 * map.rp_gaps[k];
        ASSERT_EQ(value, r[k]) << "relative prime " << k;
    }

    ASSERT_EQ(map.first_m % 2, 1);
    const int64_t top = int64_t(map.m_limit) * c.d;
    EXPECT_GE(top - 1, c.b2 - 1 + c.b2 % 2) << "the last row must reach B2";
    EXPECT_LE(top - 2 * c.d, c.b2) << "no row lies wholly above B2";

    const int rows = (map.m_limit - map.first_m + 1) / 2;
    EXPECT_EQ(int64_t(map.zeros) + map.ones, int64_t(rows) * map.rel_prime_count);
    EXPECT_LE(map.pairs, map.ones);
    char line[100];
    std::snprintf(line, sizeof line, "Zeros: %d, Ones: %d, Pairs: %d\n", map.zeros, map.ones, map.pairs);
    EXPECT_EQ(printed, line);

    std::vector<bool> prime = reference_primes(top + 1);
    auto stands_for_a_prime = [&](int64_t v) {
        if (prime[v]) return true;
        for (int s : multipliers)
            if (v % s == 0 && prime[v / s] && v / s > c.b1) return true;
        return false;
    };
    std::vector<bool> covered(size_t(top + 1), false);
    int ones = 0, useless = 0, mismatches = 0;
    for (int row = 0; row < rows; row++) {
        const int64_t centre = int64_t(map.first_m + 2 * row) * c.d;
        for (int k = 0; k < map.rel_prime_count; k++) {
            const int64_t index = int64_t(row) * map.rel_prime_count + k;
            const bool selected = pair_selected(map, index);
            if (!c.moves && selected != (prime[centre + r[k]] || prime[centre - r[k]])) mismatches++;
            if (!selected) continue;
            ones++;
            covered[centre + r[k]] = covered[centre - r[k]] = true;
            if (!stands_for_a_prime(centre + r[k]) && !stands_for_a_prime(centre - r[k])) useless++;
        }
    }
    EXPECT_EQ(ones, map.ones);
    EXPECT_EQ(useless, 0) << "selected pairs with neither number a prime or a moved multiple";
    EXPECT_EQ(mismatches, 0) << "pairs that differ from the primes they hold";

    int missed = 0;
    for (int64_t q = c.b1 + 1; q <= c.b2; q++) {
        if (!prime[q] || covered[q]) continue;
        bool through_multiple = false;
        for (int s : multipliers) through_multiple = through_multiple || (q * s <= top && covered[q * s]);
        if (!through_multiple && ++missed <= 5) ADD_FAILURE() << "prime " << q << " is not covered";
    }
    EXPECT_EQ(missed, 0);
    release_pair_bitmap(&map);
}

TEST(PairBitmap, CoversEveryStage2Prime)
{
    const pairing_case cases[] = {
        {1000, 100000, 30, true},        // low from B2/7: only some multipliers reach the range
        {100, 999983, 210, true},        // low = 53*B1 + 1; B2 itself a prime
        {2000, 3000000, 2310, true},
        {5000, 1000000, 2520, true},     // base 3, 5, 7 by divisibility although d > 2310
        {20000, 200000, 60, true},
        {30000, 200000, 30, false},      // 7*B1 >= B2: low = B1 + 1, nothing moved
        {100000, 500000, 210, false},
        {50000, 400000, 2310, false},
    };
    for (const pairing_case& c : cases) check_pairing(c);
}

// Messages go to standard output; the death test reads standard error.
void build_in_small_address_space(const stage2_plan& plan)
{
    dup2(2, 1);
    rlimit limit = {size_t(768) << 20, size_t(768) << 20};
    setrlimit(RLIMIT_AS, &limit);
    build_pair_bitmap(plan);
}

TEST(PairBitmapDeathTest, FailedByteMapAllocationEndsWithStatus1)
{
    // bprimes takes B2/2 bytes: 1 GB here, beyond the address space the child is given.
    const stage2_plan plan = {1000000, 2000000000, 2310, 2, 1};
    EXPECT_EXIT(build_in_small_address_space(plan), testing::ExitedWithCode(1), "^failed to allocate bprimes\n$");
}

}  // namespace
