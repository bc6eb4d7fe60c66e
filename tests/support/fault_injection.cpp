/*
 * Runs a program under a preloaded fault library and reads back the calls it traced. The plan
 * travels to the child process purely as environment variables, and the trace returns as a text
 * file with one call per line.
 */
#include "tests/support/fault_injection.h"

#include <cstdlib>
#include <sstream>

const char* fault_action_name(fault_action action)
{
    // Indexed by the enum's value, so the order here must follow fault_action.
    static const char* const names[] = {"none", "kill-before", "kill-after", "fail"};
    return names[action];
}

std::vector<std::string> fault_environment(const fault_plan& plan)
{
    std::vector<std::string> entries = {std::string("LD_PRELOAD=") + TORVEL_FAULT_LIBRARY,
                                        "TORVEL_FAULT_PATH=" + plan.paths,
                                        "TORVEL_FAULT_CALL=" + std::to_string(plan.call),
                                        std::string("TORVEL_FAULT_ACTION=") + fault_action_name(plan.action),
                                        "TORVEL_FAULT_ERROR=" + plan.error};
    if (!plan.trace_file.empty())
        entries.push_back("TORVEL_FAULT_TRACE=" + plan.trace_file);
    // A program built with AddressSanitizer wants its runtime first among the loaded
    // libraries; the fault library before it still reaches the runtime's interceptors and
    // then the C library through the next definition of each call.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front, joined by a colon; unset or empty ones add no stray
    // separator.
    entries.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
    return entries;
}

program_result run_with_faults(const std::string& program, program_run run, const fault_plan& plan)
{
    // run is a by-value copy, so the caller's environment list does not grow.
    for (const std::string& entry : fault_environment(plan))
        run.environment.push_back(entry);
    return run_program(program, run);
}

std::vector<traced_call> read_trace(const std::string& trace_file)
{
    std::vector<traced_call> calls;
    std::istringstream lines(read_text_file(trace_file));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        traced_call call;
        // Lines without a leading number and call name are skipped.
        if (!(fields >> call.number >> call.call))
            continue;
        // Takes the rest of the line, so a path may contain spaces; a missing path stays empty.
        std::getline(fields >> std::ws, call.path);
        calls.push_back(call);
    }
    return calls;
}
