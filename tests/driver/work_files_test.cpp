// The work-file loop beside other processes and on failing disks: results on disk before
// their assignment goes, locks that die with their owner, one instance per folder, a
// concurrent writer of the work file, lines that cannot run.
#include "tests/driver/run_fixture.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using work_files = run_folder;

std::string host_name()
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return host;
}

std::string owner_line(long pid) { return std::to_string(pid) + " " + host_name() + "\n"; }

pid_t dead_process()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// M81163 has no factor the bounds 30/40 find: stage 2 writes "found no factor".
const std::string no_factor_line = "Pminus1=1,2,81163,-1,30,40\n";

// Lines of the results file for exponent p.
size_t results_for(const std::string& results, int p) { return count_of("\n" + results, "\nM" + std::to_string(p) + " "); }

// A result that cannot be written keeps its assignment and ends with status 1; once the
// results file is writable again the next start records it and removes the line.
TEST_F(work_files, results_write_failure_keeps_the_assignment)
{
    struct failure_case {
        const char* name;
        const char* target;   // what results.txt points to
        const char* message;
    };
    const failure_case cases[] = {
        {"full disk", "/dev/full", "Cannot write results.txt: No space left on device\n"},
        {"unwritable path", "missing/results.txt", "Cannot open results.txt: No such file or directory\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text_file(folder + "/worktodo.txt", no_factor_line);
        ASSERT_EQ(symlink(c.target, (folder + "/results.txt").c_str()), 0);
        program_result r = run({});
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "The result of M81163 is not recorded in results.txt; the assignment and its "
                                    "checkpoints stay. The line was:\nM81163 found no factor (P-1, B1=30, B2=40"))
            << r.err;
        EXPECT_EQ(file("worktodo.txt"), no_factor_line);
        EXPECT_FALSE(exists("results.txt.lck"));
        EXPECT_FALSE(exists("Torvel.lck"));

        unlink((folder + "/results.txt").c_str());
        r = run({});
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_EQ(file("worktodo.txt"), "");
        EXPECT_EQ(count_of(file("results.txt"), "M81163 found no factor (P-1, B1=30, B2=40"), 1u);
        unlink((folder + "/results.txt").c_str());
    }
}

// A killed instance leaves its instance lock; lock files of dead processes of this host
// are cleared at the next start with one line each.
TEST_F(work_files, locks_of_dead_processes_are_cleared)
{
    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81131,-1,200000,200000\n");
    program_run how;
    how.signal_after_text = "Starting stage 1 P-1, M81131";
    how.signal_number = SIGKILL;
    program_result r = run(how);
    ASSERT_EQ(r.killed_by, SIGKILL);
    const std::string instance_lock = file("Torvel.lck");
    ASSERT_FALSE(instance_lock.empty());
    const long killed = std::stol(instance_lock);

    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\n");

    const pid_t dead = dead_process();
    write_text_file(folder + "/worktodo.txt.lck", owner_line(dead));
    write_text_file(folder + "/results.txt.lck", owner_line(dead));
    r = run({});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    for (const std::string lock : {"Torvel.lck", "worktodo.txt.lck", "results.txt.lck"}) {
        SCOPED_TRACE(lock);
        long owner = lock == "Torvel.lck" ? killed : dead;
        EXPECT_EQ(count_of(r.err, "Removed " + lock + ": it was left by process " + std::to_string(owner) +
                                      ", which is no longer running.\n"),
                  1u)
            << r.err;
        EXPECT_FALSE(exists(lock));
    }
    EXPECT_TRUE(contains(file("results.txt"), "M81119 has a factor: 5033271713"));
    EXPECT_EQ(file("worktodo.txt"), "");
}

// Another program's lock (empty) on the work file is waited for and never removed.
TEST_F(work_files, empty_work_file_lock_is_waited_for)
{
    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\n");
    const std::string lock = folder + "/worktodo.txt.lck";
    write_text_file(lock, "");
    std::atomic<bool> still_there{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        still_there = read_text_file(lock) == "" && exists("worktodo.txt.lck");
        unlink(lock.c_str());
    });
    program_result r = run({});
    holder.join();
    EXPECT_TRUE(still_there);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "worktodo.txt is locked, waiting ...\n")) << r.err;
    EXPECT_TRUE(contains(r.out, "Locked worktodo.txt\n")) << r.out;
    EXPECT_TRUE(contains(file("results.txt"), "M81119 has a factor: 5033271713"));
}

// A second start in a folder where an instance runs is refused; the first goes on.
TEST_F(work_files, second_instance_in_the_folder_is_refused)
{
    const std::string kept = "Pminus1=1,2,81131,-1,200000,200000\n";
    write_text_file(folder + "/worktodo.txt", kept);
    program_result first;
    std::thread runner([&] { first = run({}); });
    long pid = 0;
    for (int wait = 0; wait < 600 && pid == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string owner = file("Torvel.lck");
        if (!owner.empty() && owner.back() == '\n')
            pid = std::stol(owner);
    }
    ASSERT_NE(pid, 0);
    program_result second = run({});
    // An exponent from the command line would write the same checkpoints: refused too.
    program_run single_exponent;
    single_exponent.arguments = {"81131", "-b1", "300", "-b2", "300"};
    program_result single = run(single_exponent);
    kill(static_cast<pid_t>(pid), SIGTERM);
    runner.join();

    EXPECT_EQ(single.exit_status, 1);
    EXPECT_TRUE(contains(single.err, "Another instance works in this folder")) << single.err;
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_TRUE(contains(second.err, "Another instance works in this folder: Torvel.lck is held by process " +
                              std::to_string(pid) +
                              " of this host.\n"
                              "Only one instance may run in a folder; delete Torvel.lck only if no other "
                              "instance uses it.\n"))
        << second.err;
    EXPECT_EQ(first.exit_status, 0) << first.err;
    EXPECT_EQ(file("worktodo.txt"), kept);
    EXPECT_FALSE(exists("Torvel.lck"));
}

// An assignment tool adds lines under the work file's lock and rewrites the file through
// a temporary file of its own, holding the lock for a while each time, while the loop
// removes finished lines. Every line is run exactly once: none lost, none back again.
TEST_F(work_files, concurrent_writer_loses_no_line)
{
    const int initial[] = {81119, 81131, 81157};
    const int added[] = {81163, 81173, 81181, 81197, 81199, 81203};   // distinct exponents, one result line each
    auto line_for = [](int p) { return "Pminus1=1,2," + std::to_string(p) + ",-1,30,40\n"; };
    std::string text;
    for (int p : initial)
        text += line_for(p);
    write_text_file(folder + "/worktodo.txt", text);

    std::atomic<bool> done{false};
    std::atomic<int> rewrites{0};
    std::thread tool([&] {
        const std::string work = folder + "/worktodo.txt", lock = work + ".lck", tmp = folder + "/tool.tmp";
        size_t next = 0;
        while (!done) {
            int fd;
            while ((fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600)) < 0 && !done)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (fd < 0)
                break;
            close(fd);
            std::string content = read_text_file(work);
            // Keeps a few lines waiting so that the loop never runs dry before all are added.
            if (next < std::size(added) && count_of(content, "Pminus1=") < 3)
                content += line_for(added[next++]);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            write_text_file(tmp, content);
            rename(tmp.c_str(), work.c_str());
            unlink(lock.c_str());
            ++rewrites;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    program_result r = run({});
    done = true;
    tool.join();

    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_GT(rewrites.load(), 10);
    const std::string results = file("results.txt");
    for (int p : initial)
        EXPECT_EQ(results_for(results, p), 1u) << p << "\n" << results;
    for (int p : added)
        EXPECT_EQ(results_for(results, p), 1u) << p << "\n" << results;
    EXPECT_EQ(file("worktodo.txt"), "");
}

// A line the checks refuse is reported once and stays; the lines after it run; the end
// says so with status 1.
TEST_F(work_files, refused_line_is_reported_once_and_passed_over)
{
    const std::string refused = "Pfactor=1,2,81121,-1,70,2\n";
    write_text_file(folder + "/worktodo.txt", refused + "Pminus1=1,2,81119,-1,300,400\n" + no_factor_line);
    program_result r = run({});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(count_of(r.err, "Warning: ignoring line 1: \"Pfactor=1,2,81121,-1,70,2\""), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "No valid assignment found.\n\n"));
    EXPECT_EQ(file("worktodo.txt"), refused);
    const std::string results = file("results.txt");
    EXPECT_TRUE(contains(results, "M81119 has a factor: 5033271713")) << results;
    EXPECT_TRUE(contains(results, "M81163 found no factor")) << results;
}

} // namespace
