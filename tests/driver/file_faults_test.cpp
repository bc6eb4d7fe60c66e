// The program killed, or a file call failed with ENOSPC, at each call of the results
// line's append: afterwards no lock is wedged, no line is half written, and the next start
// goes on and finishes the work file. Checkpoint files that cannot be read stop their
// exponent and stay as they are.
#include "tests/driver/file_faults.h"

namespace {

const char lock_and_results_paths[] = "results,torvel-lock";

// Every call of the results line's append, from the temporary of its lock to the lock's
// release (the JSON line's append takes the same steps; the long sweep has it too).
TEST_F(file_faults, every_point_of_the_results_append)
{
    const std::vector<traced_call> calls = trace_of(*this, stage1_factor, lock_and_results_paths);
    const int link = index_of(calls, "link", " results.txt.lck");
    ASSERT_GE(link, 3);
    int first = link;
    while (first > 0 && calls[first].call != "open")
        --first;
    const int last = index_of(calls, "unlink", "results.txt.lck", link);
    ASSERT_GT(last, link);
    sweep(*this, stage1_factor, lock_and_results_paths, first + 1, last + 1);
}

// Every call of the instance locks' takes at start-up and their releases at exit.
TEST_F(file_faults, every_point_of_the_instance_locks)
{
    const std::string paths = "torvel-lock,instance.lck,Torvel.lck";
    const std::vector<traced_call> calls = trace_of(*this, stage1_factor, paths);
    const int work_file_link = index_of(calls, "link", " worktodo.txt.instance.lck");
    ASSERT_GT(work_file_link, 0);
    sweep(*this, stage1_factor, paths, 1, work_file_link + 2);
    const int released = index_of(calls, "unlink", "worktodo.txt.instance.lck", work_file_link + 2);
    ASSERT_GT(released, work_file_link);
    sweep(*this, stage1_factor, paths, released, static_cast<int>(calls.size()));
}

// On a file system without hard links (link() refused with EPERM or EOPNOTSUPP) the
// lock is created exclusively instead, and the append goes on.
TEST_F(file_faults, lock_without_hard_links)
{
    for (const char* error : {"EPERM", "95"}) {   // 95: EOPNOTSUPP
        SCOPED_TRACE(error);
        empty_folder();
        write_text_file(folder + "/worktodo.txt", stage1_factor.line);
        fault_plan plan;
        plan.paths = "results.txt.lck";
        plan.call = 1;
        plan.action = fault_fail;
        plan.error = error;
        plan.trace_file = folder + ".trace";
        const program_result r = run_under(plan);
        const std::vector<traced_call> calls = read_trace(plan.trace_file);
        unlink(plan.trace_file.c_str());
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_EQ(r.err.find("lockfile"), std::string::npos) << r.err;
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].call, "link");
        EXPECT_EQ(calls[1].call, "open");   // the exclusive creation
        EXPECT_EQ(lines_of(file("results.txt")).size(), 1u);
        EXPECT_TRUE(starts_with(file("results.txt"), stage1_factor.result));
        EXPECT_EQ(names_ending(".lck"), std::vector<std::string>{});
    }
}

// A checkpoint that cannot be written is named with the system's reason, and the run goes
// on to its result.
TEST_F(file_faults, checkpoint_write_failures_name_file_and_reason)
{
    struct write_case {
        const char* call;   // the call on c81119s1.tmp that fails
        const char* error;
        const char* reason;
    };
    const write_case cases[] = {{"fopen", "ENOSPC", "No space left on device"},
                                {"fwrite", "EIO", "Input/output error"},
                                {"fsync", "EDQUOT", "Disk quota exceeded"}};
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.call);
        empty_folder();
        write_text_file(folder + "/worktodo.txt", stage1_factor.line);
        fault_plan plan;
        plan.paths = "c81119s1";
        plan.trace_file = folder + ".trace";
        run_under(plan);
        const std::vector<traced_call> calls = read_trace(plan.trace_file);
        unlink(plan.trace_file.c_str());
        plan.trace_file.clear();
        plan.call = 0;
        for (const traced_call& call : calls)
            if (plan.call == 0 && call.call == c.call && call.path == "c81119s1.tmp")
                plan.call = call.number;
        ASSERT_GT(plan.call, 0);
        plan.action = fault_fail;
        plan.error = c.error;

        empty_folder();
        write_text_file(folder + "/worktodo.txt", stage1_factor.line);
        const program_result r = run_under(plan);
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_NE(r.err.find("Couldn't write checkpoint c81119s1: " + std::string(c.reason) + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(exists("c81119s1.tmp"));
        EXPECT_TRUE(starts_with(file("results.txt"), stage1_factor.result));
    }
}

// A checkpoint that exists but cannot be read stops its exponent with the reason: the
// line stays, the file is left as it was, the next line runs and the end says status 1.
TEST_F(file_faults, unreadable_checkpoint_passes_its_line_over)
{
    struct unreadable_case {
        const char* error;   // injected into the first open of c81119s1; empty: a folder in its place
        const char* reason;
    };
    const unreadable_case cases[] = {
        {"EIO", "Input/output error"}, {"EACCES", "Permission denied"}, {"", "Is a directory"}};
    const std::string kept = stage1_factor.line;
    for (const unreadable_case& c : cases) {
        SCOPED_TRACE(c.reason);
        empty_folder();
        write_text_file(folder + "/worktodo.txt", kept + no_factor.line);
        fault_plan plan;
        if (*c.error) {
            write_text_file(folder + "/c81119s1", "kept as it is");
            plan.paths = "c81119s1";
            plan.call = 1;
            plan.action = fault_fail;
            plan.error = c.error;
        } else {
            ASSERT_EQ(mkdir((folder + "/c81119s1").c_str(), 0700), 0);
        }
        const program_result r = run_under(plan);
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_NE(r.err.find("Cannot read the checkpoint c81119s1: " + std::string(c.reason) +
                             "\nM81119 is not run, so that its checkpoints stay as they are"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(file("worktodo.txt"), kept);
        if (*c.error)
            EXPECT_EQ(file("c81119s1"), "kept as it is");
        else
            EXPECT_TRUE(exists("c81119s1"));
        EXPECT_EQ(lines_of(file("results.txt")).size(), 1u);
        EXPECT_TRUE(starts_with(file("results.txt"), no_factor.result));
    }
}

} // namespace
