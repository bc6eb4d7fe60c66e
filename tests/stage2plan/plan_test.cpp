#include "stage2/plan.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>

#include "common/assignment.h"

namespace {

// Table values of the cost model: set-up by e, warm-up steps by (k - 1)/2.
const int table_cost[6] = {10, 38, 102, 196, 346, 534};
const int warmup[12] = {0, 2, 8, 18, 32, 50, 72, 96, 120, 144, 168, 192};

int chain_length(const mpz_t v)
{
    return int(mpz_sizeinbase(v, 2)) - 2 + int(mpz_popcount(v));
}

// Transforms of a table set-up from the exact exponents: the power s^e, and the
// backward differences of t^e with step 2 at k, each taken as the binomial sum
// sum_i (-1)^i C(j, i) (k - 2i)^e.
int reference_init_cost(int k, int s, int e)
{
    mpz_t v, term, binomial;
    mpz_inits(v, term, binomial, nullptr);
    mpz_ui_pow_ui(v, s, e);
    int acc = chain_length(v);
    int result;
    if (k < 2 * e) {
        result = table_cost[e / 2 - 1] + warmup[(k - 1) / 2] + 2 * acc + 1;
    } else {
        for (int j = 0; j <= e; j++) {
            mpz_set_ui(v, 0);
            for (int i = 0; i <= j; i++) {
                mpz_ui_pow_ui(term, k - 2 * i, e);
                mpz_bin_uiui(binomial, j, i);
                mpz_mul(term, term, binomial);
                if (i % 2) mpz_sub(v, v, term);
                else mpz_add(v, v, term);
            }
            acc += chain_length(v);
        }
        result = 2 * acc + 2 * e + 3;
    }
    mpz_clears(v, term, binomial, nullptr);
    return result;
}

TEST(InitCost, MatchesTheExactExponents)
{
    const int cases[][3] = {
        {5, 1, 2}, {1, 2310, 12}, {3, 30, 4}, {25, 1, 12}, {23, 1, 12}, {1001, 9240, 6},
        {99999, 1, 10}, {4329, 2310, 8}, {2147483647, 1, 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(init_cost(c[0], c[1], c[2]), reference_init_cost(c[0], c[1], c[2]))
            << "k " << c[0] << " s " << c[1] << " e " << c[2];
}

TEST(ApproxInitCost, TableAndFit)
{
    const int cases[][4] = {
        // k, s, e, transforms
        {1, 1, 2, 10},       // warm-up from 1: table value alone
        {23, 1, 12, 726},    // 192 + 534, the last warm-up entry
        {7, 1, 8, 214},      // 18 + 196
        {1, 2310, 2, 77},    // floor(6 log2 2310) = 67, plus 10
        {5, 1, 2, 31},       // k >= 2e: floor(9.108 log2 5 + 10.7)
        {1001, 1, 2, 101},
    };
    for (const auto& c : cases)
        EXPECT_EQ(approx_init_cost(c[0], c[1], c[2]), c[3]) << "k " << c[0] << " s " << c[1] << " e " << c[2];
}

TEST(PassInitCost, FromTheFirstRelativePrimeOfThePass)
{
    const uint8_t gaps30[8] = {1, 3, 2, 1, 2, 1, 2, 3};   // r = 1 7 11 13 17 19 23 29
    EXPECT_EQ(pass_init_cost(8, 0, 2, gaps30), 10 + 1 - 2 + (29 - 1) * 2);
    EXPECT_EQ(pass_init_cost(1, 0, 12, gaps30), 534 + 1 - 72);
    EXPECT_EQ(pass_init_cost(3, 2, 2, gaps30), reference_init_cost(11, 1, 2) + (17 - 11) * 2);
    EXPECT_EQ(pass_init_cost(2, 6, 6, gaps30), reference_init_cost(23, 1, 6) + (29 - 23) * 6);
}

TEST(Stage2Rows, LowBoundAndRowRange)
{
    const int cases[][4] = {
        // B1, B2, next prime, low
        {1000, 10000000, 13, 53001},              // 689 B1 < B2: 53 B1 + 1
        {100, 1000000, 11, 5301},
        {5000000, 200000000, 13, 15384616},       // 13 B1 < B2 <= 689 B1: B2/13 + 1
        {40000000, 2000000000, 13, 153846154},    // 689 B1 wraps in 32 bits
        {50000, 400000, 13, 50001},               // 13 B1 >= B2: B1 + 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(stage2_low_bound(c[0], c[1], c[2]), c[3]) << "B1 " << c[0] << " B2 " << c[1];

    EXPECT_EQ(stage2_first_m(53001, 2310), 23);   // (26500 - 1)/2310 = 11
    EXPECT_EQ(stage2_m_limit(10000000, 2310), 4330);
    EXPECT_EQ(stage2_m_limit(2147483647, 30), 2 * 35791395);   // B2 + 1 must not wrap
}

TEST(RelativePrimeCounts, EstimateBySizeCountByDivisibility)
{
    const int cases[][3] = {
        // d, rp_est, rel_prime_count
        {30, 8, 8}, {210, 48, 48}, {2310, 480, 480}, {9240, 1920, 1920},
        {240, 48, 64},      // base 3 5 7 by size, 3 5 by divisibility
        {2520, 480, 576},   // base 3 5 7 11 by size, 3 5 7 by divisibility
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rp_estimate(c[0]), c[1]) << "d " << c[0];
        EXPECT_EQ(rel_prime_count(c[0]), c[2]) << "d " << c[0];
    }
}

struct plan_case {
    int b1, b2, d2, e2, budget;
    int d, e, nrp;
};

TEST(ChooseStage2Plan, PicksTheCheapestCandidate)
{
    const plan_case cases[] = {
        {500000, 10000000, 2310, 12, 20, 2310, 12, 7},   // one candidate: f0 = 7, 69 passes
        {500000, 10000000, 0, 0, 4, 2310, 2, 1},         // only e = 2 fits in 4 buffers
        {500000, 10000000, 0, 0, 100, 2310, 6, 80},      // f0 = 93, 6 passes of 80
        {600000, 200000000, 0, 0, 300, 9240, 12, 275},
    };
    for (const plan_case& c : cases) {
        stage2_plan plan = choose_stage2_plan(c.b1, c.b2, c.d2, c.e2, c.budget);
        SCOPED_TRACE(testing::Message() << "B1 " << c.b1 << " B2 " << c.b2 << " budget " << c.budget);
        EXPECT_EQ(plan.b1, c.b1);
        EXPECT_EQ(plan.b2, c.b2);
        EXPECT_EQ(plan.d, c.d);
        EXPECT_EQ(plan.e, c.e);
        EXPECT_EQ(plan.nrp, c.nrp);
    }
}

// No candidate: a plan with d = 0, and one line that says why; the caller ends only the
// exponent.
TEST(ChooseStage2Plan, NoPlanWhenNothingBeatsTheInitialCost)
{
    const plan_case cases[] = {
        {600000, 250000000, 0, 0, 300},
        {1000, 100000, 0, 12, 13},          // e = 12 needs 13 table buffers: nothing fits in 13
        {81119, 2000000000, 0, 0, 2000},    // B2 = 2e9 with a small B1
        {1000, 100000, max_d2 + 30, 0, 100},
    };
    for (const plan_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "B1 " << c.b1 << " B2 " << c.b2 << " d2 " << c.d2 << " e2 " << c.e2);
        const stage2_plan plan = choose_stage2_plan(c.b1, c.b2, c.d2, c.e2, c.budget);
        EXPECT_EQ(plan.d, 0);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(stage2_plan_found(plan, c.d2, c.e2, c.budget));
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line.rfind("No stage 2 plan fits B1 = " + std::to_string(c.b1) + ", B2 = " + std::to_string(c.b2) +
                                 " with " + std::to_string(c.budget) + " buffers",
                             0),
                  0u)
            << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stage2_plan_found(choose_stage2_plan(500000, 10000000, 0, 0, 100), 0, 0, 100));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A budget beyond what any pass can fill gives the plan of the largest budget that can
// be filled, at any size up to the largest int (2^31 - 1 used to overflow the pass count).
TEST(ChooseStage2Plan, BudgetsBeyondOnePassGiveTheSamePlan)
{
    for (int budget : {1933, 100000, max_nrp2, 2147483647}) {
        SCOPED_TRACE(budget);
        const stage2_plan plan = choose_stage2_plan(500000, 10000000, 0, 0, budget);
        const stage2_plan one_pass = choose_stage2_plan(500000, 10000000, 0, 0, 1920 + 13);
        EXPECT_EQ(plan.d, one_pass.d);
        EXPECT_EQ(plan.e, one_pass.e);
        EXPECT_EQ(plan.nrp, one_pass.nrp);
        EXPECT_LE(plan.nrp, rp_estimate(plan.d));
    }
}

// The limits the readers enforce come from the cost model: above max_b2 no plan exists
// for any B1 up to max_b1 (the cheapest case: fewest primes in (B1, B2]) with any d2 or e
// and the largest budget; above max_d2 none exists at all.
TEST(ChooseStage2Plan, LimitsOfTheReadersLeaveNoPlannableInputOut)
{
    int plannable_above_limit = 0;
    for (int d2 = 0; d2 <= 300000; d2 += 30)
        plannable_above_limit += choose_stage2_plan(max_b1, max_b2 + 1, d2, 0, 2147483647).d != 0;
    EXPECT_EQ(plannable_above_limit, 0);
    // Just below the limit some plan still fits at B1 = 10^9, where the limit was derived: it
    // is not far above the model's reach. (A lower max_b1 only lowers what can be planned.)
    EXPECT_NE(choose_stage2_plan(1000000000, max_b2 - 20000000, 4590, 0, 2147483647).d, 0);
    for (int d2 : {max_d2 + 30, max_d2 + 2310, 2147483640})
        EXPECT_EQ(choose_stage2_plan(max_b2 - 1, max_b2, d2, 2, 2147483647).d, 0) << d2;
}

}  // namespace
