// Stage 2's polynomial evaluation against GMP on both product paths: the sums of
// products it is made of, then whole blocks of values multiplied into an accumulator.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "stage2/poly_eval.h"
#include "stage2/residue_products.h"
#include "tests/engine/engine_test_support.h"
#include "tests/stage2/product_forms.h"
#include "tests/stage2/table_test_support.h"

namespace {

// The shortest length the CPU squaring covers, at 13 and 7 bits a digit: sums of up to
// 2d + 1 products need headroom above one product's.
constexpr int length = 32768;
// The tests of sums run at both sizes; the accumulator test takes only the first, the one with
// more bits a digit and so less headroom.
const int exponents[] = {425977, 229373};

// Called inside the lambda that runs for a squaring path, so the engine is opened anew on that
// path; the caller closes it after freeing its buffers. The settings are written before the engine
// opens.
void open_engine(int p)
{
    g_settings.CheckpointIterations = 10000;
    g_settings.polite_on = 0;
    engine_open({p, length, 256, 128, 128});
}

// Works in place: the transform first, then the premultiplication of the transformed values.
// Operands of the sums go through this after loading; outputs do not, and are read back with
// weighted_value.
void to_product_form(double* buffer)
{
    engine_forward(buffer, buffer);
    engine_premultiply(buffer);
}

// GMP's % truncates toward zero, so a negative v leaves a negative remainder: −3 % 7 is −3, and
// adding 7 gives 4. Negative scales make such sums possible, and the comparison needs the one
// representative in 0 … N − 1.
mpz_class mod(const mpz_class& v, const mpz_class& N)
{
    mpz_class r = v % N;
    return r < 0 ? r + N : r;
}

TEST(PolyEval, SumsOfProductsAgainstGmp)
{
    omp_set_num_threads(1);
    // Term lists: counts, which terms carry a c, scales.
    struct sum_case {
        int terms;
        bool with_c;
        // Reused cyclically when shorter than the term count: {1} serves all 13 terms of the last
        // case.
        std::vector<double> scales;
    };
    const sum_case cases[] = {
        {1, false, {1}}, {1, true, {-1}}, {2, true, {1, -1}}, {5, true, {2, 1, -1, 1, 1}}, {13, false, {1}},
    };
    for (const int p : exponents)
        for_each_squaring_path(length, [&] {
            SCOPED_TRACE("p=" + std::to_string(p));
            open_engine(p);
            const mpz_class N = mersenne(p);
            gmp_randclass random(gmp_randinit_default);
            // Seeded afresh inside the lambda, so the operands on one path do not depend on what
            // another path drew.
            random.seed(test_seed());
            const std::vector<mpz_class> residues = test_residues(p, 40, random);
            // Runs on across the cases, so a later case goes on where the one before stopped: they
            // take 2 + 3 + 6 + 15 + 26 = 52 residues in turn, starting over at the end of the
            // list.
            size_t next = 0;
            for (const sum_case& c : cases) {
                std::vector<double*> buffers;
                std::vector<product_term> terms;
                mpz_class want = 0;
                for (int t = 0; t < c.terms; ++t) {
                    const double scale = c.scales[size_t(t) % c.scales.size()];
                    // Without a c, v[2] stays at the zero mpz_class starts with and b[2] stays
                    // null, so the one formula a · (b + c) below covers both kinds of term.
                    mpz_class v[3];
                    double* b[3] = {nullptr, nullptr, nullptr};
                    for (int i = 0; i < (c.with_c ? 3 : 2); ++i) {
                        v[i] = residues[next++ % residues.size()];
                        b[i] = product_forms::device_doubles(length);
                        load_residue_into(b[i], v[i]);
                        to_product_form(b[i]);
                        buffers.push_back(b[i]);
                    }
                    terms.push_back({b[0], b[1], b[2], scale});
                    // The cast is exact only because the scales are whole numbers; a fractional
                    // one would be truncated here and the expected sum would be wrong.
                    want += long(scale) * v[0] * (v[1] + v[2]);
                }
                double* out = product_forms::device_doubles(length);
                engine_sum_of_products(out, terms.data(), int(terms.size()), 0);
                const mpz_class got = weighted_value(out);
                EXPECT_TRUE(got == mod(want, N)) << c.terms << " terms\n got " << hex(got) << "\n want "
                                                 << hex(mod(want, N));
                buffers.push_back(out);
                for (double* b : buffers) DEVICE_CHECK(device_free(b));
            }
            // Read once for all the cases, while the engine is still open. Rounding to the nearest
            // integer becomes ambiguous at 0.5, so the bound keeps a margin below it.
            EXPECT_LT(engine_read_error(), 0.40f);
            engine_close();
        });
}

// Several sums over one pool of operands, as a block of values takes them: each output
// against GMP, on both paths and with the pool's operands in every position.
TEST(PolyEval, SumsSharingOperandsAgainstGmp)
{
    omp_set_num_threads(1);
    constexpr int pool_size = 7, sums = 5, per_sum = 4;
    for (const int p : exponents)
        for_each_squaring_path(length, [&] {
            SCOPED_TRACE("p=" + std::to_string(p));
            open_engine(p);
            const mpz_class N = mersenne(p);
            gmp_randclass random(gmp_randinit_default);
            random.seed(test_seed() + 1);
            const std::vector<mpz_class> residues = test_residues(p, pool_size, random);
            std::vector<double*> pool;
            std::vector<mpz_class> values;
            for (int i = 0; i < pool_size; ++i) {
                // Steps back from the last residue three at a time, at offsets 0, 3, … 18. The
                // remainder keeps the index in range even where the unsigned subtraction wraps.
                values.push_back(residues[(residues.size() - 1 - size_t(i) * 3) % residues.size()]);
                pool.push_back(product_forms::device_doubles(length));
                load_residue_into(pool.back(), values.back());
                to_product_form(pool.back());
            }
            // One flat list of 5 · 4 = 20 terms: sum k owns the four from index 4k on, which the
            // nesting of the loops below guarantees.
            std::vector<product_term> terms;
            std::vector<mpz_class> want(sums, 0);
            for (int k = 0; k < sums; ++k)
                for (int t = 0; t < per_sum; ++t) {
                    // For k = 1, t = 1 this gives a = 2, b = 6, c = 1 with scale −1, so the term
                    // is −v2 · (v6 + v1). For k = 0, t = 3 both a and b are 3 and there is no c: a
                    // square, one buffer in two positions.
                    const int a = (k + t) % pool_size, b = (2 * k + 3 * t + 1) % pool_size, c = (k + 5 * t + 2) % pool_size;
                    const bool with_c = (k + t) % 3 != 0;
                    const double scale = t == 1 ? -1 : t == 2 ? 2 : 1;
                    terms.push_back({pool[size_t(a)], pool[size_t(b)], with_c ? pool[size_t(c)] : nullptr, scale});
                    want[size_t(k)] += long(scale) * values[size_t(a)] * (values[size_t(b)] + (with_c ? values[size_t(c)] : 0));
                }
            std::vector<double*> outs;
            for (int k = 0; k < sums; ++k) outs.push_back(product_forms::device_doubles(length));
            engine_sums_of_products(outs.data(), terms.data(), per_sum, sums, 0);
            for (int k = 0; k < sums; ++k) {
                const mpz_class got = weighted_value(outs[size_t(k)]);
                EXPECT_TRUE(got == mod(want[size_t(k)], N)) << "sum " << k << "\n got " << hex(got) << "\n want "
                                                            << hex(mod(want[size_t(k)], N));
            }
            EXPECT_LT(engine_read_error(), 0.40f);
            // The pool is shared by all the sums, so it is freed once here and not through the
            // term list, which names its buffers repeatedly.
            for (double* b : pool) DEVICE_CHECK(device_free(b));
            for (double* b : outs) DEVICE_CHECK(device_free(b));
            engine_close();
        });
}

// ∏_K x^(Σr + D(K² + d²)/2) · ∏_r (V_KD − V_r) mod N for K = K0 … K0 + count − 1.
mpz_class expected_accumulator(const mpz_class& x, int p, int D, int K0, int count)
{
    const mpz_class N = mersenne(p);
    mpz_class inverse;
    // V needs x^−1, and mpz_invert returns 0 when there is none. An EXPECT, since gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    EXPECT_NE(mpz_invert(inverse.get_mpz_t(), x.get_mpz_t(), N.get_mpz_t()), 0) << "x is no unit";
    const auto power = [&](const mpz_class& base, const mpz_class& E) { return power_mod(base, E, p); };
    const auto V = [&](long j) { return mod(power(x, j) + power(inverse, j), N); };
    const std::vector<int> steps = poly_baby_steps(D);
    const long d = long(steps.size());
    long step_sum = 0;
    std::vector<mpz_class> baby;
    for (int r : steps) {
        step_sum += r;
        baby.push_back(V(r));
    }
    mpz_class acc = 1;
    for (long K = K0; K < K0 + count; ++K) {
        const mpz_class VK = V(K * D);
        for (const mpz_class& Vr : baby) acc = mod(acc * (VK - Vr), N);
        // D is even in each case, so D / 2 is exact: for D = 6, d = 1, K = 2 the part beside the
        // step sum is 3 · (4 + 1) = 15. As x is a unit this power does not change which factors
        // acc shares with N, but the residues are compared exactly, so it has to be included.
        acc = mod(acc * power(x, step_sum + mpz_class(D / 2) * (K * K + d * d)), N);
    }
    return acc;
}

// D (d baby steps), m values a block, the first K (below d the window reaches
// w_j at j < 0), blocks.
struct eval_case {
    int D;
    int m;
    int K;
    int blocks;
};

// The window's lowest index is K − d: −1 for the first case, −2 for the second, −1 for the last.
const eval_case eval_cases[] = {
    {6, 3, 0, 2},    // d = 1, from K = 0: the window starts at w_−1
    {30, 4, 2, 2},   // d = 4, K < d
    {42, 5, 9, 2},   // d = 6
    {60, 1, 20, 3},  // d = 8, one value a block
    {210, 6, 31, 1}, // d = 24
    {30, 43, 3, 2},  // d = 4, wide blocks: 2d + m = 51, the correlation's transform 54 long
};

TEST(PolyEval, AccumulatorAgainstGmp)
{
    omp_set_num_threads(1);
    const int p = exponents[0];
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    const mpz_class N = mersenne(p);
    const mpz_class bases[] = {2, 3, N - 1, random.get_z_range(N)};
    // Moves on by one a case, so the six cases take 2, 3, N − 1, the random base, 2 and 3. N − 1
    // is −1, where each V_j is 2 or −2.
    size_t which = 0;
    for (const eval_case& c : eval_cases) {
        const mpz_class& x = bases[which++ % std::size(bases)];
        SCOPED_TRACE("D=" + std::to_string(c.D) + " m=" + std::to_string(c.m) + " K=" + std::to_string(c.K) +
                     " x=" + hex(x));
        // Computed once and shared by both ways of summing and all paths. The first case
        // multiplies 2 · 3 values, K = 0 … 5.
        const mpz_class want = expected_accumulator(x, p, c.D, c.K, c.blocks * c.m);
        // The sums correlated over the residue index, and product by product as the GPU takes them.
        for (const bool sum_directly : {false, true}) {
            for_each_squaring_path(length, [&] {
                SCOPED_TRACE(sum_directly ? "summed directly" : "correlated");
                open_engine(p);
                const double* base = load_base(x);
                double* acc = product_forms::device_doubles(length);
                // Starting from 1 leaves the product of the blocks alone in acc, which is what
                // expected_accumulator returns.
                load_residue_into(acc, 1);
                float err = 0;
                poly_state s;
                ASSERT_TRUE(poly_start(s, base, {c.D, c.m, poly_baby_steps(c.D), sum_directly}, c.K, &err));
                // Shows that the flag really selected the way of summing; otherwise both rounds
                // could run the same code and still agree with GMP.
                EXPECT_EQ(s.correlation.bins == nullptr, sum_directly);
                for (int b = 0; b < c.blocks; ++b) ASSERT_TRUE(poly_block(s, acc, nullptr, &err));
                // The state carries the position from block to block, m further each time: three
                // blocks of one value from K = 20 end at 23.
                EXPECT_EQ(s.K, c.K + c.blocks * c.m);
                const mpz_class got = weighted_value(acc);
                EXPECT_TRUE(got == want) << "got " << hex(got) << "\nwant " << hex(want);
                EXPECT_LT(err, 0.40f);
                // The state and the accumulator are given back before the engine they were made
                // under closes.
                poly_release(s);
                DEVICE_CHECK(device_free(acc));
                engine_close();
            });
        }
    }
}

}  // namespace
