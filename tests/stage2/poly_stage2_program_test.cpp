// Whole runs on the polynomial stage 2 (Stage2Route=1): factors whose largest prime
// of f − 1 lies in the covered range are found, one just past it is not, a stopped
// stage 2 resumes to the same result, and the cost model's choice (Stage2Route=2, the
// default) falls back to the pairing where no polynomial plan fits or pays.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/stage1/whole_run_fixture.h"

namespace {

// The covered bound from the plan line; -1 when there is none.
int covered_b2(const std::string& out)
{
    const size_t at = out.find("Using polynomial stage 2: ");
    int b1 = 0, b2 = 0, covered = -1;
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "Using polynomial stage 2: b1 = %d, b2 = %d (covers %d)", &b1, &b2, &covered);
    return covered;
}

std::string plan_line(const std::string& out)
{
    const size_t at = out.find("Using polynomial stage 2: ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The length of the plan line in K; -1 when there is none.
int plan_length_k(const std::string& out)
{
    const std::string line = plan_line(out);
    const size_t at = line.find(", n = ");
    int k = -1;
    if (at != std::string::npos) std::sscanf(line.c_str() + at, ", n = %dK", &k);
    return k;
}

std::string tail(int b1, int b2, int k)
{
    return " (P-1, B1=" + std::to_string(b1) + ", B2=" + std::to_string(b2) + ", e=2, n=" + std::to_string(k) +
           "K Torvel v0.22.notstable)\n";
}

struct PolyRun : WholeRun {
    void SetUp() override
    {
        WholeRun::SetUp();
        route(1);
    }
    void route(int value) { write_text_file(folder + "/Torvel.ini", "Stage2Route=" + std::to_string(value) + "\n"); }
    // The run found `factor` (or nothing, when null) with the covered bound in its lines.
    void expect_result(const program_result& r, int p, const char* factor, int b1, int k)
    {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        const int covered = covered_b2(r.out);
        ASSERT_GT(covered, 0) << r.out;
        const std::string M = "M" + std::to_string(p);
        const std::string result = factor ? M + " has a factor: " + factor : M + " found no factor";
        const std::string shown = factor ? result : M + " Stage 2 found no factor";
        EXPECT_NE(r.out.find(shown + tail(b1, covered, k)), std::string::npos) << r.out << r.err;
        EXPECT_NE(file("results.txt").find(result + tail(b1, covered, k)), std::string::npos) << file("results.txt");
    }
};

// 5033271713 − 1 = 2^5 · 7 · 277 · 81119. With D = 30 the values K = 2 … cover up to
// 30K + 14: B2 = 847 reaches 277; B2 = 250 ends at K = 8, 254, just short of it.
TEST_F(PolyRun, FactorInsideTheCoveredRangeAndOnePastIt)
{
    const program_result found = run_args({"81119", "-b1", "50", "-b2", "847"});
    expect_result(found, 81119, "5033271713", 50, 4);
    EXPECT_GE(covered_b2(found.out), 847);

    std::remove((folder + "/results.txt").c_str());
    const program_result missed = run_args({"81119", "-b1", "50", "-b2", "250"});
    expect_result(missed, 81119, nullptr, 50, 4);
    EXPECT_LT(covered_b2(missed.out), 277) << missed.out;
}

// The factors of the pairing's covered-length runs, on the CPU squaring's spectra and
// on the shared kernels: 12611977943 − 1 = 2 · 59 · 167 · 640007 and
// 7634961713 − 1 = 2^4 · 7 · 71 · 960131.
TEST_F(PolyRun, FactorsAtCoveredLengthsOnBothPaths)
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
            // Stage 2 runs at stage 1's length or, for its sums' headroom, a longer one, which
            // its result lines name.
            const program_result r = run(how);
            const int k = plan_length_k(r.out);
            EXPECT_GE(k, c.k) << r.out;
            expect_result(r, c.p, c.factor, c.b1, k);
        }
}

// A stop request inside stage 2 writes a checkpoint at the end of the block; the
// resumed run continues from its K with the stored plan and finds the factor. The
// plan's sums of 2d + 1 products need more headroom than 4K leaves at 81119: stage 2
// moves to a longer length, which the stage 1 file then names, so the resumed run
// starts there; the result lines name the length stage 2 ran at.
TEST_F(PolyRun, StoppedAndResumed)
{
    const std::vector<std::string> args = {"81119", "-b1", "50", "-b2", "6000000", "-c", "500"};
    const program_result stopped = run_args(args, "ms/value");
    EXPECT_NE(stopped.out.find("leaves (err = "), std::string::npos) << stopped.out;
    const int k = plan_length_k(stopped.out);
    EXPECT_GT(k, 4) << plan_line(stopped.out);
    EXPECT_NE(stopped.out.find("Quitting."), std::string::npos) << stopped.out;
    ASSERT_EQ(stopped.out.find("has a factor"), std::string::npos) << "stage 2 ended before the signal";
    ASSERT_TRUE(exists("c81119s2"));

    const program_result resumed = run_args(args);
    EXPECT_NE(resumed.out.find("Stage 2 checkpoint found."), std::string::npos) << resumed.out;
    EXPECT_EQ(covered_b2(resumed.out), covered_b2(stopped.out));
    // The resumed plan line starts at the stored K, past the first.
    EXPECT_EQ(resumed.out.find("values from K = 0 to"), std::string::npos) << resumed.out;
    EXPECT_EQ(resumed.out.find("leaves (err = "), std::string::npos) << resumed.out;
    EXPECT_EQ(plan_length_k(resumed.out), k) << resumed.out;
    expect_result(resumed, 81119, "5033271713", 50, k);
    EXPECT_NE(file("results.json.txt").find("\"fft-length\":" + std::to_string(k * 1024) + ","), std::string::npos)
        << file("results.json.txt");
    EXPECT_FALSE(exists("c81119s2"));
}

// A length the user gives holds for stage 2 too: where the widest plan's sums would want
// a longer length (as they do for B2 = 10^6 on an automatic length), stage 2 stays and
// takes a plan whose sums fit, by -f and by the FFTLength setting alike.
TEST_F(PolyRun, GivenLengthHolds)
{
    struct given_case {
        const char* how;
        std::vector<std::string> extra_args;
        std::string ini;
    };
    const given_case cases[] = {{"-f", {"-f", "4K"}, "Stage2Route=1\n"},
                                {"FFTLength", {}, "Stage2Route=1\nFFTLength=4K\n"}};
    for (const given_case& c : cases) {
        SCOPED_TRACE(c.how);
        std::remove((folder + "/results.txt").c_str());
        write_text_file(folder + "/Torvel.ini", c.ini);
        std::vector<std::string> args = {"81119", "-b1", "50", "-b2", "1000000"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const program_result r = run_args(args);
        EXPECT_EQ(r.out.find("leaves (err = "), std::string::npos) << r.out;
        EXPECT_EQ(plan_length_k(r.out), 4) << r.out;
        EXPECT_GE(covered_b2(r.out), 1000000);
        expect_result(r, 81119, "5033271713", 50, 4);
    }
}

// A stored polynomial plan that needs more buffers than the budget of the length in
// force (here a smaller -nrp2; after round-off, the longer length's budget) hands its
// accumulator to a fresh pairing stage 2 instead of failing, which finds the factor.
TEST_F(PolyRun, StoredPlanBeyondTheBudgetFallsBackToPairing)
{
    const std::vector<std::string> args = {"81119", "-b1", "50", "-b2", "1000000", "-c", "500"};
    const program_result stopped = run_args(args, "ms/value");
    ASSERT_EQ(stopped.out.find("has a factor"), std::string::npos) << "stage 2 ended before the signal";
    ASSERT_TRUE(exists("c81119s2"));

    std::vector<std::string> smaller = args;
    smaller.insert(smaller.end(), {"-nrp2", "40"});
    const program_result resumed = run_args(smaller);
    EXPECT_EQ(resumed.exit_status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("buffers, 40 fit at " + std::to_string(plan_length_k(stopped.out)) +
                               "K: stage 2 pairs primes from here."),
              std::string::npos)
        << resumed.out;
    EXPECT_NE(resumed.out.find("Using b1 = 50, b2 = 1000000, d = "), std::string::npos) << resumed.out;
    EXPECT_NE(resumed.out.find("M81119 has a factor: 5033271713 (P-1, B1=50, B2=1000000, e="), std::string::npos)
        << resumed.out;
    EXPECT_NE(file("results.txt").find("M81119 has a factor: 5033271713"), std::string::npos);
    EXPECT_FALSE(exists("c81119s2"));
}

// Without a setting the cost model picks the route: the polynomial one where memory
// is plentiful, the pairing in a few buffers.
TEST_F(PolyRun, DefaultTakesTheCheaperRoute)
{
    std::remove((folder + "/Torvel.ini").c_str());
    const program_result plenty = run_args({"81119", "-b1", "50", "-b2", "1000000"});
    EXPECT_GE(covered_b2(plenty.out), 1000000) << plenty.out;
    EXPECT_NE(plenty.out.find("M81119 has a factor: 5033271713"), std::string::npos) << plenty.out;

    const program_result few = run_args({"81119", "-b1", "50", "-b2", "1000000", "-nrp2", "24"});
    EXPECT_EQ(covered_b2(few.out), -1) << few.out;
    EXPECT_NE(few.out.find("Stage 2 pairs primes: about "), std::string::npos) << few.out;
    EXPECT_NE(few.out.find("M81119 has a factor: 5033271713 (P-1, B1=50, B2=1000000, e="), std::string::npos)
        << few.out;
}

// With 4 buffers no polynomial plan fits: the cost model's route pairs primes and
// finds the factor as before.
TEST_F(PolyRun, CheaperRouteFallsBackToPairingInLittleMemory)
{
    route(2);
    const program_result r = run_args({"81119", "-b1", "50", "-b2", "847", "-nrp2", "4"});
    EXPECT_NE(r.out.find("No polynomial stage 2 fits 4 buffers; stage 2 pairs primes."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("M81119 has a factor: 5033271713"), std::string::npos) << r.out;
    EXPECT_EQ(covered_b2(r.out), -1);
}

}  // namespace
