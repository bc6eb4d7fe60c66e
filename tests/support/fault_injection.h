// Runs the built program with the fault-injection library loaded (LD_PRELOAD): the
// program's file calls on chosen paths are counted, listed, and one of them can kill the
// process or fail. Tests using it are declared with FAULTS in torvel_test.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.h"

enum fault_action {
    fault_none,          // count and trace only
    fault_kill_before,   // SIGKILL just before the call
    fault_kill_after,    // SIGKILL just after it returned
    fault_fail,          // the call is not made; it fails with `error`
};

struct fault_plan {
    std::string paths;             // comma-separated parts of path names; empty: every path
    int call = 0;                  // the counted call the action hits, 1-based; 0: none
    fault_action action = fault_none;
    std::string error = "ENOSPC";  // errno name of a failed call (ENOSPC, EIO, EACCES, ...)
    std::string trace_file;        // receives one line per counted call; empty: no trace
};

struct traced_call {
    int number;
    std::string call;   // "fopen", "fwrite", "link", ...
    std::string path;   // the path, or "from to" for rename and link
};

// The environment entries that load the library with this plan.
std::vector<std::string> fault_environment(const fault_plan& plan);
// run_program with the plan's entries added to run.environment.
program_result run_with_faults(const std::string& program, program_run run, const fault_plan& plan);
// The calls a run listed in plan.trace_file, in order.
std::vector<traced_call> read_trace(const std::string& trace_file);
const char* fault_action_name(fault_action action);
