// The squaring step against GMP: x² and 3·x² modulo 2^p − 1 over lengths and
// block sizes, long runs of steps, and agreement between configurations.
#include <gtest/gtest.h>

#include "engine/engine.h"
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
// e those steps spell, read only at the end.
TEST(SquareStep, ThousandStepsMatchPower)
{
    const engine_case c = {65537, 4096, 64, 32, 16};
    engine_open(c);
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    const mpz_class m = mersenne(c.p);
    const mpz_class x = random.get_z_range(m);
    load_residue(x);
    mpz_class expected = x;
    float max_err = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool times3 = i % 7 == 3;
        const bool last = i == 999;
        engine_square_step(c.n, i, &max_err, last, times3, last);
        expected = expected * expected % m;
        if (times3) expected = 3 * expected % m;
    }
    const mpz_class result = read_residue();
    EXPECT_TRUE(result == expected) << "x=" << hex(x) << "\n got " << hex(result) << "\n want " << hex(expected);
    EXPECT_LT(max_err, 0.3f);
    engine_close();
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

}  // namespace
