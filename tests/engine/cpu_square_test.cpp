// The CPU squaring: its in-cache transforms against FFTW, and whole steps against
// GMP at the top of each length's automatic range, on several thread counts, mixed
// with the shared kernels.
#include <fftw3.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "engine/cpu_square/cpu_square.h"
#include "engine/cpu_square/fft_stages.h"
#include "engine/engine.h"
#include "tests/engine/cpu_square_cases.h"
#include "tests/engine/engine_test_support.h"

namespace {

std::complex<double> stored(const group_fft& f, const std::vector<c4>& x, int lane, int k)
{
    const int position = f.position_of[k];
    if (f.consecutive_lanes) return {x[position / 4].re[position % 4], x[position / 4].im[position % 4]};
    return {x[position].re[lane], x[position].im[lane]};
}

// Both shapes, odd and even powers of two and the odd factors 3, 5, 7 alone,
// repeated (9, 25, 27, 49) and mixed, with every radix first and last, up to the
// squaring's widest rows: the forward transform agrees with FFTW's (sign −1) at the
// positions it reports, and the inverse brings back length·x.
TEST(CpuSquareTransforms, MatchFftwAndInvertExactly)
{
    struct shape {
        int length;
        bool consecutive_lanes;
    };
    const shape shapes[] = {
        {16, false},   {32, false},   {64, false},   {48, false},  {80, false},  {112, false}, {108, false},
        {100, false},  {16, true},    {32, true},    {128, true},  {2048, true}, {8192, true}, {48, true},
        {400, true},   {1344, true},  {12800, true},
        // Columns: odd lengths without a power of two, 2^7 and 2^8, and the squaring's mixed R0.
        {3, false},    {9, false},    {25, false},   {27, false},  {49, false},  {105, false}, {128, false},
        {256, false},  {96, false},   {120, false},  {72, false},
        // Rows: 9, 27, 25·27, 5·9, 7·7 over powers of two, and the rows of 4M, 5760K and 8M,
        // whose first pass takes its roots from two small tables.
        {144, true},   {432, true},   {10800, true}, {23040, true}, {784, true}, {16384, true},
        {32768, true}, {64, true},    {1024, true}};
    std::mt19937_64 random(test_seed());
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (const shape& s : shapes) {
        SCOPED_TRACE("length " + std::to_string(s.length) + (s.consecutive_lanes ? " rows" : " columns"));
        const group_fft f = make_group_fft(s.length, s.consecutive_lanes);
        const int groups = s.consecutive_lanes ? s.length / 4 : s.length;
        std::vector<c4> x(groups);
        for (c4& g : x)
            for (int l = 0; l < 4; ++l) {
                g.re[l] = uniform(random);
                g.im[l] = uniform(random);
            }
        const std::vector<c4> original = x;
        fft_forward(f, x.data());

        const int sequences = s.consecutive_lanes ? 1 : 4;
        fftw_complex* in = fftw_alloc_complex(s.length);
        fftw_complex* out = fftw_alloc_complex(s.length);
        fftw_plan plan = fftw_plan_dft_1d(s.length, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        for (int lane = 0; lane < sequences; ++lane) {
            for (int e = 0; e < s.length; ++e) {
                const c4& g = s.consecutive_lanes ? original[e / 4] : original[e];
                const int l = s.consecutive_lanes ? e % 4 : lane;
                in[e][0] = g.re[l];
                in[e][1] = g.im[l];
            }
            fftw_execute(plan);
            double worst = 0;
            for (int k = 0; k < s.length; ++k)
                worst = std::max(worst, std::abs(stored(f, x, lane, k) - std::complex<double>(out[k][0], out[k][1])));
            EXPECT_LT(worst, 4e-16 * s.length) << "lane " << lane;
        }
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);

        fft_inverse(f, x.data());
        double worst = 0;
        for (int g = 0; g < groups; ++g)
            for (int l = 0; l < 4; ++l)
                worst = std::max({worst, std::abs(x[g].re[l] - s.length * original[g].re[l]),
                                  std::abs(x[g].im[l] - s.length * original[g].im[l])});
        EXPECT_LT(worst, 1e-15 * s.length * std::log2(s.length));
    }
}

TEST(CpuSquareStep, ExactAtTheTopOfEachPowerOfTwo)
{
    for (int n = 1 << 15; n <= 1 << 20; n *= 2) expect_exact_steps(n, top_of_range(n), 2);
}

// Lengths with the odd factors 3, 5, 7, 9, 25, 5·7, 49 and 81, in the columns and
// (35, 49, 81: more than a column takes) in the rows.
TEST(CpuSquareStep, ExactAtTheTopOfOddLengths)
{
    for (const int k : {48, 70, 80, 112, 144, 162, 200, 392}) expect_exact_steps(k * 1024, top_of_range(k * 1024), 1);
}

// The narrowest digits a length admits (0.8·n·ln n bits) make the largest carries
// against the digit size: 400 steps, with the factor 3 on some, match the
// power GMP computes, on one thread and on three.
TEST(CpuSquareStep, ManyStepsAtNarrowDigits)
{
    const int n = 1 << 15;
    const int p = int(std::ceil(0.8 * n * std::log(double(n))));
    const int threads_before = omp_get_max_threads();
    for (const int threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        omp_set_num_threads(threads);
        engine_open({p, n, 256, 128, 128});
        gmp_randclass random(gmp_randinit_default);
        random.seed(test_seed() + threads);
        const mpz_class m = mersenne(p);
        const mpz_class x = random.get_z_range(m);
        load_residue(x);
        mpz_class expected = x;
        float max_err = 0;
        for (int i = 0; i < 400; ++i) {
            const bool times3 = i % 5 == 1;
            const bool last = i == 399;
            engine_square_step(n, i, &max_err, last, times3, last);
            expected = expected * expected % m;
            if (times3) expected = 3 * expected % m;
        }
        EXPECT_TRUE(read_residue() == expected);
        EXPECT_LT(max_err, 0.1f);
        engine_close();
    }
    omp_set_num_threads(threads_before);
}

// The carry ranges follow the thread count (eight per thread, up to one per two
// column groups); every split gives the value GMP gives.
TEST(CpuSquareStep, ExactOnEveryThreadCount)
{
    const int n = 1 << 17;
    const int p = top_of_range(n);
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed() + 7);
    const mpz_class x = random.get_z_range(mersenne(p));
    const mpz_class expected = mod_mersenne(3 * x * x, p);
    const int threads_before = omp_get_max_threads();
    for (const int threads : {1, 2, 5, 16, 64}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        omp_set_num_threads(threads);
        engine_open({p, n, 256, 128, 128});
        load_residue(x);
        float max_err = 0;
        engine_square_step(n, 1000, &max_err, true, true, true);
        EXPECT_TRUE(read_residue() == expected);
        engine_close();
    }
    omp_set_num_threads(threads_before);
}

// Digits far too wide for the length, all at their largest: every product passes
// 2^53, where doubles hold only integers and no rounding shows, and the step still
// reports an error the drivers stop at.
TEST(CpuSquareStep, DigitsFarTooWideShowALargeError)
{
    const int n = 1 << 16;
    const int p = 30 * n + 1;
    engine_open({p, n, 256, 128, 128});
    std::vector<int32_t> digits(n);
    for (int i = 0; i < n; ++i) digits[i] = (1 << (p / n + g_transform.bit_flags[i] - 1)) - 1;
    load_residue(digits_to_residue(digits.data(), p, n));
    float max_err = 0;
    const float e = engine_square_step(n, 1000, &max_err, true, false, false);
    EXPECT_GE(e, 0.4f);
    engine_close();
}

// Steps of the two paths on one residue, in turn: each takes the other's output.
TEST(CpuSquareStep, MixesWithTheSharedKernels)
{
    const int n = 1 << 16;
    const int p = top_of_range(n);
    engine_open({p, n, 256, 128, 128});
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed() + 3);
    const mpz_class m = mersenne(p);
    const mpz_class x = random.get_z_range(m);
    load_residue(x);
    float max_err = 0;
    const bool path_before = g_use_cpu_square;
    for (int i = 0; i < 4; ++i) {
        g_use_cpu_square = i % 2 == 0;
        engine_square_step(n, 1000 + i, &max_err, false, false, i == 3);
    }
    g_use_cpu_square = path_before;
    mpz_class expected = x;
    for (int i = 0; i < 4; ++i) expected = expected * expected % m;
    EXPECT_TRUE(read_residue() == expected);
    engine_close();
}

}  // namespace
