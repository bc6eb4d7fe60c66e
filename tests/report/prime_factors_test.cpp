#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <gmp.h>
#include <string>
#include <vector>

#include "report/prime_factors.h"
#include "report/prime_stream.h"

namespace {

// Every prime and nothing else, checked against GMP over the first 2^20 numbers (sixteen
// segment edges) and around the last segment below 2^32.
TEST(prime_stream, gives_the_primes_in_order_across_segment_edges)
{
    prime_stream primes = start_prime_stream();
    mpz_t n;
    mpz_init(n);
    uint64_t expected = 2;
    for (uint32_t r = next_prime(&primes); r < (1u << 20); r = next_prime(&primes)) {
        mpz_set_ui(n, expected);
        while (mpz_probab_prime_p(n, 30) == 0) mpz_add_ui(n, n, 1);
        ASSERT_EQ(r, mpz_get_ui(n));
        expected = r + 1;
    }
    // Jump to the last segment: the primes from 2^32 - 2^16 up, then 0.
    primes.sieved_to = (uint64_t(1) << 32) - (1u << 16);
    primes.segment.clear();
    primes.next = 0;
    mpz_set_ui(n, primes.sieved_to);
    uint32_t r;
    while ((r = next_prime(&primes)) != 0) {
        mpz_nextprime(n, n);
        ASSERT_EQ(r, mpz_get_ui(n));
    }
    mpz_nextprime(n, n);
    EXPECT_GT(mpz_get_ui(n), 0xFFFFFFFFul);
    mpz_clear(n);
}

// Products of known prime factors of 2^p - 1 (q = 2kp + 1 with the k shown), as a GCD
// holds them; each must come back once, smallest first.
TEST(prime_factors, products_of_known_factors_split_into_their_primes)
{
    const struct {
        unsigned long p;
        std::vector<std::string> primes;
    } cases[] = {
        {81119, {"5033271713"}},
        // k = 4 and 16: orders that differ only in the power of 2.
        {80369, {"642953", "2571809"}},
        // k = 8, 75, 188, 197847.
        {80473, {"1287569", "12070951", "30257849", "31842683263"}},
        {80473, {"12070951", "31842683263"}},
        // k = 3^2 * 3461 and 11 * 13 * 563, with k = 1.
        {81131, {"162263", "5054299039", "13063551359"}},
    };
    for (const auto& c : cases) {
        mpz_t g, q;
        mpz_init_set_ui(g, 1);
        mpz_init(q);
        for (const std::string& prime : c.primes) {
            mpz_set_str(q, prime.c_str(), 10);
            ASSERT_GT(mpz_probab_prime_p(q, 30), 0) << prime;
            mpz_mul(g, g, q);
        }
        // Squared, each prime is still listed once.
        for (int copies = 1; copies <= 2; ++copies) {
            SCOPED_TRACE(c.primes.back() + " copies " + std::to_string(copies));
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(prime_factors(g, c.p, 1.0), c.primes);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            mpz_mul(g, g, g);
        }
        mpz_clears(g, q, nullptr);
    }
}

// Factors whose orders end in primes at the edges of the sieve's segments of 2^16 numbers
// (65521 below the first edge, 65537 just past it, 131071 at the end of the second):
// q = 2 * p * r * s + 1 with the smallest s >= 2 that makes q prime.
TEST(prime_factors, orders_ending_in_primes_at_sieve_segment_edges)
{
    const unsigned long p = 80369;
    mpz_t g, q;
    mpz_init_set_ui(g, 1);
    mpz_init(q);
    std::vector<std::string> primes;
    for (unsigned long r : {65521ul, 65537ul, 131071ul}) {
        for (unsigned long s = 2;; ++s) {
            mpz_set_ui(q, 2 * p);
            mpz_mul_ui(q, q, r * s);
            mpz_add_ui(q, q, 1);
            if (mpz_probab_prime_p(q, 30) > 0) break;
        }
        char* text = mpz_get_str(nullptr, 10, q);
        primes.push_back(text);
        std::free(text);
        mpz_mul(g, g, q);
    }
    EXPECT_EQ(prime_factors(g, p, 1.0), primes);
    mpz_clears(g, q, nullptr);
}

// Without time to split it, a composite is given whole; a prime needs no time.
TEST(prime_factors, a_composite_without_time_is_given_whole)
{
    mpz_t g;
    mpz_init_set_str(g, "1653552311977", 10);   // 642953 * 2571809
    EXPECT_EQ(prime_factors(g, 80369, 0), std::vector<std::string>{"1653552311977"});
    mpz_set_str(g, "5033271713", 10);
    EXPECT_EQ(prime_factors(g, 81119, 0), std::vector<std::string>{"5033271713"});
    mpz_clear(g);
}

// A GCD of 2^p - 1 itself (an accumulator of 0 mod N) is given whole at once, not tested
// for primality for minutes.
TEST(prime_factors, the_whole_modulus_is_given_whole)
{
    mpz_t g;
    mpz_init(g);
    mpz_setbit(g, 80369);
    mpz_sub_ui(g, g, 1);
    char* text = mpz_get_str(nullptr, 10, g);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(prime_factors(g, 80369, 1.0), std::vector<std::string>{text});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    std::free(text);
    mpz_clear(g);
}

} // namespace
