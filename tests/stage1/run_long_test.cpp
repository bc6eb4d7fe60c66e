/*
 * Runs the program once on an exponent near a million, with B2 equal to B1 so that stage 1 must
 * find the factor, and expects its line in results.txt too.
 */
#include <gtest/gtest.h>

#include "whole_run_fixture.h"

namespace {

// 156948679 - 1 = 2 * 3^4 * 968819: found by stage 1 with any B1 >= 81.
TEST_F(WholeRun, StageOneFactorAt48K)
{
    program_result r = run_args({"968819", "-b1", "20000", "-b2", "20000"});
    EXPECT_EQ(r.exit_status, 0);
    const std::string line =
        "M968819 has a factor: 156948679 (P-1, B1=20000, B2=20000, e=0, n=48K Torvel v0.22.notstable)\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out << r.err;
    EXPECT_NE(file("results.txt").find(line), std::string::npos);
}

}  // namespace
