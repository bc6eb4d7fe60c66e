// Runs of the program killed, or with a file call failed, at each file call of an
// assignment: the folder, the sweep over the points of a trace and what must hold after
// the next start.
#pragma once

#include "tests/driver/run_fixture.h"
#include "tests/support/fault_injection.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <sstream>
#include <unistd.h>

struct file_faults : run_folder {
    // Every file of the folder but the threads file goes before each point is tried.
    void empty_folder()
    {
        DIR* listing = opendir(folder.c_str());
        std::vector<std::string> names;
        while (dirent* entry = listing ? readdir(listing) : nullptr) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name.find("_threads.txt") == std::string::npos)
                names.push_back(name);
        }
        if (listing)
            closedir(listing);
        for (const std::string& name : names)
            remove_folder(folder + "/" + name);
    }
    std::vector<std::string> names_ending(const std::string& end)
    {
        std::vector<std::string> found;
        DIR* listing = opendir(folder.c_str());
        while (dirent* entry = listing ? readdir(listing) : nullptr) {
            const std::string name = entry->d_name;
            if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
                found.push_back(name);
        }
        if (listing)
            closedir(listing);
        return found;
    }
    program_result run_under(const fault_plan& plan)
    {
        program_run how;
        how.working_directory = folder;
        how.environment.push_back("OMP_NUM_THREADS=1");
        how.timeout_seconds = 60;
        return run_with_faults(TORVEL_BINARY, how, plan);
    }
};

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

inline bool starts_with(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

inline bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One assignment and how its result lines begin.
struct assignment_case {
    const char* name;
    std::string line;
    std::string result;   // start of every results.txt line
    std::string json;     // part of every JSON line
};

// After a fault at one point and a start without faults: the work file is done, every
// result line is whole and there is at least one, and no lock is wedged.
inline void expect_recovered(file_faults& f, const assignment_case& a, const program_result& faulted,
                             const program_result& restart)
{
    EXPECT_FALSE(faulted.timed_out);
    EXPECT_FALSE(restart.timed_out);
    EXPECT_EQ(restart.exit_status, 2) << restart.err;
    EXPECT_EQ(f.file("worktodo.txt"), "");
    for (const char* name : {"results.txt", "results.json.txt"}) {
        const std::string text = f.file(name);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << name << ":\n" << text;
        const std::vector<std::string> lines = lines_of(text);
        // At least one, not exactly one: a kill or a failure between the results appends and
        // the work file's rewrite still runs the assignment again at the next start.
        EXPECT_FALSE(lines.empty()) << name;
        for (const std::string& line : lines) {
            if (std::string(name) == "results.txt")
                EXPECT_TRUE(starts_with(line, a.result) && ends_with(line, "Torvel v0.22.notstable)")) << line;
            else
                EXPECT_TRUE(starts_with(line, "{") && ends_with(line, "}") && line.find(a.json) != std::string::npos)
                    << line;
        }
    }
    // A lock left behind (its release failed) names a process that has ended, so that the
    // next taker clears it: none is wedged.
    for (const std::string& lock : f.names_ending(".lck")) {
        const std::string owner = f.file(lock);
        EXPECT_TRUE(!owner.empty() && owner.back() == '\n') << lock << ": \"" << owner << "\"";
        const long pid = std::atol(owner.c_str());
        EXPECT_TRUE(pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) << lock << ": " << owner;
    }
}

// The calls a plan with these paths counts in one undisturbed run of the assignment.
inline std::vector<traced_call> trace_of(file_faults& f, const assignment_case& a, const std::string& paths)
{
    f.empty_folder();
    write_text_file(f.folder + "/worktodo.txt", a.line);
    fault_plan plan;
    plan.paths = paths;
    plan.trace_file = f.folder + ".trace";
    program_result r = f.run_under(plan);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    std::vector<traced_call> calls = read_trace(plan.trace_file);
    unlink(plan.trace_file.c_str());
    return calls;
}

// Tries every action at the calls first .. last (1-based) of the trace.
inline void sweep(file_faults& f, const assignment_case& a, const std::string& paths, int first, int last)
{
    const std::vector<traced_call> calls = trace_of(f, a, paths);
    ASSERT_GE(static_cast<int>(calls.size()), last);
    for (int n = first; n <= last; ++n) {
        for (fault_action action : {fault_kill_before, fault_kill_after, fault_fail}) {
            SCOPED_TRACE(std::string(a.name) + ": " + fault_action_name(action) + " at call " + std::to_string(n) +
                         ", " + calls[n - 1].call + " " + calls[n - 1].path);
            f.empty_folder();
            write_text_file(f.folder + "/worktodo.txt", a.line);
            fault_plan plan;
            plan.paths = paths;
            plan.call = n;
            plan.action = action;
            const program_result faulted = f.run_under(plan);
            if (action == fault_fail)
                EXPECT_EQ(faulted.killed_by, 0);
            else
                EXPECT_EQ(faulted.killed_by, SIGKILL);
            // No lock is ever empty or half written, whatever the moment of the kill.
            for (const std::string& lock : f.names_ending(".lck")) {
                const std::string owner = f.file(lock);
                EXPECT_TRUE(!owner.empty() && owner.back() == '\n') << lock << ": \"" << owner << "\"";
            }
            const program_result restart = f.run_under({});
            expect_recovered(f, a, faulted, restart);
        }
    }
}

// The index of the first call named `call` on a path containing `path_part`, from `from` on.
inline int index_of(const std::vector<traced_call>& calls, const std::string& call, const std::string& path_part,
                    int from = 0)
{
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].call == call && calls[i].path.find(path_part) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

inline const assignment_case stage1_factor = {"stage 1 factor", "Pminus1=1,2,81119,-1,300,400\n",
                                              "M81119 has a factor: 5033271713 (P-1, B1=300, ",
                                              "\"exponent\":81119"};
inline const assignment_case stage2_factor = {"stage 2 factor", "Pminus1=1,2,81119,-1,50,2000\n",
                                              "M81119 has a factor: 5033271713 (P-1, B1=50, B2=2000, ",
                                              "\"exponent\":81119"};
inline const assignment_case no_factor = {"no factor", "Pminus1=1,2,81163,-1,30,40\n",
                                          "M81163 found no factor (P-1, B1=30, ", "\"exponent\":81163"};
