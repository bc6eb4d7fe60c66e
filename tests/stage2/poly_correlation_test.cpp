// The correlation over the residue index that a block of the polynomial stage 2 is
// made of, against GMP on both product paths: every value c_k = Σ_t u_|t| w_(k+d+t)
// of a window, for shapes whose transform over the residue index takes every radix
// (2, 3, 4, 5, 7, 8) and lengths from L = 2d + m to well above it, with the values in
// their own buffers and over the window's first m. On the shared path the bins go
// through in chunks (one of all 16384 bins here for the short L, up to 16 of 1024 for
// the longest), so every value checks the first chunk (the self-paired bin 0), the one
// holding bin N/2 and the last.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/correlation.h"
#include "engine/engine.h"
#include "tests/engine/engine_test_support.h"
#include "tests/stage2/product_forms.h"
#include "tests/stage2/table_test_support.h"

namespace {

// The shortest length the CPU squaring covers, at 7 bits a digit: sums of up to 2d + 1
// products need headroom above one product's.
constexpr int length = 32768;
constexpr int exponent = 229373;

struct correlation_case {
    int d;
    int m;
    bool over_window;  // the values written over the window's first m
};

const correlation_case cases[] = {
    {1, 1, false},    // L = 3: one value, the shortest window
    {1, 6, true},     // L = 8
    {4, 16, false},   // L = 24
    {8, 3, true},     // L = 20 > 2d + m = 19: zeros past the window
    {6, 37, false},   // L = 49 = 7²
    {24, 6, true},    // L = 54 = 2·3³
    {13, 99, false},  // L = 125 = 5³
    {60, 16, true},   // L = 140, the d of D = 462
    {20, 1, false},   // L = 42: one value of a wide window
    {4, 24, false},   // L = 32 = 2d + m, a power of two with no zeros past the window
    {4, 25, true},    // 2d + m = 33 just past it: L = 35 = 5·7
};

mpz_class mod(const mpz_class& v, const mpz_class& N)
{
    mpz_class r = v % N;
    return r < 0 ? r + N : r;
}

double* product_form_of(const mpz_class& v)
{
    double* b = product_forms::device_doubles(length);
    load_residue_into(b, v);
    engine_forward(b, b);
    engine_premultiply(b);
    return b;
}

TEST(PolyCorrelation, ValuesAgainstGmp)
{
    omp_set_num_threads(2);
    const mpz_class N = mersenne(exponent);
    for (const correlation_case& c : cases)
        for_each_squaring_path(length, [&] {
            SCOPED_TRACE("d=" + std::to_string(c.d) + " m=" + std::to_string(c.m) + " L=" +
                         std::to_string(correlation_length(c.d, c.m)));
            g_settings.CheckpointIterations = 10000;
            g_settings.polite_on = 0;
            engine_open({exponent, length, 256, 128, 128});
            gmp_randclass random(gmp_randinit_default);
            random.seed(test_seed() + unsigned(c.d * 1000 + c.m));
            const std::vector<mpz_class> special = test_residues(exponent, 0, random);
            const auto value = [&](size_t i) { return i < special.size() ? special[i] : random.get_z_range(N); };
            std::vector<mpz_class> u, w;
            std::vector<double*> u_buffers, window;
            for (int t = 0; t <= c.d; ++t) {
                u.push_back(value(size_t(t)));
                u_buffers.push_back(product_form_of(u.back()));
            }
            for (int j = 0; j < 2 * c.d + c.m; ++j) {
                // The special residues in reverse order, so that they meet others of u.
                w.push_back(size_t(j) < special.size() ? special[special.size() - 1 - size_t(j)] : value(special.size()));
                window.push_back(product_form_of(w.back()));
            }
            correlation_kernel k;
            ASSERT_TRUE(engine_correlation_start(k, u_buffers.data(), c.d, c.m));
            for (double* b : u_buffers) DEVICE_CHECK(device_free(b));
            std::vector<double*> outs(window.begin(), window.begin() + c.m);
            if (!c.over_window)
                for (double*& b : outs) b = product_forms::device_doubles(length);
            engine_correlate(k, window.data(), outs.data(), 0);
            for (int i = 0; i < c.m; ++i) {
                mpz_class want = 0;
                for (int t = -c.d; t <= c.d; ++t) want += u[size_t(std::abs(t))] * w[size_t(i + c.d + t)];
                want = mod(want, N);
                const mpz_class got = weighted_value(outs[size_t(i)]);
                EXPECT_TRUE(got == want) << "value " << i << "\n got " << hex(got) << "\n want " << hex(want);
            }
            EXPECT_LT(engine_read_error(), 0.40f);
            engine_correlation_release(k);
            for (double* b : window) DEVICE_CHECK(device_free(b));
            if (!c.over_window)
                for (double* b : outs) DEVICE_CHECK(device_free(b));
            engine_close();
        });
}

}  // namespace
