#include <gmp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <random>
#include <thread>
#include <vector>

#include "common/primality.h"
#include "common/run_settings.h"
#include "reference_exponent.h"
#include "stage1/odd_prime_sieve.h"
#include "stage1/stage1_exponent.h"
#include "test_seed.h"

namespace {

TEST(Stage1Exponent, MatchesIndependentConstruction)
{
    const int cases[][2] = {
        {7, 0},      {7, 1},      {7, 2},      {7, 3},    {7, 8},      {7, 9},      {7, 10},
        {7, 26},     {81119, 300}, {81119, 50}, {968819, 20000}, {4444091, 7}, {7990427, 983},
        {86243, 1000000}, {200003173, 47},
    };
    mpz_t expected, got;
    mpz_init(expected);
    mpz_init(got);
    for (const auto& c : cases) {
        int p = c[0], b1 = c[1];
        reference_exponent(expected, b1, p);
        int length = 0;
        uint32_t* words = make_stage1_exponent(b1, p, &length);
        ASSERT_EQ(length, int(mpz_sizeinbase(expected, 2))) << "p=" << p << " B1=" << b1;
        int count = (length + 31) / 32;
        // Bit j of E is bit j % 32 of word j / 32, nothing above the top bit.
        mpz_import(got, count, -1, sizeof(uint32_t), 0, 0, words);
        EXPECT_EQ(mpz_cmp(got, expected), 0) << "p=" << p << " B1=" << b1;
        EXPECT_TRUE((words[(length - 1) / 32] >> ((length - 1) % 32)) & 1);
        if (length % 32) {
            EXPECT_EQ(words[count - 1] >> (length % 32), 0u);
        }
        delete[] words;
    }
    mpz_clear(expected);
    mpz_clear(got);
}

// Bounds where the sieve's segments meet (its first covers the odd numbers 3 to
// 2^19 + 1; 2^19 - 1 is prime, 2^19 + 1 is not) and prime powers on either side, against
// GMP's primorials.
TEST(Stage1Exponent, MatchesPrimorialsAcrossSegments)
{
    const int cases[][2] = {
        {86243, 524287}, {86243, 524288}, {86243, 524289}, {86243, 524291}, {86243, 531441}, {81119, 1048573},
        {81119, 1048576}, {4444091, 1572869}, {7, 10000000},
    };
    mpz_t expected, got;
    mpz_inits(expected, got, nullptr);
    for (const auto& c : cases) {
        const int p = c[0], b1 = c[1];
        primorial_reference_exponent(expected, b1, p);
        int length = 0;
        uint32_t* words = make_stage1_exponent(b1, p, &length);
        ASSERT_NE(words, nullptr) << "B1=" << b1;
        ASSERT_EQ(length, int(mpz_sizeinbase(expected, 2))) << "p=" << p << " B1=" << b1;
        mpz_import(got, (length + 31) / 32, -1, sizeof(uint32_t), 0, 0, words);
        EXPECT_EQ(mpz_cmp(got, expected), 0) << "p=" << p << " B1=" << b1;
        delete[] words;
    }
    // The two references agree where the one-prime-at-a-time one is quick.
    for (int b1 : {2, 3, 10, 26, 30030, 524289}) {
        reference_exponent(expected, b1, 86243);
        primorial_reference_exponent(got, b1, 86243);
        EXPECT_EQ(mpz_cmp(got, expected), 0) << "B1=" << b1;
    }
    mpz_clears(expected, got, nullptr);
}

// Above max_b1 nothing is built, and a stop request ends a build with no result.
TEST(Stage1Exponent, RefusedAboveTheLimitAndOnAStop)
{
    int length = -1;
    for (int b1 : {max_b1 + 1, INT_MAX}) {
        EXPECT_EQ(make_stage1_exponent(b1, 7, &length), nullptr) << "B1=" << b1;
        EXPECT_EQ(length, -1);
    }
    g_quitting = 1;
    EXPECT_EQ(make_stage1_exponent(1000, 7, &length), nullptr);
    g_quitting = 0;
    // A stop that comes during the build of the largest exponent taken.
    std::thread stop([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g_quitting = 1;
    });
    uint32_t* bits = make_stage1_exponent(max_b1, 7, &length);
    stop.join();
    g_quitting = 0;
    EXPECT_EQ(bits, nullptr);
    delete[] bits;
    // Bounds below 3 have no odd factors to stop in.
    g_quitting = 1;
    bits = make_stage1_exponent(2, 7, &length);
    g_quitting = 0;
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits[0], 28u);
    delete[] bits;
}

TEST(Stage1Exponent, SmallBoundsByHand)
{
    struct {
        int b1;
        unsigned long e;
    } cases[] = {
        {0, 14}, {1, 14}, {2, 28}, {3, 84}, {8, 11760}, {10, 14UL * 8 * 9 * 5 * 7 * 11},
    };
    for (const auto& c : cases) {
        int length = 0;
        uint32_t* words = make_stage1_exponent(c.b1, 7, &length);
        unsigned long value = words[0] | (length > 32 ? (unsigned long)words[1] << 32 : 0);
        EXPECT_EQ(value, c.e) << "B1=" << c.b1;
        delete[] words;
    }
    int length = 0;
    delete[] make_stage1_exponent(10, 7, &length);
    EXPECT_EQ(length, 19);
    delete[] make_stage1_exponent(8, 7, &length);
    EXPECT_EQ(length, 14);
}

// Every odd prime up to the limit, once and in order, for limits with no odd prime, and
// around the end of the first segment (odd numbers 3 to 2^19 + 1) and of the second.
TEST(OddPrimeSieve, MatchesGmpAcrossSegments)
{
    mpz_t q;
    mpz_init(q);
    for (uint32_t limit : {0u, 1u, 2u, 3u, 4u, 9u, 524287u, 524289u, 524291u, 1048579u, 1048581u}) {
        std::vector<uint32_t> expected;
        for (mpz_set_ui(q, 3); mpz_cmp_ui(q, limit) <= 0; mpz_nextprime(q, q))
            expected.push_back(uint32_t(mpz_get_ui(q)));
        odd_prime_sieve sieve;
        start_odd_prime_sieve(sieve, limit);
        std::vector<uint32_t> got, segment;
        while (next_odd_primes(sieve, &segment)) got.insert(got.end(), segment.begin(), segment.end());
        EXPECT_EQ(got, expected) << "limit " << limit;
    }
    mpz_clear(q);
}

TEST(IsPrime, SpecialValues)
{
    const struct {
        uint32_t n;
        int prime;
    } cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {9, 0}, {65521, 1}, {65537, 1}, {65521u * 65521u, 0},
        {4294967291u, 1}, {4294967294u, 0}, {4294967295u, 0}, {65537u * 65521u, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(is_prime(c.n), c.prime) << c.n;
}

TEST(IsPrime, AgreesWithGmp)
{
    mpz_t z;
    mpz_init(z);
    auto gmp_prime = [&](uint32_t n) {
        mpz_set_ui(z, n);
        return mpz_probab_prime_p(z, 30) ? 1 : 0;
    };
    for (uint32_t n = 0; n < 70000; n++) ASSERT_EQ(is_prime(n), gmp_prime(n)) << n;
    std::mt19937_64 random(test_seed());
    for (int k = 0; k < 2000; k++) {
        uint32_t n = static_cast<uint32_t>(random()) | 1;
        ASSERT_EQ(is_prime(n), gmp_prime(n)) << std::hex << "0x" << n;
    }
    mpz_clear(z);
}

}  // namespace
