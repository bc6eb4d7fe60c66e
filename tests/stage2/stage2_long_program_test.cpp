// A stage 2 factor that needs B1 and B2 exactly, at a length of 432K, straight and
// with a stop by SIGINT inside stage 2, on the pairing route (the polynomial route's
// last block reaches past B2).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/stage1/whole_run_fixture.h"
#include "tests/stage2/stage2_output.h"

namespace {

// 10509037975912491881 - 1 = 2^3 * 5 * 271 * 983 * 123427 * 7990427.
const char factor_prefix[] = "M7990427 has a factor: 10509037975912491881 (P-1, B1=983, B2=124000, e=";

struct PairingRun : WholeRun {
    void SetUp() override
    {
        WholeRun::SetUp();
        write_text_file(folder + "/Torvel.ini", "Stage2Route=0\n");
    }
};

TEST_F(PairingRun, FactorOf7990427NeedsBothBounds)
{
    program_result r = run_args({"7990427", "-b1", "983", "-b2", "124000"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string line =
        factor_prefix + std::to_string(stage2_exponent(r.out)) + ", n=432K Torvel v0.22.notstable)\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out << r.err;
    EXPECT_NE(file("results.txt").find(line), std::string::npos);
}

TEST_F(PairingRun, FactorOf7990427AfterAStopInStageTwo)
{
    const std::vector<std::string> args = {"7990427", "-b1", "983", "-b2", "124000", "-c", "2000"};
    program_result stopped = run_args(args, "Transforms:");
    ASSERT_NE(stopped.out.find("Quitting, estimated time spent = "), std::string::npos) << stopped.out;
    program_result resumed = run_args(args);
    EXPECT_NE(resumed.out.find("Stage 2 checkpoint found."), std::string::npos) << resumed.out;
    EXPECT_NE(resumed.out.find(factor_prefix), std::string::npos) << resumed.out << resumed.err;
}

}  // namespace
