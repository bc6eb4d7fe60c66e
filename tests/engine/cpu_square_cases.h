// Whole squaring steps of the CPU squaring against GMP, shared by the quick and the long tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "tests/engine/engine_test_support.h"

// Largest exponent whose automatic length choice is n (3.6e-5·p^1.022 K).
inline int top_of_range(int n)
{
    return int(std::pow(n / 1024 / 0.000036232555056754555, 1 / 1.0219834608));
}

// Brings the residue back into d_data and expects there exactly what the digits
// the last step saved weigh, as the shared kernels store them.
inline void expect_data_weighs_the_saved_digits()
{
    const int n = g_transform.n;
    cpu_square_leave();
    std::vector<double> data(n), reweighted(n);
    DEVICE_CHECK(device_copy_to_host(data.data(), g_transform.d_data, 8 * size_t(n)));
    engine_load_digits(n, g_transform.d_data, g_transform.d_digits);
    DEVICE_CHECK(device_copy_to_host(reweighted.data(), g_transform.d_data, 8 * size_t(n)));
    for (int i = 0; i < n; ++i) ASSERT_EQ(data[i], reweighted[i]) << "at " << i;
}

// Squares every residue of the test list and `randoms` random ones, with and
// without the factor 3; each result against GMP, the error below 0.40, and d_data
// left as the saved digits weigh.
inline void expect_exact_steps(int n, int p, int randoms)
{
    SCOPED_TRACE("n=" + std::to_string(n) + " p=" + std::to_string(p));
    ASSERT_TRUE(cpu_square_covers(n));
    engine_open({p, n, 256, 128, 128});
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    float worst = 0;
    for (const bool times3 : {false, true})
        for (const mpz_class& x : test_residues(p, randoms, random)) {
            load_residue(x);
            float max_err = 0;
            const float e = engine_square_step(n, 1000, &max_err, true, times3, true);
            const mpz_class expected = mod_mersenne((times3 ? 3 : 1) * x * x, p);
            const mpz_class result = read_residue();
            ASSERT_TRUE(result == expected) << "times3=" << times3 << " error=" << e << " x=" << hex(x)
                                            << "\n got " << hex(result) << "\n want " << hex(expected);
            expect_data_weighs_the_saved_digits();
            worst = std::max(worst, e);
        }
    EXPECT_LT(worst, 0.40f);
    engine_close();
}


// Stage 2's row loop on d_data: x·(y − z)·y·(y − z) in three products on the residue,
// which the CPU path keeps in the squaring's private form between them, for every
// residue x of the test list and `randoms` random ones; y and z random, transformed
// and pre-multiplied on the path in force. Each result against GMP, the error below
// 0.40, and d_data left as the saved digits weigh.
inline void expect_exact_products_on_the_residue(int n, int p, int randoms)
{
    SCOPED_TRACE("n=" + std::to_string(n) + " p=" + std::to_string(p));
    engine_open({p, n, 256, 128, 128});
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed() + 3);
    const mpz_class m = mersenne(p);
    const mpz_class y = random.get_z_range(m), z = random.get_z_range(m);
    void* spectra = nullptr;
    DEVICE_CHECK(device_malloc(&spectra, 2 * 8 * size_t(n)));
    double* const b = static_cast<double*>(spectra);
    double* const c = b + n;
    for (double* operand : {b, c}) {
        load_residue_into(operand, operand == b ? y : z);
        engine_forward(operand, operand);
        engine_premultiply(operand);
    }
    float worst = 0;
    for (const mpz_class& x : test_residues(p, randoms, random)) {
        load_residue(x);
        engine_multiply_digits(g_transform.d_data, b, c, 0, nullptr);
        engine_multiply_digits(g_transform.d_data, b, nullptr, 0, nullptr);
        engine_multiply_digits(g_transform.d_data, b, c, 0, g_transform.d_digits);
        const mpz_class expected = mod_mersenne(x * (y - z) * y % m * (y - z), p);
        const mpz_class result = read_residue();
        ASSERT_TRUE(result == expected) << "x=" << hex(x) << "\n got " << hex(result) << "\n want " << hex(expected);
        expect_data_weighs_the_saved_digits();
        worst = std::max(worst, engine_read_error());
    }
    EXPECT_LT(worst, 0.40f);
    DEVICE_CHECK(device_free(spectra));
    engine_close();
}
