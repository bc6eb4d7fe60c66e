// Whole runs: the command-line exponent, the work-file loop, stop requests and keys.
#include "tests/driver/run_fixture.h"

namespace {

using run_modes = run_folder;

// 5033271713 divides 2^81119 - 1 and 5033271712 = 2^5 * 7 * 277 * 81119.
TEST_F(run_modes, command_line_exponent_runs_with_the_given_bounds)
{
    program_run how;
    how.arguments = {"-b1", "300", "-b2", "400", "81119"};
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("M81119 has a factor: 5033271713"), std::string::npos) << r.out;
    EXPECT_NE(file("results.txt").find("M81119 has a factor: 5033271713"), std::string::npos);
}

TEST_F(run_modes, work_loop_runs_and_removes_every_assignment_then_ends_with_status_2)
{
    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\nPminus1=1,2,81131,-1,300,400\n");
    program_result r = run({});
    EXPECT_EQ(r.exit_status, 2);
    const std::string tail = "No valid assignment found.\n\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(file("worktodo.txt").find("Pminus1"), std::string::npos);
    const std::string results = file("results.txt");
    EXPECT_NE(results.find("M81119 "), std::string::npos) << results;
    EXPECT_NE(results.find("M81131 "), std::string::npos) << results;
}

// The bounds of a "Pminus1=" line do not carry over to a later "Pfactor=" line,
// which gets bounds chosen for it. 162263 = 2 * 81131 + 1 divides 2^81131 - 1, so any
// stage 1 finds a factor.
TEST_F(run_modes, pfactor_line_after_pminus1_line_chooses_its_own_bounds)
{
    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\nPfactor=1,2,81131,-1,40,2\n");
    program_result r = run({});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    // The first line gives both bounds, so only the second run selects any.
    EXPECT_NE(r.out.find("Selected B1="), std::string::npos) << r.out;
    const std::string results = file("results.txt");
    const size_t line = results.find("M81131 has a factor: ");
    ASSERT_NE(line, std::string::npos) << results;
    EXPECT_EQ(results.find("B1=300,", line), std::string::npos) << results;
}

// A stop keeps the assignment in hand and every later one; a new start resumes it.
TEST_F(run_modes, stop_request_checkpoints_and_keeps_the_work_line)
{
    const std::string kept = "Pminus1=1,2,81131,-1,200000,200000\nPminus1=1,2,81157,-1,300,400\n";
    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\n" + kept);
    program_run how;
    how.signal_after_text = "Starting stage 1 P-1, M81131";
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\tSIGINT caught, writing checkpoint.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Estimated time spent so far: "), std::string::npos);
    EXPECT_EQ(file("worktodo.txt"), kept);
    EXPECT_TRUE(exists("c81131s1"));

    how.signal_after_text = "Continuing stage 1 from a partial result of M81131";
    how.signal_number = SIGTERM;
    r = run(how);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\tSIGTERM caught, writing checkpoint.\n"), std::string::npos) << r.out;
    EXPECT_EQ(file("worktodo.txt"), kept);
}

TEST_F(run_modes, keys_on_a_terminal_act_during_stage_1)
{
    program_run how;
    how.arguments = {"-k", "-s", "kept", "-b1", "200000", "-b2", "200000", "81131"};
    how.input = "s\n";
    how.input_is_terminal = true;
    how.signal_after_text = "   disabling -s\n";
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    size_t key = r.out.find("   disabling -s\n");
    EXPECT_NE(key, std::string::npos) << r.out;
    EXPECT_GT(r.out.find("\tSIGINT caught"), key);
}

TEST_F(run_modes, stop_request_in_the_selftest_counts_the_case_as_failed_and_ends_it)
{
    program_run how;
    // The exponent is parsed but not run.
    how.arguments = {"-selftest", "81119"};
    // The run installs the stop handler before it prints its first stage 1 line.
    how.signal_after_text = "Starting stage 1 P-1, M968819";
    how.signal_number = SIGTERM;
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("Assuming exponent is trial factored to 45 bits\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tSIGTERM caught.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("\nPassed tests: 0\nFailed tests: 1\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Testing exponent 81119"), std::string::npos);
    EXPECT_FALSE(holds_checkpoint_files());
}

} // namespace
