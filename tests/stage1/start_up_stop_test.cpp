// Stop requests during the long steps of an exponent's set-up: the run ends there, and
// nothing is stored or judged from a step cut short. Building the stage 1 exponent of
// the largest B1 takes seconds, so the signal reaches the run while it is building it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkpoint_file.h"
#include "common/assignment.h"
#include "whole_run_fixture.h"

namespace {

TEST_F(WholeRun, StopWhileTheStageOneExponentIsBuilt)
{
    const std::string b1 = std::to_string(max_b1);
    // The bounds are settled and the exponent built right after this line.
    const program_result r = run_args({"81119", "-b1", b1, "-b2", b1}, "Using up to ");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\tSIGINT caught"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Starting stage 1"), std::string::npos) << r.out;
    EXPECT_FALSE(holds_checkpoint_files());
}

// A checkpoint whose check builds the exponent of the largest B1, and which the check
// would refuse once built (its stage 2 needs all of stage 1): stopped during the check,
// neither file is named as damaged or renamed, and both stay as they were.
TEST_F(WholeRun, StopWhileACheckpointIsChecked)
{
    const int p = 81119;
    std::vector<int32_t> trailer(25, 0);
    trailer[0] = p;
    trailer[1] = 4096;
    trailer[2] = 30;
    trailer[3] = 2;
    trailer[5] = max_b1;
    const std::vector<uint32_t> words((p + 31) / 32, 0x5a5a5a5au & 0x7fffffffu);
    const std::string current = checkpoint_bytes(words, trailer, false);
    trailer[2] = 31;
    const std::string previous = checkpoint_bytes(words, trailer, true);
    write_text_file(folder + "/c81119s1", current);
    write_text_file(folder + "/t81119s1", previous);
    // The checkpoint is read right after this line.
    const program_result r = run_args({"81119", "-b1", "300", "-b2", "5000"}, "GPU memory free.");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\tSIGINT caught"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("appears to be corrupt"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Starting stage 1"), std::string::npos) << r.out;
    EXPECT_EQ(file("c81119s1"), current);
    EXPECT_EQ(file("t81119s1"), previous);
    EXPECT_FALSE(exists("results.txt"));
}

}  // namespace
