// The round-off slot and the digits a normalization leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "engine/kernels/norm_kernels.h"
#include "tests/engine/engine_test_support.h"

namespace {

const engine_case small_case = {4253, 256, 16, 16, 16};

// d_data all zero except one position whose unweighted value is `distance` away
// from the integer 0, so the normalization measures exactly that error.
void load_single_error(int position, double distance)
{
    const int n = g_transform.n;
    std::vector<double> weights(n);
    DEVICE_CHECK(device_copy_to_host(weights.data(), g_transform.d_weights, 8 * size_t(n)));
    std::vector<double> data(n, 0.0);
    data[position] = distance / std::fabs(weights[position]);
    DEVICE_CHECK(device_copy_to_device(g_transform.d_data, data.data(), 8 * size_t(n)));
}

TEST(RoundoffError, SlotIsRaisedOnlyAboveTheThresholdAndScaled)
{
    engine_open(small_case);
    const int n = small_case.n;
    EXPECT_EQ(engine_read_error(), 0.0f);
    struct step {
        double distance;
        float threshold;
        float slot_after;
    };
    const step steps[] = {
        {0.30, 0.4f, 0.0f},    // below the host maximum: not recorded
        {0.45, 0.4f, 0.45f},   // above it: recorded
        {0.42, 0.4f, 0.45f},   // above the threshold but below the slot: only raised
        {0.48, 0.0f, 0.48f},
    };
    for (const step& s : steps) {
        load_single_error(2, s.distance);
        engine_normalize(g_transform.d_data, n, s.threshold, false, nullptr);
        EXPECT_NEAR(engine_read_error(), s.slot_after, 1e-6) << "distance " << s.distance;
    }
    float host_max = 0.48f;
    engine_scale_error(&host_max, 0.85f);
    EXPECT_FLOAT_EQ(host_max, 0.85f * 0.48f);
    EXPECT_EQ(engine_read_error(), host_max);
    engine_close();
}

// The variant without error measurement gives the same data and leaves the slot alone.
TEST(RoundoffError, UnmeasuredVariantGivesTheSameData)
{
    engine_open(small_case);
    const int n = small_case.n;
    const int T = g_norm1_threads;
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    load_residue(random.get_z_range(mersenne(small_case.p)));
    engine_transform(g_transform.d_data);
    launch_square_kernel(n / (4 * g_mult_threads), g_mult_threads, n, g_transform.d_data, g_transform.d_twiddle);
    engine_transform(g_transform.d_data);
    std::vector<double> convolution(n), measured(n), unmeasured(n);
    DEVICE_CHECK(device_copy_to_host(convolution.data(), g_transform.d_data, 8 * size_t(n)));

    engine_normalize(g_transform.d_data, n, 0, false, nullptr);
    DEVICE_CHECK(device_copy_to_host(measured.data(), g_transform.d_data, 8 * size_t(n)));
    const float err = engine_read_error();
    EXPECT_GT(err, 0.0f);

    float zero = 0;
    engine_scale_error(&zero, 1.0f);
    DEVICE_CHECK(device_copy_to_device(g_transform.d_data, convolution.data(), 8 * size_t(n)));
    transform_state& s = g_transform;
    launch_norm1a_kernel(n / (2 * T), T, false, true, s.d_data, s.d_pairs32, s.d_digits, s.d_weights, s.d_carry32,
                         s.d_err, 0);
    launch_norm2a_kernel(1, g_norm2_threads, false, s.d_data, s.d_digits, n, T, s.d_pairs32, s.d_carry32,
                         s.d_block_weights, s.d_weights);
    DEVICE_CHECK(device_copy_to_host(unmeasured.data(), g_transform.d_data, 8 * size_t(n)));
    EXPECT_EQ(unmeasured, measured);
    EXPECT_EQ(engine_read_error(), 0.0f);
    engine_close();
}

// Far too many bits per digit: the squares no longer round to integers.
TEST(RoundoffError, LengthFarTooShortShowsALargeError)
{
    const engine_case c = {86243, 2048, 64, 64, 64};
    engine_open(c);
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    load_residue(random.get_z_range(mersenne(c.p)));
    float max_err = 0;
    const float e = engine_square_step(c.n, 1000, &max_err, true, false, false);
    EXPECT_GE(e, 0.4f);
    EXPECT_EQ(max_err, e);
    engine_close();
}

// Digits wider than the 32-bit carries can shift (from 31 bits, up to the 61 the geometry
// check admits) take the 64-bit ones: where the squares are still exact, as for
// residues with a few small digits, the result is GMP's, with and without the factor 3.
TEST(Normalization, WideDigitsTakeTheWideCarries)
{
    const engine_case cases[] = {
        {61463, 2048, 64, 64, 64},   // q = 30: the widest the 32-bit carries take
        {63493, 2048, 64, 64, 64},   // q = 31
        {86243, 2048, 64, 64, 64},   // q = 42
        {124951, 2048, 64, 64, 64},  // q = 61
    };
    for (const engine_case& c : cases) {
        SCOPED_TRACE(describe(c));
        engine_open(c);
        // Small digits at the bottom and at the top, whose product wraps round to digit 0
        // (positive: a residue's digits wider than 32 bits are loaded by their low 32 bits).
        std::vector<int32_t> digits(c.n, 0);
        digits[0] = 12345;
        digits[1] = 777;
        digits[7] = 3;
        digits[c.n - 1] = 4321;
        const mpz_class x = digits_to_residue(digits.data(), c.p, c.n);
        for (bool times3 : {false, true}) {
            load_residue(x);
            float max_err = 0;
            const float e = engine_square_step(c.n, 1000, &max_err, true, times3, true);
            EXPECT_LT(e, 0.01f) << "times3 " << times3;
            EXPECT_EQ(read_residue(), mod_mersenne(x * x * (times3 ? 3 : 1), c.p)) << "times3 " << times3;
        }
        engine_close();
    }
}

// The slot is read before the transforms on every tenth of the first hundred
// iterations, and after them only when asked.
TEST(RoundoffError, ReadsOfTheSlotDuringSteps)
{
    engine_open(small_case);
    const int n = small_case.n;
    struct step {
        int iteration;
        bool read_error;
        bool reads_first;
    };
    const step steps[] = {{0, false, true}, {10, false, true}, {99, false, false}, {100, false, false},
                          {100, true, false}};
    for (const step& s : steps) {
        float seeded = 0.25f;
        engine_scale_error(&seeded, 1.0f);
        load_residue(1);
        float max_err = 0;
        const float e = engine_square_step(n, s.iteration, &max_err, s.read_error, false, false);
        // Squaring 1 has no round-off, so the slot keeps the seeded 0.25.
        const float expected = s.reads_first || s.read_error ? 0.25f : 0.0f;
        EXPECT_EQ(e, expected) << "iteration " << s.iteration;
        EXPECT_EQ(max_err, expected) << "iteration " << s.iteration;
    }
    engine_close();
}

// The convolution of a random residue, as the second transform leaves it in d_data.
std::vector<double> convolution_of_random_residue(int n)
{
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    load_residue(random.get_z_range(mersenne(g_transform.p)));
    engine_transform(g_transform.d_data);
    launch_square_kernel(n / (4 * g_mult_threads), g_mult_threads, n, g_transform.d_data, g_transform.d_twiddle);
    engine_transform(g_transform.d_data);
    std::vector<double> data(n);
    DEVICE_CHECK(device_copy_to_host(data.data(), g_transform.d_data, 8 * size_t(n)));
    return data;
}

// A NaN or an infinity out of the transform (a hardware fault) compares false with
// every threshold; it must still reach the error slot, as an error above any.
TEST(RoundoffError, NonFiniteValuesAreRecordedAsInfinite)
{
    engine_open(small_case);
    const int n = small_case.n;
    const std::vector<double> convolution = convolution_of_random_residue(n);
    const double values[] = {std::nan(""), INFINITY, -INFINITY};
    // First digit of a block, inside a block, an odd digit, the last one.
    const int positions[] = {0, 34, 129, n - 1};
    for (const bool times3 : {false, true})
        for (const double value : values)
            for (const int position : positions) {
                SCOPED_TRACE("times3=" + std::to_string(times3) + " value " + std::to_string(value) + " at " +
                             std::to_string(position));
                float max_err = 0.3f;
                engine_scale_error(&max_err, 1.0f);
                std::vector<double> data = convolution;
                data[position] = value;
                DEVICE_CHECK(device_copy_to_device(g_transform.d_data, data.data(), 8 * size_t(n)));
                engine_carry_normalize(g_transform.d_data, n, max_err, times3, false, nullptr);
                const float e = engine_read_error();
                EXPECT_GE(e, 0.40f);
                EXPECT_TRUE(std::isinf(e)) << e;
            }
    engine_close();
}

// Values of 2^51 and beyond (which the host's fast rounding cannot take) are
// rounded exactly: digit 0 has the power-of-two weight 1, so a transform value of
// X·n/2 there is X unweighted, and 3X mod M is what must come out.
TEST(Normalization, ValuesBeyondTwoToThe51AreExact)
{
    engine_open(small_case);
    const int n = small_case.n;
    const int p = small_case.p;
    for (const double X : {4503599627370496.0 + 12345.0, -3377699720527872.0 - 7.0}) {
        SCOPED_TRACE(X);
        std::vector<double> data(n, 0.0);
        data[0] = X * (n / 2);
        DEVICE_CHECK(device_copy_to_device(g_transform.d_data, data.data(), 8 * size_t(n)));
        engine_carry_normalize(g_transform.d_data, n, 0.4f, true, true, nullptr);
        const mpz_class expected = mod_mersenne(3 * mpz_class(static_cast<long>(X)), p);
        const mpz_class result = read_residue();
        EXPECT_TRUE(result == expected) << "got " << hex(result) << "\nwant " << hex(expected);
    }
    engine_close();
}

// The host's fast rounding, the one difference between the CPU's norm1 and the
// device's (which rounds with the exact conversion, as the CPU does for values
// beyond 2^51), gives the same integer and the same double wherever it claims to
// hold, ties to even included, and claims it exactly below 2^51.
TEST(Normalization, FastRoundingAgreesWithTheExactOne)
{
    const double limit = 2251799813685248.0;  // 2^51
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.49999999999999994, 1e-300,
                                  limit - 0.5, -(limit - 0.5), limit - 1, limit, -limit, 2 * limit, 1e18,
                                  std::nan(""), INFINITY, -INFINITY};
    std::mt19937_64 random(test_seed());
    for (int i = 0; i < 2000; ++i) {
        const double magnitude = std::ldexp(1.0, int(random() % 53));
        values.push_back((double(random() >> 11) / 9007199254740992.0 - 0.5) * magnitude);
        values.push_back(std::floor(values.back()) + 0.5);  // a tie
    }
    for (const double x : values) {
        int64_t fast = 0, exact = 0, fast_out = 0, exact_out = 0;
        const double f = norm1_round<true>(x, &fast, &fast_out);
        const double e = norm1_round<false>(x, &exact, &exact_out);
        EXPECT_EQ(fast_out, std::fabs(x) < limit ? 0 : 1) << x;
        EXPECT_EQ(exact_out, 0) << x;
        if (fast_out == 0) {
            EXPECT_EQ(fast, exact) << x;
            EXPECT_EQ(f, e) << x;
            EXPECT_EQ(exact, static_cast<int64_t>(std::nearbyint(x))) << x;
        }
    }
}

// Digits saved by a normalization, weighted again, give back d_data bit for bit.
TEST(Normalization, SavedDigitsReweightToTheData)
{
    const engine_case cases[] = {small_case, {216091, 16384, 128, 64, 8}};
    for (const engine_case& c : cases) {
        SCOPED_TRACE(describe(c));
        engine_open(c);
        gmp_randclass random(gmp_randinit_default);
        random.seed(test_seed());
        load_residue(random.get_z_range(mersenne(c.p)));
        float max_err = 0;
        for (const bool times3 : {false, true}) {
            engine_square_step(c.n, 1000, &max_err, false, times3, true);
            std::vector<double> data(c.n), reweighted(c.n);
            DEVICE_CHECK(device_copy_to_host(data.data(), g_transform.d_data, 8 * size_t(c.n)));
            engine_load_digits(c.n, g_transform.d_data, g_transform.d_digits);
            DEVICE_CHECK(device_copy_to_host(reweighted.data(), g_transform.d_data, 8 * size_t(c.n)));
            EXPECT_EQ(reweighted, data) << "times3=" << times3;
        }
        engine_close();
    }
}

}  // namespace
