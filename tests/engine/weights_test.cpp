// Digit layout and weights: widths from the exact bit positions, the weight tables
// for p = 107 at n = 8, and residues through words, unsigned and balanced digits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "tests/engine/engine_test_support.h"

namespace {

// g_ttp_inc and g_qn as the kernels see them.
struct weight_constant_values {
    double ttp_inc[2];
    int32_t qn[2];
};

// Fetches both constant arrays in one call, so a test compares a matched pair. It needs an open
// engine, because the expected values depend on p and n.
weight_constant_values device_weight_constants()
{
    weight_constant_values v;
    DEVICE_CHECK(read_weight_constants(v.ttp_inc, v.qn));
    return v;
}

// The vector gets its full length before the copy, which writes count doubles of 8 bytes each into
// it.
std::vector<double> device_values(const double* p, int count)
{
    std::vector<double> v(count);
    DEVICE_CHECK(device_copy_to_host(v.data(), p, 8 * size_t(count)));
    return v;
}

// Digit i covers bits ceil(p·i/n) .. ceil(p·(i+1)/n) − 1.
long long digit_start(long long p, long long n, long long i)
{
    // Adding n − 1 before the truncating division rounds up: for p = 107 and n = 8, digit 1 starts
    // at 114 / 8 = 14 and digit 2 at 221 / 8 = 27, so digit 1 is 13 bits wide. The product p·i
    // passes 2^31 at the larger lengths, hence long long.
    return (p * i + n - 1) / n;
}

TEST(Weights, WidthsFollowTheBitPositions)
{
    const engine_case cases[] = {{107, 8, 2, 2, 2},       {4253, 256, 16, 16, 16},    {86243, 4096, 256, 128, 128},
                                 {1257787, 65536, 256, 128, 128}, {19999999, 1048576, 1024, 256, 128}};
    for (const engine_case& c : cases) {
        SCOPED_TRACE(describe(c));
        engine_open(c);
        // The narrow width; a set flag adds one bit. For 107 / 8 it is 13, so widths are 13 or 14.
        const int q = c.p / c.n;
        long long sum = 0;
        for (int i = 0; i < c.n; ++i) {
            const long long width = digit_start(c.p, c.n, i + 1) - digit_start(c.p, c.n, i);
            ASSERT_EQ(q + g_transform.bit_flags[i], width) << "digit " << i;
            sum += width;
        }
        EXPECT_EQ(sum, c.p);
        // As n does not divide p, the first digit rounds up to q + 1 bits and the last is left
        // with q.
        EXPECT_EQ(g_transform.bit_flags[0], 1);
        EXPECT_EQ(g_transform.bit_flags[c.n - 1], 0);
        // The sign of every weight entry is the width flag, and entry 0 is −2/n.
        const std::vector<double> w = device_values(g_transform.d_weights, c.n);
        for (int i = 0; i < c.n; ++i) ASSERT_EQ(w[i] < 0, g_transform.bit_flags[i] == 1) << "digit " << i;
        // Exact comparison works because n is a power of two, so −2/n has no rounding error.
        EXPECT_EQ(w[0], -2.0 / c.n);
        // The signs are dropped because only the magnitudes are reciprocal: at p = 107 they are
        // 2^(5/8) and 2^(−5/8).
        EXPECT_NEAR(std::fabs(w[1]) * std::fabs(device_weight_constants().ttp_inc[0]), 1.0, 1e-15);
        engine_close();
    }
}

TEST(Weights, TablesForP107AtLength8)
{
    engine_open({107, 8, 2, 2, 2});
    const unsigned char flags[8] = {1, 0, 1, 0, 0, 1, 0, 0};  // widths 14, 13, 14, 13, 13, 14, 13, 13
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_transform.bit_flags[i], flags[i]) << "digit " << i;
    // With s = ceil(107·i/8) − 107·i/8, odd entries hold 2^s and even entries 2^(−s) · 2/n. Entry
    // 1 has s = 14 − 13.375 = 5/8, and entry 2 has s = 27 − 26.75 = 1/4, scaled by 1/4 and
    // negative because digit 2 is wide.
    const double expected_weights[8] = {-0.25,
                                        std::pow(2.0, 5.0 / 8),
                                        -std::pow(2.0, -0.25) / 4,
                                        std::pow(2.0, 7.0 / 8),
                                        std::pow(2.0, -0.5) / 4,
                                        -std::pow(2.0, 1.0 / 8),
                                        std::pow(2.0, -0.75) / 4,
                                        std::pow(2.0, 3.0 / 8)};
    const std::vector<double> weights = device_values(g_transform.d_weights, 8);
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(weights[i], expected_weights[i]) << "entry " << i;
    const weight_constant_values constants = device_weight_constants();
    EXPECT_DOUBLE_EQ(constants.ttp_inc[0], -std::pow(2.0, -5.0 / 8));
    // Twice the first constant, since 2 · 2^(−5/8) = 2^(3/8).
    EXPECT_DOUBLE_EQ(constants.ttp_inc[1], -std::pow(2.0, 3.0 / 8));
    EXPECT_EQ(constants.qn[0], 13);
    EXPECT_EQ(constants.qn[1], 8);
    const std::vector<double> block = device_values(g_transform.d_block_weights, 2);
    // The two block weights have the magnitudes of weight entries 1 and 5 but the opposite signs.
    EXPECT_DOUBLE_EQ(block[0], -std::pow(2.0, 5.0 / 8));
    EXPECT_DOUBLE_EQ(block[1], std::pow(2.0, 1.0 / 8));
    const std::vector<double> twiddle = device_values(g_transform.d_twiddle, 2);
    EXPECT_EQ(twiddle[0], 0.5);
    EXPECT_DOUBLE_EQ(twiddle[1], std::sqrt(2.0) / 4);
    engine_close();
}

// Twiddles at the quarter points are exact, and none is a negative zero.
TEST(Weights, TwiddlesAreCosinesOfTheCircle)
{
    const int n = 4096;
    engine_open({86243, n, 256, 128, 128});
    // A quarter of the circle, angles from 0 to just below π/2, so every cosine here is positive.
    const std::vector<double> t = device_values(g_transform.d_twiddle, n / 4);
    for (int j = 0; j < n / 4; ++j) {
        ASSERT_NEAR(t[j], 0.5 * std::cos(2 * M_PI * j / n), 3e-16) << "entry " << j;
        // The tolerance above would accept −0.0, so the sign bit is tested separately.
        ASSERT_FALSE(std::signbit(t[j])) << "entry " << j;
    }
    EXPECT_EQ(t[n / 8], 0.5 * std::sqrt(0.5));
    engine_close();
}

// Words to unsigned digits are the bit fields of the residue; balancing keeps the
// value and brings every digit but digit 0 into [−2^(b−1), 2^(b−1)).
TEST(Weights, WordsToBalancedDigitsKeepTheResidue)
{
    const engine_case cases[] = {{107, 8, 2, 2, 2}, {4253, 256, 16, 16, 16}, {216091, 16384, 256, 128, 128}};
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    for (const engine_case& c : cases) {
        SCOPED_TRACE(describe(c));
        engine_open(c);
        for (const mpz_class& x : test_residues(c.p, 4, random)) {
            // Rounded up to whole words, 4 for p = 107. The zero fill matters because mpz_export
            // writes no leading zero words, and nothing at all for x = 0.
            std::vector<uint32_t> words((c.p + 31) / 32, 0);
            mpz_export(words.data(), nullptr, -1, 4, 0, 0, x.get_mpz_t());
            std::vector<int32_t> digits(c.n);
            unpack_words(digits.data(), words.data(), c.p, c.n);
            for (int i = 0; i < c.n; ++i) {
                const int b = c.p / c.n + g_transform.bit_flags[i];
                const mpz_class field = (x >> digit_start(c.p, c.n, i)) & ((mpz_class(1) << b) - 1);
                ASSERT_TRUE(field == digits[i]) << "digit " << i << " x=" << hex(x);
            }
            // Works in place, so the bit field comparison has to come first.
            balance_digits(digits.data(), c.p, c.n);
            for (int i = 1; i < c.n; ++i) {
                const int half = 1 << (c.p / c.n + g_transform.bit_flags[i] - 1);
                ASSERT_TRUE(digits[i] >= -half && digits[i] < half) << "digit " << i << " x=" << hex(x);
            }
            // Digit 0 may reach 2^(b−1) itself, 8192 for p = 107, one more than the limit for
            // other wide digits. A carry out of the top digit has weight 2^p, which is 1 modulo
            // 2^p − 1, and so belongs in digit 0.
            ASSERT_LE(digits[0], 1 << (c.p / c.n));
            const mpz_class expected = x % mersenne(c.p);
            ASSERT_TRUE(digits_to_residue(digits.data(), c.p, c.n) == expected) << "x=" << hex(x);
        }
        engine_close();
    }
}

}  // namespace
