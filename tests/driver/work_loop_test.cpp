// The work loop against each way a run can end, with a stand-in for run_exponent.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "common/run_settings.h"
#include "driver/work_loop.h"
#include "exponent/run_exponent.h"
#include "tests/workfile/scratch_directory.h"

namespace {

struct stand_in_run {
    exponent_outcome outcome;
    bool stop_after_result;   // a stop request that comes after the result is recorded
    bool lock_work_file;      // another program holds the work file's lock when the run ends
};

std::map<int, stand_in_run> g_runs_by_exponent;
std::vector<int> g_runs;

} // namespace

exponent_outcome run_exponent(int p, exponent_result* result)
{
    g_runs.push_back(p);
    const stand_in_run run = g_runs_by_exponent[p];
    if (run.outcome == exponent_stopped || run.stop_after_result) g_quitting = 1;
    if (run.lock_work_file) write_file("worktodo.txt.lck", "");
    *result = exponent_result{2, false, "", 30, 40, true, 2, 4096};
    return run.outcome;
}

namespace {

using work_loop = scratch_directory_test;

std::string line(int p) { return "Pminus1=1,2," + std::to_string(p) + ",-1,30,40\n"; }

struct loop_case {
    const char* name;
    std::map<int, stand_in_run> runs;   // by exponent; the work file holds them in order
    std::vector<int> ran;
    std::vector<int> kept;
    int status;
};

// A finished line goes; a stopped one ends the loop and stays with all after it; a failed
// one stays, is not tried again, and makes the end status 1.
TEST_F(work_loop, each_outcome_of_a_run)
{
    const exponent_outcome finished = exponent_finished, stopped = exponent_stopped, failed = exponent_failed;
    const loop_case cases[] = {
        {"all finish", {{81119, {finished, false, false}}, {81131, {finished, false, false}}}, {81119, 81131}, {}, 2},
        {"failed lines are passed over",
         {{81119, {failed, false, false}}, {81131, {finished, false, false}}, {81157, {failed, false, false}}, {81163, {finished, false, false}}},
         {81119, 81131, 81157, 81163},
         {81119, 81157},
         1},
        {"a stop keeps the line in hand and the rest",
         {{81119, {finished, false, false}}, {81131, {stopped, false, false}}, {81157, {finished, false, false}}},
         {81119, 81131},
         {81131, 81157},
         0},
        {"a stop after the result still removes the line",
         {{81119, {finished, true, false}}, {81131, {finished, false, false}}},
         {81119},
         {81131},
         0},
    };
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directory(c.name);
        std::filesystem::current_path(c.name);
        reset_run_settings();
        std::strcpy(g_settings.WorkFile, "worktodo.txt");
        std::strcpy(g_settings.ResultsFile, "results.txt");
        std::string text;
        for (const auto& [p, run] : c.runs) text += line(p);
        write_file("worktodo.txt", text);
        g_runs_by_exponent = c.runs;
        g_runs.clear();

        testing::internal::CaptureStderr();
        int status = run_work_loop();
        testing::internal::GetCapturedStderr();
        g_quitting = 0;

        EXPECT_EQ(status, c.status);
        EXPECT_EQ(g_runs, c.ran);
        std::string kept;
        for (int p : c.kept) kept += line(p);
        EXPECT_EQ(read_file("worktodo.txt"), kept);
        // One result line for each run that finished, none for the others.
        std::string results;
        for (int p : c.ran)
            if (c.runs.at(p).outcome == exponent_finished)
                results += "M" + std::to_string(p) + " found no factor (P-1, B1=30, B2=40, e=2, n=4K Torvel v0.22.notstable)\n";
        EXPECT_EQ(std::filesystem::exists("results.txt") ? read_file("results.txt") : "", results);
        std::filesystem::current_path("..");
    }
}

// A stop while the finished run waits for the work file's lock leaves its result stored:
// the next start records it once, removes the line, and does not run it again.
TEST_F(work_loop, a_stop_while_waiting_to_remove_the_line_loses_nothing)
{
    reset_run_settings();
    std::strcpy(g_settings.WorkFile, "worktodo.txt");
    std::strcpy(g_settings.ResultsFile, "results.txt");
    write_file("worktodo.txt", line(81119));
    g_runs_by_exponent = {{81119, {exponent_finished, true, true}}};
    g_runs.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_work_loop(), 0);
    const std::string waited = testing::internal::GetCapturedStderr();
    EXPECT_NE(waited.find("Stopped waiting for the lock on worktodo.txt"), std::string::npos) << waited;
    EXPECT_EQ(read_file("worktodo.txt"), line(81119));

    std::filesystem::remove("worktodo.txt.lck");
    g_quitting = 0;
    g_runs_by_exponent = {{81119, {exponent_finished, false, false}}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_work_loop(), 2);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_runs, std::vector<int>{81119});
    EXPECT_EQ(read_file("worktodo.txt"), "");
    EXPECT_EQ(read_file("results.txt"), "M81119 found no factor (P-1, B1=30, B2=40, e=2, n=4K Torvel v0.22.notstable)\n");
    EXPECT_FALSE(std::filesystem::exists("M81119.pending"));
}

} // namespace
