// The CPU squaring at the long lengths users run, at the top of each range.
#include <gtest/gtest.h>

#include "tests/engine/cpu_square_cases.h"

namespace {

TEST(CpuSquareStep, ExactAtTheTopOfTheLongLengths)
{
    for (int n = 1 << 21; n <= 1 << 23; n *= 2) expect_exact_steps(n, top_of_range(n), 1);
}

}  // namespace
