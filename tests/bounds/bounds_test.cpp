#include <gtest/gtest.h>

#include <cmath>

#include "bounds/bounds.h"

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

}  // namespace
