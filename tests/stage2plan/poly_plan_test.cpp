// The polynomial stage 2's plan: every prime of (B1, B2] lies in a value it computes,
// it stays within its buffers and round-off headroom, and stored fields that no plan
// writes are refused.
#include "stage2/poly_plan.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "common/checkpoint_record.h"
#include "engine/correlation.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"
#include "stage2/poly_eval.h"

namespace {

int largest_prime_factor(int v)
{
    int largest = 1;
    for (int f = 2; f <= v; ++f)
        while (v % f == 0) {
            largest = f;
            v /= f;
        }
    return largest;
}

struct plan_case {
    int b1, b2, buffers;
    float product_error;
};

const plan_case plan_cases[] = {
    {50, 847, 1000, 0},          // the whole-run factor's bounds
    {13, 200, 1000, 0},          // B1 below 17: D may only have the primes up to 13
    {20000, 2000000, 200, 0},    // few buffers: d stays small
    {20000, 2000000, 5000, 0},   // many
    {1000000, 100000000, 900, 0.02f},
    // One product's error allows sums of 11 terms, with a correlation's extra
    // round-off (correlation_error_growth, 1.5 on the CPU): d ≤ 5.
    {20000, 2000000, 5000, 0.06f},
};

TEST(PolyPlan, CoversTheRangeWithinBuffersAndHeadroom)
{
    for (const plan_case& c : plan_cases) {
        SCOPED_TRACE("B1=" + std::to_string(c.b1) + " B2=" + std::to_string(c.b2) + " buffers " +
                     std::to_string(c.buffers));
        const poly_plan plan = choose_poly_plan(c.b1, c.b2, c.buffers, c.product_error);
        ASSERT_GT(plan.D, 0);
        EXPECT_EQ(plan.d, int(poly_baby_steps(plan.D).size()));
        EXPECT_LE(largest_prime_factor(plan.D), c.b1);
        EXPECT_LE(poly_plan_buffers(plan.d, plan.m), c.buffers);
        if (c.product_error > 0) {
            EXPECT_LE(c.product_error * std::sqrt(2.0 * plan.d + 1) * correlation_error_growth(), 0.30);
        }
        EXPECT_EQ((plan.end_K - plan.first_K) % plan.m, 0);
        EXPECT_GE(plan.covered_b2, c.b2);
        // Every prime of (B1, B2] not dividing D is KD ± r, r a baby step, for one computed K.
        const std::vector<int> steps = poly_baby_steps(plan.D);
        for (mpz_class q = c.b1 + 1; q <= c.b2; mpz_nextprime(q.get_mpz_t(), q.get_mpz_t())) {
            const long v = q.get_si();
            if (!mpz_probab_prime_p(q.get_mpz_t(), 25) || plan.D % v == 0) continue;
            const long K = (v + plan.D / 2) / plan.D;
            const long r = std::labs(v - K * plan.D);
            ASSERT_TRUE(K >= plan.first_K && K < plan.end_K) << v << " needs K = " << K;
            ASSERT_TRUE(std::binary_search(steps.begin(), steps.end(), int(r))) << v << " leaves r = " << r;
            if (c.b2 > 10000000) break;  // the large range: its first primes only
        }
    }
}

TEST(PolyPlan, NoPlanInTooFewBuffers)
{
    // The smallest D, 30 (d = 4), in blocks of one value.
    const int least = poly_plan_buffers(4, 1);
    EXPECT_EQ(choose_poly_plan(50, 847, least - 1, 0).D, 0);
    EXPECT_EQ(choose_poly_plan(50, 847, least, 0).D, 30);
    // Sums of 2d + 1 products beyond the headroom everywhere.
    EXPECT_EQ(choose_poly_plan(50, 847, 1000, 0.2f).D, 0);
}

// A trailer as a fresh polynomial stage 2 stores it, then one field changed per row.
TEST(PolyPlan, StoredFieldsOfNoPlanAreRefused)
{
    checkpoint_trailer fresh = {};
    fresh.b1 = 20000;
    fresh.b2 = 2000000;
    fresh.d = 462;
    fresh.e = 0;
    fresh.nrp = 16;
    poly_plan plan{};
    plan.D = 462;
    plan.m = 16;
    poly_plan_range(plan, 20000, 2000000);
    fresh.resume_row = plan.first_K;
    char reason[200];
    ASSERT_TRUE(stored_poly_fields_usable(fresh, reason, sizeof reason)) << reason;

    struct damage {
        int checkpoint_trailer::*field;
        int value;
    };
    const damage damages[] = {
        {&checkpoint_trailer::b2, 20000},                     // B2 not above B1
        {&checkpoint_trailer::b1, 0},
        {&checkpoint_trailer::d, 464},                        // no candidate D
        {&checkpoint_trailer::d, 0},
        {&checkpoint_trailer::nrp, 0},                        // m below 1
        {&checkpoint_trailer::resume_row, plan.first_K + 3},  // no block start
        {&checkpoint_trailer::resume_row, plan.end_K + 16},   // past the end
        {&checkpoint_trailer::resume_row, plan.first_K - 16},
        {&checkpoint_trailer::pass_start, 1},                 // a pairing position
        {&checkpoint_trailer::pair_index, 5},
        {&checkpoint_trailer::main_transforms, -1},           // a negative counter
    };
    for (const damage& d : damages) {
        checkpoint_trailer trailer = fresh;
        trailer.*d.field = d.value;
        EXPECT_FALSE(stored_poly_fields_usable(trailer, reason, sizeof reason)) << "value " << d.value;
    }
    // The end of the last block is where a finished stage 2 stops.
    fresh.resume_row = plan.end_K;
    EXPECT_TRUE(stored_poly_fields_usable(fresh, reason, sizeof reason)) << reason;
}

// The length a stage 2 runs at: a longer one where its sums' headroom lets a wider
// plan cover more per product than the ratio of the lengths costs, else the length in
// force; never one whose estimated round-off the plan's sums exceed.
TEST(PolyPlan, ALongerLengthIsTakenWhereWiderSumsPayForIt)
{
    g_fft_count = read_fft_lengths();
    struct length_case {
        int p, n, b1, b2, buffers;
        float error;
        bool may_lengthen, longer;
    };
    const length_case cases[] = {
        // 5760K after stage 1 (err 0.10 measured there), 20 GB of 46 MB buffers: D = 210
        // fits here, D = 840 a few lengths up.
        {103914803, 5760 * 1024, 20000, 2000000, 416, 0.1016f, true, true},
        {103914803, 5760 * 1024, 20000, 2000000, 416, 0.03f, true, true},
        {103914803, 5760 * 1024, 20000, 2000000, 416, 0.03f, false, false},  // a length given holds
        {103914803, 5760 * 1024, 20000, 2000000, 416, 0.002f, true, false},    // the widest plan fits here
        {19500017, 1024 * 1024, 20000, 2000000, 2400, 0.09f, true, true},
        {19500017, 1024 * 1024, 20000, 2000000, 40, 0.02f, true, false},  // few buffers: only narrow plans, which fit
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " n=" + std::to_string(c.n) + " buffers " +
                     std::to_string(c.buffers) + " err " + std::to_string(c.error));
        const poly_length_choice chosen =
            choose_poly_length(c.p, c.n, c.b1, c.b2, c.buffers, c.error, c.may_lengthen);
        ASSERT_GT(chosen.plan.D, 0);
        EXPECT_EQ(chosen.n != c.n, c.longer) << "runs at " << chosen.n / 1024 << "K, D = " << chosen.plan.D;
        EXPECT_TRUE(chosen.n <= c.n / 3 * 4 || chosen.n == next_longer_fft_length(c.n));
        EXPECT_TRUE(fft_length_fits_exponent(c.p, chosen.n));
        EXPECT_LE(poly_plan_buffers(chosen.plan.d, chosen.plan.m), buffers_at(c.buffers, c.n, chosen.n));
        EXPECT_TRUE(poly_sums_fit(product_error_at(c.error, c.p, c.n, chosen.n), chosen.plan.d));
        const poly_plan here = choose_poly_plan(c.b1, c.b2, c.buffers, c.error);
        if (here.D != 0) {
            EXPECT_LE(chosen.cost, here.cost);
        }
        if (c.longer) {
            EXPECT_GT(chosen.plan.D, here.D);
            // Narrower digits there: less round-off a product.
            EXPECT_LT(product_error_at(c.error, c.p, c.n, chosen.n), c.error);
        }
    }
}

}  // namespace
