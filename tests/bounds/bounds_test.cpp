#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "bounds/bounds.h"
#include "common/assignment.h"
#include "common/run_settings.h"

namespace {

TEST(DickmanRho, PublishedValues)
{
    build_rho_table();
    const struct {
        double u;
        double rho;
    } cases[] = {
        {0.5, 1}, {1, 1}, {2, 1 - std::log(2.0)}, {3, 0.0486083882911}, {4, 0.00491092564776}, {5, 0.000354724700456},
    };
    for (const auto& c : cases) EXPECT_NEAR(dickman_rho(1 / c.u) / c.rho, 1, 1e-6) << "u=" << c.u;
}

TEST(DickmanRho, OutsideTheTable)
{
    build_rho_table();
    const struct {
        double x;
        double rho;
    } cases[] = {
        {1.0 / 500, 0}, {1.0 / 999, 0}, {1.0 / 1000, 0}, {1.0 / 5000, 0}, {0, 0},
        {-0.5, 1}, {-1e-9, 1}, {1, 1}, {2, 1}, {1e9, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(dickman_rho(c.x), c.rho) << "x=" << c.x;
}

TEST(ChooseBounds, FallsBackWhenNoChoicePays)
{
    const struct {
        int p, tf, ts, nrp;
    } cases[] = {
        {968819, 60, 2, 20},
        {7990427, 74, 2, 30},
        {7990427, 60, 0, 30},  // ts = 0: a factor saves almost nothing
    };
    for (const auto& c : cases) {
        bounds_choice r = choose_bounds(c.p, c.tf, c.ts, c.nrp);
        EXPECT_EQ(r.b1, 10000) << c.p;
        EXPECT_EQ(r.b2, 250000) << c.p;
        EXPECT_EQ(r.probability, 0) << c.p;
    }
}

TEST(ChooseBounds, TakenBoundsLieOnTheSearchGrid)
{
    bounds_choice r = choose_bounds(7990427, 60, 2, 30);
    EXPECT_GE(r.b1, 10000);
    EXPECT_EQ(r.b1 % 5000, 0);
    EXPECT_GT(r.b2, r.b1);
    EXPECT_LE(r.b2, 100 * r.b1);
    EXPECT_EQ((r.b2 - r.b1) % (r.b1 / 4), 0);
    EXPECT_GT(r.probability, 0.01);
    EXPECT_LT(r.probability, 0.5);

    // More than ten saved tests count as ten.
    bounds_choice ten = choose_bounds(7990427, 60, 10, 30);
    bounds_choice twelve = choose_bounds(7990427, 60, 12, 30);
    EXPECT_EQ(ten.b1, twelve.b1);
    EXPECT_EQ(ten.b2, twelve.b2);
    EXPECT_EQ(ten.probability, twelve.probability);
}

// Assignment tools write fractional saved tests: 0.5 is worth running (0 is not), and 1.3
// weighs between 1 and 2 rather than counting as 1.
TEST(ChooseBounds, FractionalTestsSavedCount)
{
    bounds_choice half = choose_bounds(7990427, 60, 0.5, 30);
    EXPECT_GT(half.probability, 0);
    EXPECT_GE(half.b1, 10000);
    bounds_choice one = choose_bounds(7990427, 60, 1, 30);
    bounds_choice fraction = choose_bounds(7990427, 60, 1.3, 30);
    bounds_choice two = choose_bounds(7990427, 60, 2, 30);
    EXPECT_LT(half.b1, one.b1);
    EXPECT_LT(one.b1, fraction.b1);
    EXPECT_LT(fraction.b1, two.b1);
    EXPECT_LT(one.probability, fraction.probability);
    EXPECT_LT(fraction.probability, two.probability);
}

bool same_choice(const bounds_choice& a, const bounds_choice& b)
{
    return a.b1 == b.b1 && a.b2 == b.b2 && a.probability == b.probability;
}

// Inputs no assignment should carry, all of which once hung the search or overflowed it:
// each ends with bounds a run takes, the ones outside the model as its nearest edge.
TEST(ChooseBounds, EndsOnExtremeInputs)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    const struct {
        int p, tf;
        double ts;
        int nrp;
        struct {
            int p, tf;
            double ts;
            int nrp;
        } same_as;  // p = 0: no input to compare with
    } cases[] = {
        // 2^tf is infinite from 1024 bits, its chance terms not a number.
        {968819, 1024, 2, 20, {968819, 1000, 2, 20}},
        {968819, INT_MAX, 2, 20, {968819, 1000, 2, 20}},
        {7990427, 5000, 10, 30, {7990427, 1000, 10, 30}},
        // 2^tf is 0 below -1074 bits: the terms' logarithms were minus infinity.
        {968819, INT_MIN, 2, 20, {968819, 0, 2, 20}},
        {968819, -1, 2, 20, {968819, 0, 2, 20}},
        // A value of every pair that is not a number never fell below 90 % of the best.
        {968819, 1, nan, 20, {968819, 1, 0, 20}},
        {968819, 1, -inf, 20, {968819, 1, 0, 20}},
        {968819, 1, -3, 20, {968819, 1, 0, 20}},
        {968819, 1, inf, 20, {968819, 1, 10, 20}},
        {968819, 1, 1e300, 20, {968819, 1, 10, 20}},
        // nrp 3 divided by zero, below it the cost's cast was undefined.
        {968819, 1, 2, 3, {968819, 1, 2, 4}},
        {968819, 1, 2, 0, {968819, 1, 2, 4}},
        {968819, 1, 2, INT_MIN, {968819, 1, 2, 4}},
        {968819, 1, 2, INT_MAX, {0, 0, 0, 0}},
        // No exponent, or the smallest.
        {INT_MIN, 60, 2, 30, {0, 0, 0, 0}},
        {0, 60, 2, 30, {0, 0, 0, 0}},
        {1, 60, 2, 30, {0, 0, 0, 0}},
        {2, 0, 10, 30, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " tf=" + std::to_string(c.tf) + " ts=" + std::to_string(c.ts) +
                     " nrp=" + std::to_string(c.nrp));
        const bounds_choice r = choose_bounds(c.p, c.tf, c.ts, c.nrp);
        EXPECT_GE(r.b1, 10000);
        EXPECT_LE(r.b1, max_b1);
        EXPECT_GE(r.b2, r.b1);
        EXPECT_LE(r.b2, 1000000000);
        EXPECT_GE(r.probability, 0);
        EXPECT_LE(r.probability, 1);
        if (c.same_as.p != 0) {
            const bounds_choice same = choose_bounds(c.same_as.p, c.same_as.tf, c.same_as.ts, c.same_as.nrp);
            EXPECT_TRUE(same_choice(r, same)) << r.b1 << " " << r.b2 << " " << r.probability << " against "
                                              << same.b1 << " " << same.b2 << " " << same.probability;
        }
    }
    // The largest exponent with the most tests saved: B1 climbs to the grid's coarse steps
    // and B2 to its end (100 B1 used to pass 2^31).
    const bounds_choice largest = choose_bounds(INT_MAX, 99, 10, 100000);
    EXPECT_GT(largest.b1, 20000000);
    EXPECT_LE(largest.b1, max_b1);
    EXPECT_EQ(largest.b1 % 500000, 0);
    EXPECT_EQ(largest.b2, 999000000);
}

// A stop request ends the search: the fallback when it came before any B1 was weighed.
TEST(ChooseBounds, StopRequestEndsTheSearch)
{
    g_quitting = 1;
    const bounds_choice r = choose_bounds(103914731, 77, 2, 100);
    g_quitting = 0;
    EXPECT_TRUE(same_choice(r, {10000, 250000, 0}));
}

}  // namespace
