// The end of an assignment killed, or with a file call failed with ENOSPC, before or after
// each of its file calls (the stored result, both results appends and their locks, the
// work-file rewrite, the checkpoint removals): the next start records the result exactly
// once, text and JSON, and the work file ends without the line.
#include "tests/driver/file_faults.h"

namespace {

const char end_paths[] = "results,torvel-lock,.lck,worktodo,pending,c811,t811";

// From the first call on the stored result to the last call of the run. A kill just before
// a call is a kill just after the one before it: the quick suite takes one of the two.
void sweep_the_end(file_faults& f, const assignment_case& a, const std::vector<fault_action>& actions)
{
    const std::vector<traced_call> calls = trace_of(f, a, end_paths);
    const int stored = index_of(calls, "fopen", ".pending");
    ASSERT_GE(stored, 0) << a.name;
    sweep(f, a, end_paths, stored + 1, static_cast<int>(calls.size()), actions);
}

TEST_F(file_faults, every_point_of_an_assignments_end)
{
    sweep_the_end(*this, stage1_only, {fault_kill_after, fault_fail});
}

} // namespace
