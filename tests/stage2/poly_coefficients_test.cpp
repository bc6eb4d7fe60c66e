// The coefficients of P(X) = ∏_{r∈S} (x^r X² − (x^2r + 1) X + x^r) from the product tree
// against GMP's product of the same factors, on both product paths: one factor, trees
// with an odd one out at one level and at several.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "stage2/poly_coefficients.h"
#include "stage2/poly_plan.h"
#include "tests/engine/engine_test_support.h"
#include "tests/stage2/product_forms.h"
#include "tests/stage2/table_test_support.h"

namespace {

constexpr int length = 32768;
constexpr int p = 425977;

// P's coefficients p_0 … p_2d modulo 2^p − 1, one factor at a time.
std::vector<mpz_class> expected_coefficients(const mpz_class& x, int D)
{
    const mpz_class N = mersenne(p);
    std::vector<mpz_class> P = {1};
    for (const int r : poly_baby_steps(D)) {
        const mpz_class xr = power_mod(x, r, p);
        const mpz_class middle = mod_mersenne(N - power_mod(x, 2 * r, p) - 1, p);
        std::vector<mpz_class> next(P.size() + 2, 0);
        for (size_t i = 0; i < P.size(); ++i) {
            next[i] += xr * P[i];
            next[i + 1] += middle * P[i];
            next[i + 2] += xr * P[i];
        }
        for (mpz_class& c : next) c = mod_mersenne(c, p);
        P = next;
    }
    return P;
}

TEST(PolyCoefficients, ProductTreeAgainstGmp)
{
    omp_set_num_threads(1);
    g_settings.CheckpointIterations = 10000;
    g_settings.polite_on = 0;
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    const mpz_class N = mersenne(p);
    // d = 1, 2, 4, 6 (an odd one out after the first level), 24, 40 (odd ones out at 5
    // and 3 polynomials), 48.
    const int Ds[] = {6, 10, 30, 42, 210, 330, 420};
    const mpz_class bases[] = {3, N - 1, random.get_z_range(N), 2};
    size_t which = 0;
    for (const int D : Ds) {
        const mpz_class& x = bases[which++ % std::size(bases)];
        SCOPED_TRACE("D=" + std::to_string(D) + " x=" + hex(x));
        const std::vector<mpz_class> want = expected_coefficients(x, D);
        const int d = int(poly_baby_steps(D).size());
        for_each_squaring_path(length, [&] {
            engine_open({p, length, 256, 128, 128});
            const double* base = load_base(x);
            std::vector<double*> half;
            for (int k = 0; k <= d; ++k) half.push_back(product_forms::device_doubles(length));
            int count = 0;
            float err = 0;
            ASSERT_TRUE(build_poly_coefficients(base, poly_baby_steps(D), half, &count, &err));
            EXPECT_LT(err, 0.40f);
            for (int k = 0; k <= d; ++k) {
                const mpz_class got = premultiplied_value(half[size_t(k)]);
                EXPECT_TRUE(got == want[size_t(k)]) << "p_" << k << "\n got " << hex(got) << "\n want "
                                                    << hex(want[size_t(k)]);
                EXPECT_TRUE(want[size_t(2 * d - k)] == want[size_t(k)]) << "P is palindromic";
            }
            for (double* b : half) DEVICE_CHECK(device_free(b));
            engine_close();
        });
    }
}

}  // namespace
