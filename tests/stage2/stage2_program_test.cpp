// Whole runs of the program whose factors need stage 2, and a stage 2 stopped by
// SIGINT inside a pass and resumed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/stage1/whole_run_fixture.h"
#include "tests/stage2/stage2_output.h"

namespace {

std::string factor_line(int p, const std::string& factor, int b1, int b2, int e, int k)
{
    return "M" + std::to_string(p) + " has a factor: " + factor + " (P-1, B1=" + std::to_string(b1) +
           ", B2=" + std::to_string(b2) + ", e=" + std::to_string(e) + ", n=" + std::to_string(k) +
           "K Torvel v0.22.notstable)\n";
}

// The pairing route's whole runs (the cost model would take the polynomial route for
// the larger B2 of some).
struct Stage2Run : WholeRun {
    void SetUp() override
    {
        WholeRun::SetUp();
        write_text_file(folder + "/Torvel.ini", "Stage2Route=0\n");
    }
    void expect_factor(const program_result& r, int p, const std::string& factor, int b1, int b2, int k)
    {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        const std::string line = factor_line(p, factor, b1, b2, stage2_exponent(r.out), k);
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out << r.err;
        EXPECT_NE(file("results.txt").find(line), std::string::npos) << file("results.txt");
    }
};

// 5033271713 - 1 = 2^5 * 7 * 277 * 81119: 277 lies in stage 2, below 53 * B1, so it is
// reached through a multiple.
TEST_F(Stage2Run, FactorOf81119NeedsStageTwo)
{
    program_result r = run_args({"81119", "-b1", "50", "-b2", "847"});
    expect_factor(r, 81119, "5033271713", 50, 847, 4);
    EXPECT_NE(r.out.find("M81119 Stage 1 found no factor"), std::string::npos);
}

// 5033271713 again, with a stage 2 long enough to be stopped inside its pass: the
// resumed run reads the stage 2 checkpoint and finds the same factor.
TEST_F(Stage2Run, StoppedInsideAPassAndResumed)
{
    const std::vector<std::string> args = {"81119", "-b1", "50", "-b2", "400000", "-c", "500"};
    program_result stopped = run_args(args, "Transforms:");
    EXPECT_NE(stopped.out.find("Quitting, estimated time spent = "), std::string::npos) << stopped.out;
    ASSERT_EQ(stopped.out.find("has a factor"), std::string::npos) << "stage 2 ended before the signal";
    ASSERT_TRUE(exists("c81119s2"));

    program_result resumed = run_args(args);
    EXPECT_NE(resumed.out.find("Stage 2 checkpoint found."), std::string::npos) << resumed.out;
    EXPECT_EQ(stage2_exponent(resumed.out), stage2_exponent(stopped.out));
    expect_factor(resumed, 81119, "5033271713", 50, 400000, 4);
    EXPECT_FALSE(exists("c81119s2"));
}

// A stage 2 resumed under other bounds runs its stored plan, says so, and the result line
// carries the bounds the plan covered.
TEST_F(Stage2Run, ResumedUnderOtherBoundsReportsTheStoredOnes)
{
    program_result stopped = run_args({"81119", "-b1", "50", "-b2", "400000", "-c", "500"}, "Transforms:");
    ASSERT_EQ(stopped.out.find("has a factor"), std::string::npos) << "stage 2 ended before the signal";
    ASSERT_TRUE(exists("c81119s2"));

    program_result resumed = run_args({"81119", "-b1", "50", "-b2", "300000", "-c", "500"});
    EXPECT_NE(resumed.out.find("The stage 2 checkpoint covers B1=50, B2=400000: these replace B1=50, B2=300000.\n"),
              std::string::npos)
        << resumed.out;
    expect_factor(resumed, 81119, "5033271713", 50, 400000, 4);
    EXPECT_EQ(file("results.txt").find("B2=300000"), std::string::npos) << file("results.txt");
}

// Factors that need stage 2 at lengths the CPU squaring covers, a power of two and one
// with the factor 3, found on its spectra and on the shared kernels alike:
// 12611977943 - 1 = 2 * 59 * 167 * 640007 and 7634961713 - 1 = 2^4 * 7 * 71 * 960131.
TEST_F(Stage2Run, FactorsAtCoveredLengthsOnBothPaths)
{
    struct factor_case {
        int p;
        const char* factor;
        int b1, b2, k;
    };
    const factor_case cases[] = {{640007, "12611977943", 60, 1000, 32}, {960131, "7634961713", 20, 1000, 48}};
    for (const factor_case& c : cases)
        for (const char* path : {"", "shared"}) {
            SCOPED_TRACE("M" + std::to_string(c.p) + " TORVEL_SQUARING=" + path);
            std::remove((folder + "/results.txt").c_str());
            program_run how;
            how.arguments = {std::to_string(c.p), "-b1", std::to_string(c.b1), "-b2", std::to_string(c.b2)};
            how.environment = {std::string("TORVEL_SQUARING=") + path};
            how.timeout_seconds = 600;
            const program_result r = run(how);
            EXPECT_NE(r.out.find("M" + std::to_string(c.p) + " Stage 1 found no factor"), std::string::npos) << r.out;
            expect_factor(r, c.p, c.factor, c.b1, c.b2, c.k);
        }
}

}  // namespace
