// The stage 1 exponent at the largest B1 taken, against GMP's primorials, and its sieve
// over the whole 32-bit range.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/assignment.h"
#include "reference_exponent.h"
#include "stage1/odd_prime_sieve.h"
#include "stage1/stage1_exponent.h"

namespace {

TEST(Stage1ExponentLong, LargestBoundMatchesPrimorials)
{
    mpz_t expected, got;
    mpz_inits(expected, got, nullptr);
    const int p = 103914731;
    primorial_reference_exponent(expected, max_b1, p);
    int length = 0;
    uint32_t* words = make_stage1_exponent(max_b1, p, &length);
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(length, int(mpz_sizeinbase(expected, 2)));
    mpz_import(got, (length + 31) / 32, -1, sizeof(uint32_t), 0, 0, words);
    EXPECT_EQ(mpz_cmp(got, expected), 0);
    EXPECT_TRUE((words[(length - 1) / 32] >> ((length - 1) % 32)) & 1);
    delete[] words;
    mpz_clears(expected, got, nullptr);
}

// pi(2^32) = 203280221 (the published count, 2 included); the largest 32-bit prime is
// 2^32 - 5. The last segment ends at 2^32 - 1, where a 32-bit position would wrap.
TEST(OddPrimeSieveLong, TheWholeThirtyTwoBitRange)
{
    odd_prime_sieve sieve;
    start_odd_prime_sieve(sieve, UINT32_MAX);
    std::vector<uint32_t> primes;
    uint64_t count = 0;
    uint32_t last = 0;
    while (next_odd_primes(sieve, &primes)) {
        count += primes.size();
        if (!primes.empty()) last = primes.back();
    }
    EXPECT_EQ(count, 203280220u);
    EXPECT_EQ(last, 4294967291u);
}

}  // namespace
