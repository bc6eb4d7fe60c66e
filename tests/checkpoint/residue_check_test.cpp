#include <gmp.h>
#include <gtest/gtest.h>

#include <vector>

#include "checkpoint/checkpoint.h"
#include "checkpoint/residue_check.h"
#include "stage1/stage1_exponent.h"

namespace {

// 3^e mod 2^p - 1 as residue words, from GMP.
std::vector<uint32_t> power_of_three(const mpz_t e, int p)
{
    mpz_t m, r;
    mpz_init(m);
    mpz_init(r);
    mpz_setbit(m, p);
    mpz_sub_ui(m, m, 1);
    mpz_set_ui(r, 3);
    mpz_powm(r, r, e, m);
    std::vector<uint32_t> words(residue_word_count(p), 0);
    mpz_export(words.data(), nullptr, -1, sizeof(uint32_t), 0, 0, r);
    mpz_clear(m);
    mpz_clear(r);
    return words;
}

// Every prefix of E, as stage 1 leaves it after each iteration, has the symbol the check expects.
TEST(ResidueCheck, PrefixesOfTheStage1ExponentHaveTheExpectedSymbol)
{
    const int cases[][2] = {{4253, 30}, {12497, 8}, {81119, 50}};
    for (const auto& c : cases) {
        const int p = c[0], b1 = c[1];
        int length = 0;
        uint32_t* bits = make_stage1_exponent(b1, p, &length);
        mpz_t prefix;
        mpz_init(prefix);
        for (int done = 0; done <= length; ++done) {
            if (done > 0) {
                mpz_mul_2exp(prefix, prefix, 1);
                const int bit = length - done;
                if ((bits[bit / 32] >> (bit % 32)) & 1) mpz_add_ui(prefix, prefix, 1);
            }
            std::vector<uint32_t> residue = power_of_three(prefix, p);
            ASSERT_EQ(residue_jacobi_symbol(residue.data(), p), expected_stage1_symbol(bits, length, done))
                << "p=" << p << " B1=" << b1 << " after " << done << " of " << length;
        }
        // The whole exponent is even: a finished stage 1 residue has symbol +1.
        EXPECT_EQ(expected_stage1_symbol(bits, length, length), 1);
        mpz_clear(prefix);
        delete[] bits;
    }
}

// A flipped residue bit multiplies the residue by 1 +- 2^k / r: the symbol changes about half the time.
TEST(ResidueCheck, FlippedBitsChangeTheSymbolAboutHalfTheTime)
{
    const int p = 12497;
    mpz_t e;
    mpz_init_set_ui(e, 123456789);
    std::vector<uint32_t> residue = power_of_three(e, p);
    const int good = residue_jacobi_symbol(residue.data(), p);
    int caught = 0, flips = 0;
    for (int bit = 5; bit < p; bit += 97, ++flips) {
        residue[bit / 32] ^= 1u << (bit % 32);
        if (residue_jacobi_symbol(residue.data(), p) != good) ++caught;
        residue[bit / 32] ^= 1u << (bit % 32);
    }
    EXPECT_GT(caught, flips / 4);
    EXPECT_LT(caught, flips * 3 / 4);
    mpz_clear(e);
}

}  // namespace
