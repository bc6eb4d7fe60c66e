#include "stage2/prime_sieve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "test_seed.h"

namespace {

// Plain sieve of Eratosthenes over all numbers below limit.
std::vector<bool> reference_primes(uint32_t limit)
{
    std::vector<bool> prime(limit, true);
    prime[0] = false;
    if (limit > 1) prime[1] = false;
    for (uint64_t i = 2; i * i < limit; i++)
        if (prime[i])
            for (uint64_t j = i * i; j < limit; j += i) prime[j] = false;
    return prime;
}

constexpr size_t guard_bytes = 4096;
constexpr uint8_t guard_value = 0xa5;

// What the sieve leaves: primes from 23 on, and 1; the caller settles 3 to 19.
void expect_sieve_matches(uint32_t limit)
{
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    const size_t bytes = limit / 2;
    std::vector<uint8_t> out(bytes + guard_bytes, guard_value);
    sieve_odd_primes(limit, out.data());
    std::vector<bool> prime = reference_primes(limit);
    int wrong = 0;
    for (size_t i = 0; i < bytes && wrong < 10; i++) {
        uint32_t number = uint32_t(2 * i + 1);
        uint8_t expected = number == 1 || (number > 19 && prime[number]);
        if (out[i] != expected) {
            ADD_FAILURE() << "byte " << i << " (number " << number << ") is " << int(out[i]);
            wrong++;
        }
    }
    for (size_t i = bytes; i < out.size(); i++)
        ASSERT_EQ(out[i], guard_value) << "written beyond limit/2 at byte " << i;
}

TEST(SieveOddPrimes, AgreesWithAPlainSieve)
{
    const uint32_t limits[] = {
        2,                 // the number 1 alone
        200,               // 23..199 and 1
        360, 528,          // at most 8 list entries (below 23^2 = 529): patterns only
        530,               // 529 = 23^2 is the first stride clear
        10202,             // floor(sqrt) = 101 is prime; 101^2 = 10201 must go
        49152,             // the candidates end exactly at a block border
        49154,             // one candidate into a new block
        1000000,
        10000000,
    };
    for (uint32_t limit : limits) expect_sieve_matches(limit);
}

TEST(SieveOddPrimes, AgreesAtRandomLimits)
{
    std::mt19937_64 random(test_seed());
    std::uniform_int_distribution<uint32_t> half(1, 3000000);
    for (int i = 0; i < 4; i++) expect_sieve_matches(2 * half(random));
}

}  // namespace
