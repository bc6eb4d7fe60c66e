// The long sweep: the program killed, or a file call failed with ENOSPC, at every call on
// the folder's files over whole assignments with a stage 1 factor, a stage 2 factor, none,
// and a stage-1-only line; afterwards no lock is wedged, each results file holds the
// assignment's one whole line, and the next start finishes the work file.
#include "tests/driver/file_faults.h"

namespace {

// Every call on the folder's own files over whole assignments: locks, work file, results,
// checkpoints.
TEST_F(file_faults, every_file_call_of_whole_assignments)
{
    const std::string paths = "results,torvel-lock,.lck,worktodo,pending,c811,t811";
    for (const assignment_case& a : {stage1_factor, stage2_factor, no_factor, stage1_only}) {
        const int count = static_cast<int>(trace_of(*this, a, paths).size());
        ASSERT_GT(count, 0);
        sweep(*this, a, paths, 1, count);
    }
}

} // namespace
