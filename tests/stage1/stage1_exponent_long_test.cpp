// The stage 1 exponent at the largest B1 taken, against GMP's primorials.
#include <gmp.h>
#include <gtest/gtest.h>

#include "common/assignment.h"
#include "reference_exponent.h"
#include "stage1/stage1_exponent.h"

namespace {

TEST(Stage1ExponentLong, LargestBoundMatchesPrimorials)
{
    mpz_t expected, got;
    mpz_inits(expected, got, nullptr);
    const int p = 103914731;
    primorial_reference_exponent(expected, max_b1, p);
    int length = 0;
    uint32_t* words = make_stage1_exponent(max_b1, p, &length);
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(length, int(mpz_sizeinbase(expected, 2)));
    mpz_import(got, (length + 31) / 32, -1, sizeof(uint32_t), 0, 0, words);
    EXPECT_EQ(mpz_cmp(got, expected), 0);
    EXPECT_TRUE((words[(length - 1) / 32] >> ((length - 1) % 32)) & 1);
    delete[] words;
    mpz_clears(expected, got, nullptr);
}

}  // namespace
