#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/roundoff.h"

namespace {

// A transform that produced NaN or infinity must stop the run like a large error: a NaN
// compares false with every threshold, which once let it pass as a small one.
TEST(RoundoffPolicy, LimitNotANumberAndInfinity)
{
    const struct {
        float err;
        bool too_large;
    } cases[] = {
        {0.0f, false},
        {0.39999998f, false},
        {0.40f, true},
        {0.5f, true},
        {std::numeric_limits<float>::quiet_NaN(), true},
        {-std::numeric_limits<float>::quiet_NaN(), true},
        {std::numeric_limits<float>::infinity(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(roundoff_too_large(c.err), c.too_large) << c.err;
}

}  // namespace
