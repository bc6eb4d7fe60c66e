// The squaring step against GMP: x² and 3·x² modulo 2^p − 1 over lengths and
// block sizes, long runs of steps, and agreement between configurations and
// between the CPU backend's own squaring and the shared kernels.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/cpu_square_cases.h"
#include "tests/engine/engine_test_support.h"

namespace {

// One case per shape that matters: tiny blocks, a single norm1 block (n = 2T),
// T = 1024, norm2 with idle threads, and a length near its exponent limit.
const engine_case squaring_cases[] = {
    {107, 8, 2, 2, 2},
    {4253, 256, 16, 16, 16},
    {4253, 256, 128, 64, 1},      // one norm1 block
    {4253, 256, 64, 16, 4},       // norm2 grid of 1 block of 4 threads, 2 blocks to serve
    {86243, 4096, 1024, 256, 2},  // T = 1024: all 1025 carry slots
    {216091, 16384, 256, 128, 128},
    {1257787, 65536, 512, 64, 32},
};

void expect_square_step(const engine_case& c, int randoms)
{
    SCOPED_TRACE(describe(c));
    for_each_squaring_path(c.n, [&] {
        engine_open(c);
        gmp_randclass random(gmp_randinit_default);
        random.seed(test_seed());
        for (const bool times3 : {false, true}) {
            for (const mpz_class& x : test_residues(c.p, randoms, random)) {
                load_residue(x);
                float max_err = 0;
                const float e = engine_square_step(c.n, 1000, &max_err, true, times3, true);
                const mpz_class expected = mod_mersenne((times3 ? 3 : 1) * x * x, c.p);
                const mpz_class result = read_residue();
                ASSERT_TRUE(result == expected) << "times3=" << times3 << " error=" << e << " x=" << hex(x)
                                                << "\n got " << hex(result) << "\n want " << hex(expected);
                EXPECT_LT(e, 0.3f) << "x=" << hex(x);
            }
        }
        engine_close();
    });
}

// Many steps of short lengths run on one thread: the results do not depend on it, and
// on a loaded machine teams of threads wait on each other far longer than the steps
// take. Returns the thread count to restore.
int one_thread()
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    return before;
}

TEST(SquareStep, ExactAgainstGmp)
{
    for (const engine_case& c : squaring_cases) expect_square_step(c, 4);
}

// A length of one million doubles with an exponent near its limit still rounds
// well inside the 0.4 the stage driver tolerates.
TEST(SquareStep, ExactAtOneMillionNearTheLimit)
{
    expect_square_step({19999999, 1048576, 256, 128, 128}, 2);
}

// 1000 steps with the factor 3 on some of them give x^e mod M for the exponent
// e those steps spell, read only at the end; at 48K (3·2^14) on both paths.
TEST(SquareStep, ThousandStepsMatchPower)
{
    const int threads_before = one_thread();
    const engine_case cases[] = {{65537, 4096, 64, 32, 16}, {860143, 49152, 256, 128, 128}};
    for (const engine_case& c : cases) {
        SCOPED_TRACE(describe(c));
        gmp_randclass random(gmp_randinit_default);
        random.seed(test_seed());
        const mpz_class x = random.get_z_range(mersenne(c.p));
        mpz_class expected = x;
        for (int i = 0; i < 1000; ++i) expected = mod_mersenne(expected * expected * (i % 7 == 3 ? 3 : 1), c.p);
        for_each_squaring_path(c.n, [&] {
            engine_open(c);
            load_residue(x);
            float max_err = 0;
            for (int i = 0; i < 1000; ++i) {
                const bool last = i == 999;
                engine_square_step(c.n, i, &max_err, last, i % 7 == 3, last);
            }
            const mpz_class result = read_residue();
            EXPECT_TRUE(result == expected)
                << "x=" << hex(x) << "\n got " << hex(result) << "\n want " << hex(expected);
            EXPECT_LT(max_err, 0.3f);
            engine_close();
        });
    }
    omp_set_num_threads(threads_before);
}

// The same residue squared at other block sizes and other lengths gives the same value.
TEST(SquareStep, SameResultAcrossLengthsAndBlockSizes)
{
    const int p = 19937;
    const engine_case cases[] = {
        {p, 1024, 32, 32, 32}, {p, 1024, 512, 256, 1}, {p, 2048, 128, 64, 8}, {p, 4096, 1024, 1024, 128}};
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed() + 1);
    const mpz_class x = random.get_z_range(mersenne(p));
    mpz_class first;
    for (const engine_case& c : cases) {
        SCOPED_TRACE(describe(c));
        engine_open(c);
        load_residue(x);
        float max_err = 0;
        engine_square_step(c.n, 500, &max_err, false, true, true);
        engine_square_step(c.n, 501, &max_err, false, false, true);
        const mpz_class result = read_residue();
        if (&c == cases) first = result;
        EXPECT_TRUE(result == first) << "x=" << hex(x) << "\n got " << hex(result) << "\n first " << hex(first);
        engine_close();
    }
    const mpz_class m = mersenne(p);
    const mpz_class expected = 9 * x * x % m * x * x % m;
    EXPECT_TRUE(first == expected) << "x=" << hex(x) << "\n got " << hex(first) << "\n want " << hex(expected);
}

// The CPU squaring and the shared kernels, 60 steps each from the same residue at
// the narrowest and the widest digits of lengths outside the default table (which a
// per-device table may hold) and of 32K, end on the same residue, the one GMP gives.
// (Not always on the same digits: where a digit lands on half its range, one path
// may keep it and the other carry it into the next digit.)
TEST(SquareStep, BothPathsEndOnTheSameResidue)
{
    const int threads_before = one_thread();
    for (const int k : {32, 42, 60, 98}) {
        const int n = k * 1024;
        for (const int p : {int(std::ceil(0.8 * n * std::log(double(n)))), top_of_range(n)}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " p=" + std::to_string(p));
            gmp_randclass random(gmp_randinit_default);
            random.seed(test_seed() + p);
            const mpz_class x = random.get_z_range(mersenne(p));
            mpz_class expected = x;
            for (int i = 0; i < 60; ++i) expected = mod_mersenne(expected * expected * (i % 3 == 1 ? 3 : 1), p);
            std::vector<mpz_class> results;
            for_each_squaring_path(n, [&] {
                engine_open({p, n, 256, 128, 128});
                load_residue(x);
                float max_err = 0;
                for (int i = 0; i < 60; ++i) engine_square_step(n, i, &max_err, false, i % 3 == 1, i == 59);
                results.push_back(read_residue());
                EXPECT_TRUE(results.back() == expected) << "got " << hex(results.back()) << "\nwant " << hex(expected);
                engine_close();
            });
            ASSERT_EQ(results.size(), 2u);
            EXPECT_TRUE(results[0] == results[1]);
        }
    }
    omp_set_num_threads(threads_before);
}

}  // namespace
