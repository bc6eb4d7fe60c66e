#include <gtest/gtest.h>

#include <gmp.h>
#include <vector>

#include "driver/selftest.h"

namespace {

TEST(selftest_table, estimates_add_up_to_the_help_text_durations)
{
    EXPECT_EQ(selftest_eta(1), 16);
    EXPECT_EQ(selftest_eta(2), 1042);
    ASSERT_EQ(selftest_case_count, 7);
    for (int c = 0; c < selftest_case_count; ++c)
        EXPECT_EQ(selftest_cases[c].level, c < 5 ? 1 : 2) << "case " << c + 1;
}

std::vector<unsigned> primes_up_to(unsigned limit)
{
    std::vector<bool> composite(limit + 1, false);
    std::vector<unsigned> primes;
    for (unsigned q = 2; q <= limit; ++q) {
        if (composite[q])
            continue;
        primes.push_back(q);
        for (unsigned long m = (unsigned long)q * q; m <= limit; m += q)
            composite[m] = true;
    }
    return primes;
}

// x = 3^E mod f with E = 2p times the largest power of every prime up to b1.
void stage1_residue(mpz_t x, const mpz_t f, unsigned p, unsigned b1)
{
    mpz_set_ui(x, 3);
    mpz_powm_ui(x, x, 2 * p, f);
    for (unsigned q : primes_up_to(b1)) {
        unsigned long e = q;
        while (e * q <= b1)
            e *= q;
        mpz_powm_ui(x, x, e, f);
    }
}

// The stage in which P-1 with these bounds finds f (one prime of stage 2 at most), 0 for none.
int finding_stage(const mpz_t f, unsigned p, unsigned b1, unsigned b2)
{
    mpz_t x, y;
    mpz_inits(x, y, nullptr);
    stage1_residue(x, f, p, b1);
    int stage = mpz_cmp_ui(x, 1) == 0 ? 1 : 0;
    for (unsigned q : primes_up_to(b2)) {
        if (stage != 0 || q <= b1)
            continue;
        mpz_powm_ui(y, x, q, f);
        if (mpz_cmp_ui(y, 1) == 0)
            stage = 2;
    }
    mpz_clears(x, y, nullptr);
    return stage;
}

// Each expected value divides 2^p - 1, is found in the stage the table says, and where a
// case exercises a bound, is missed when that bound is one lower.
TEST(selftest_table, every_case_is_a_known_factor_found_where_intended)
{
    const struct {
        int stage;
        bool needs_b1, needs_b2;
    } intent[] = {
        {1, false, false}, {1, false, false}, {2, false, false}, {2, true, false},
        {1, false, false}, {2, true, true},   {2, true, true},
    };
    for (int k = 0; k < selftest_case_count; ++k) {
        const selftest_case& c = selftest_cases[k];
        mpz_t f, r;
        mpz_inits(f, r, nullptr);
        mpz_import(f, 1, 1, sizeof c.expected, 0, 0, &c.expected);
        mpz_set_ui(r, 2);
        mpz_powm_ui(r, r, c.exponent, f);
        EXPECT_EQ(mpz_cmp_ui(r, 1), 0) << "case " << k + 1 << ": does not divide 2^p - 1";
        EXPECT_EQ(c.kind, selftest_bounds);
        const unsigned p = c.exponent, b1 = c.b1, b2 = c.b2;
        EXPECT_EQ(finding_stage(f, p, b1, b2), intent[k].stage) << "case " << k + 1;
        if (intent[k].needs_b1)
            EXPECT_EQ(finding_stage(f, p, b1 - 1, b2), 0) << "case " << k + 1;
        if (intent[k].needs_b2)
            EXPECT_EQ(finding_stage(f, p, b1, b2 - 1), 0) << "case " << k + 1;
        mpz_clears(f, r, nullptr);
    }
}

} // namespace
