// The CPU squaring: its in-cache transforms against FFTW, whole steps against GMP
// at the top of each length's automatic range, on several thread counts, mixed with
// the shared kernels, and long runs in its private form among the engine's other
// entries.
#include <fftw3.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "engine/call_checks.h"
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

// Stage 2's products on the residue at the top of a power of two and of lengths with
// odd factors in the columns and the rows, on both paths.
TEST(CpuSquareProducts, ExactOnTheResidue)
{
    for (const int k : {48, 64, 112})
        for_each_squaring_path(k * 1024, [&] { expect_exact_products_on_the_residue(k * 1024, top_of_range(k * 1024), 2); });
}

// Lengths with the odd factors 3, 5, 7, 9, 25, 5·7, 49 and 81, in the columns and
// (35, 49, 81: more than a column takes) in the rows.
TEST(CpuSquareStep, ExactAtTheTopOfOddLengths)
{
    for (const int k : {48, 70, 80, 112, 144, 162, 200, 392}) expect_exact_steps(k * 1024, top_of_range(k * 1024), 1);
}

// The carry pass builds each weight from a column part and a chain part whose
// exponents add modulo n. Remainders c = p mod n that share factors with n put many
// digits on the edges of that split: exponent n (weight 2, the sum reaching n but
// not passing it) where j·c ≡ 0, and exponent c, big, where (j + 1)·c ≡ 0, in the
// last column (its odd digits), in the last chain, and at the top digit, which is
// little at the same exponent. Single steps of every test residue, then steps in
// the private form, against GMP.
TEST(CpuSquareStep, ExactAtTheEdgesOfTheSplitWeights)
{
    struct row {
        int k;    // length in K
        int c;    // p mod n
        const char* edge;
    };
    // 64K: 32 chains of 1024 points; 48K: 32 chains of 768.
    const row rows[] = {
        {64, 32 * 1024, "c = n/2: exponent n at every even digit, c at every odd one"},
        {64, 32 * 1001, "32 | c: exponent c at the last column's odd digits of every chain"},
        {64, 2048 * 3, "2M | c: exponent c at odd digits of the last chain"},
        {64, 12345, "c odd: only digit n − 1 at exponent c"},
        {48, 16 * 1024, "c = n/3: exponent c at even digits too"},
        {48, 32 * 1024, "c = 2n/3"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.edge);
        const int n = r.k * 1024;
        const int p = (top_of_range(n) - r.c) / n * n + r.c;
        expect_exact_steps(n, p, 1);
        engine_open({p, n, 256, 128, 128});
        gmp_randclass random(gmp_randinit_default);
        random.seed(test_seed() + r.c);
        const mpz_class m = mersenne(p);
        mpz_class expected = random.get_z_range(m);
        load_residue(expected);
        float max_err = 0;
        for (int i = 0; i < 6; ++i) {
            engine_square_step(n, 1000 + i, &max_err, false, i == 2, i == 5);
            expected = mod_mersenne(expected * expected * (i == 2 ? 3 : 1), p);
        }
        EXPECT_TRUE(read_residue() == expected) << "p=" << p;
        EXPECT_LT(max_err, 0.40f);
        engine_close();
    }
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

// The thread count changed between steps while the residue stays in the private
// form (as the thread measurement does on one plan): the carry ranges are laid out
// again for each count, more of them and fewer, and every step gives GMP's value.
TEST(CpuSquareStep, ExactWhenTheThreadCountChangesBetweenSteps)
{
    const int n = 1 << 17;
    const int p = top_of_range(n);
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed() + 11);
    const mpz_class m = mersenne(p);
    mpz_class expected = random.get_z_range(m);
    const int threads_before = omp_get_max_threads();
    omp_set_num_threads(1);
    engine_open({p, n, 256, 128, 128});
    load_residue(expected);
    float max_err = 0;
    int i = 0;
    for (const int threads : {1, 16, 3, 64, 2, 1, 7}) {
        SCOPED_TRACE("step " + std::to_string(i) + " on " + std::to_string(threads) + " threads");
        omp_set_num_threads(threads);
        const bool times3 = i % 2 == 1;
        engine_square_step(n, 1000 + i, &max_err, true, times3, true);
        expected = mod_mersenne(expected * expected * (times3 ? 3 : 1), p);
        ASSERT_TRUE(read_residue() == expected);
        ++i;
    }
    EXPECT_LT(max_err, 0.40f);
    engine_close();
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

// The residue d_data holds as weighted digits, unweighted on the host; `worst` gets
// the largest distance of an unweighted digit from its integer.
mpz_class residue_in_data(double* worst)
{
    const int n = g_transform.n;
    std::vector<double> data(n), weights(n);
    DEVICE_CHECK(device_copy_to_host(data.data(), g_transform.d_data, 8 * size_t(n)));
    DEVICE_CHECK(device_copy_to_host(weights.data(), g_transform.d_weights, 8 * size_t(n)));
    std::vector<int32_t> digits(n);
    *worst = 0;
    for (int i = 0; i < n; ++i) {
        // Odd entries hold the weight, even ones the inverse weight times 2/n.
        const double w = std::fabs(weights[i]);
        const double x = i % 2 ? data[i] / w : data[i] * w * (n / 2);
        digits[i] = int32_t(std::nearbyint(x));
        *worst = std::max(*worst, std::fabs(x - digits[i]));
    }
    return digits_to_residue(digits.data(), g_transform.p, n);
}

// Long runs that stay in the private form, at the narrowest digits a length admits
// (the largest carries against the digit size) and the widest its automatic range
// gives (the largest round-off), from one thread to carry ranges of two column
// groups: the digits saved half way and d_data after leaving match GMP's power,
// and the shared kernels go on from what the leaving left.
TEST(CpuSquarePrivateForm, LongRunsLeaveThePowerInTheData)
{
    struct run {
        int k;          // length in K
        bool narrowest;
        int threads;
    };
    const run runs[] = {{32, true, 1}, {32, false, 64}, {48, true, 3}, {48, false, 1}, {112, false, 16}, {128, true, 5}};
    const int steps = 200, save_at = 99;
    const auto times3 = [](int i) { return i % 7 == 2 || i % 11 == 5; };
    const int threads_before = omp_get_max_threads();
    for (const run& r : runs) {
        const int n = r.k * 1024;
        const int p = r.narrowest ? int(std::ceil(0.8 * n * std::log(double(n)))) : top_of_range(n);
        SCOPED_TRACE("n=" + std::to_string(n) + " p=" + std::to_string(p) + " threads " + std::to_string(r.threads));
        omp_set_num_threads(r.threads);
        engine_open({p, n, 256, 128, 128});
        gmp_randclass random(gmp_randinit_default);
        random.seed(test_seed() + p);
        const mpz_class m = mersenne(p);
        const mpz_class x = random.get_z_range(m);
        load_residue(x);
        mpz_class expected = x;
        float max_err = 0;
        for (int i = 0; i < steps; ++i) {
            const bool save = i == save_at;
            engine_square_step(n, i, &max_err, save || i == steps - 1, times3(i), save);
            expected = mod_mersenne(expected * expected * (times3(i) ? 3 : 1), p);
            if (save) {
                ASSERT_TRUE(read_residue() == expected) << "saved at step " << i;
                std::vector<int32_t> digits(n);
                engine_read_digits(digits.data());
                for (int j = 0; j < n; ++j) {
                    const int32_t half = 1 << (p / n + g_transform.bit_flags[j] - 1);
                    ASSERT_TRUE(digits[j] >= -half - 8 && digits[j] < half + 8) << "digit " << j << " = " << digits[j];
                }
            }
        }
        EXPECT_LT(max_err, 0.40f);
        cpu_square_leave();
        double worst = 0;
        const mpz_class left = residue_in_data(&worst);
        EXPECT_TRUE(left == expected) << "got " << hex(left) << "\nwant " << hex(expected);
        EXPECT_LT(worst, 1e-6);

        const bool path_before = g_use_cpu_square;
        g_use_cpu_square = false;
        engine_square_step(n, steps, &max_err, true, false, true);
        g_use_cpu_square = path_before;
        EXPECT_TRUE(read_residue() == expected * expected % m);
        engine_close();
    }
    omp_set_num_threads(threads_before);
}

// The private form among the other engine entries, step by step against GMP:
//   f  a step of the CPU squaring      S  the same, saving digits (checked)
//   s  a step of the shared kernels, saving digits
//   l  leaving the private form (d_data checked)
//   d  d_data loaded from the saved digits, as stage 2 starts
//   n  a new residue loaded into d_data (which must replace the private form)
//   o  a residue loaded into another buffer (which must not)
//   m  d_data times y on the CPU path (the private form stays)
//   M  the same times y − z, saving digits (checked)
//   g  d_data times y − z on the shared kernels, saving digits (checked)
//   p  a product of another buffer, which needs the private form's rows (checked)
TEST(CpuSquarePrivateForm, MixesWithEveryEntryThatTouchesTheData)
{
    const char* sequences[] = {"ffffS", "fsfsfS", "ffssffS", "fflffS", "fflsS", "fSdfS", "fSdsS",
                               "ffnffS", "ffoffS", "sfolS", "flflfl", "nfSnl",
                               "mmmM", "fmfmS", "mmlmM", "mMdmM", "mmpmM", "mgmM", "fmgfS",
                               "mmnmM", "mmoM", "Mpl", "mSdmpM", "gmMl", "smsM"};
    const int n = 1 << 16;
    const int p = top_of_range(n);
    const mpz_class m = mersenne(p);
    const bool path_before = g_use_cpu_square;
    const int threads_before = omp_get_max_threads();
    void* spare = nullptr;
    void* spectra = nullptr;
    for (const int threads : {1, 4}) {
        omp_set_num_threads(threads);
        engine_open({p, n, 256, 128, 128});
        DEVICE_CHECK(device_malloc(&spare, 8 * size_t(n)));
        gmp_randclass random(gmp_randinit_default);
        random.seed(test_seed() + 11);
        // y and z as pre-multiplied transforms of each path: [0] y, [1] z of the CPU
        // path, [2] y, [3] z of the shared kernels.
        DEVICE_CHECK(device_malloc(&spectra, 4 * 8 * size_t(n)));
        const auto spectrum = [&](int j) { return static_cast<double*>(spectra) + size_t(j) * n; };
        const mpz_class y = random.get_z_range(m), z = random.get_z_range(m);
        for (int j = 0; j < 4; ++j) {
            g_use_cpu_square = j < 2;
            load_residue_into(spectrum(j), j % 2 ? z : y);
            engine_forward(spectrum(j), spectrum(j));
            engine_premultiply(spectrum(j));
        }
        for (const char* sequence : sequences) {
            SCOPED_TRACE(std::string(sequence) + " threads " + std::to_string(threads));
            mpz_class expected = random.get_z_range(m);
            load_residue(expected);
            float max_err = 0;
            int i = 1000;
            for (const char* op = sequence; *op; ++op) {
                SCOPED_TRACE(std::string("at ") + std::to_string(op - sequence) + " " + *op);
                switch (*op) {
                case 'f':
                case 'S':
                case 's':
                    g_use_cpu_square = *op != 's';
                    engine_square_step(n, i++, &max_err, false, false, *op != 'f');
                    expected = mod_mersenne(expected * expected, p);
                    if (*op != 'f') {
                        ASSERT_TRUE(read_residue() == expected);
                    }
                    break;
                case 'l': {
                    cpu_square_leave();
                    double worst = 0;
                    ASSERT_TRUE(residue_in_data(&worst) == expected);
                    EXPECT_LT(worst, 1e-6);
                    break;
                }
                case 'd':
                    engine_load_digits(n, g_transform.d_data, g_transform.d_digits);
                    break;
                case 'n':
                    expected = random.get_z_range(m);
                    load_residue(expected);
                    break;
                case 'o':
                    load_residue_into(static_cast<double*>(spare), random.get_z_range(m));
                    break;
                case 'm':
                    g_use_cpu_square = true;
                    engine_multiply_digits(g_transform.d_data, spectrum(0), nullptr, max_err, nullptr);
                    expected = mod_mersenne(expected * y, p);
                    break;
                case 'M':
                case 'g':
                    g_use_cpu_square = *op == 'M';
                    engine_multiply_digits(g_transform.d_data, spectrum(*op == 'M' ? 0 : 2),
                                           spectrum(*op == 'M' ? 1 : 3), max_err, g_transform.d_digits);
                    expected = mod_mersenne(expected * (y - z), p);
                    ASSERT_TRUE(read_residue() == expected);
                    break;
                case 'p': {
                    g_use_cpu_square = true;
                    const mpz_class v = random.get_z_range(m);
                    load_residue_into(static_cast<double*>(spare), v);
                    int32_t* digits = g_transform.d_digits + n;
                    engine_multiply_digits(static_cast<double*>(spare), spectrum(0), nullptr, max_err, digits);
                    ASSERT_TRUE(read_residue(digits) == v * y % m);
                    break;
                }
                }
            }
        }
        DEVICE_CHECK(device_free(spare));
        DEVICE_CHECK(device_free(spectra));
        engine_close();
    }
    g_use_cpu_square = path_before;
    omp_set_num_threads(threads_before);
}

}  // namespace
