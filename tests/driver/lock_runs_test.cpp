// Whole runs around lock files and signals: one instance per work file even from two
// folders, a stop while the first lock is awaited, writes past the file size limit.
#include "tests/driver/run_fixture.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using lock_runs = run_folder;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The per-device threads file of one folder, copied into another so that it too runs
// without a benchmark first.
void copy_threads_file(const std::string& from, const std::string& to)
{
    DIR* listing = opendir(from.c_str());
    while (dirent* entry = listing ? readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        if (name.size() > 12 && name.compare(name.size() - 12, 12, "_threads.txt") == 0)
            write_text_file(to + "/" + name, read_text_file(from + "/" + name));
    }
    if (listing)
        closedir(listing);
}

// The process id a lock file of ours names, once it is whole; 0 after about 30 s.
long wait_for_owner(const std::string& lock)
{
    for (int wait = 0; wait < 600; ++wait) {
        const std::string owner = read_text_file(lock);
        if (!owner.empty() && owner.back() == '\n')
            return std::stol(owner);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// Two folders whose ini files name one work file, by an absolute and by a relative path:
// while one instance runs it the other is refused with one line; once the first is killed
// the other clears its lock and runs the line.
TEST_F(lock_runs, one_instance_per_work_file_across_folders)
{
    const std::string shared = folder + "/shared", other = folder + "/other";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    copy_threads_file(folder, other);
    write_text_file(folder + "/Torvel.ini", "WorkFile=" + shared + "/worktodo.txt\n");
    write_text_file(other + "/Torvel.ini", "WorkFile=../shared/worktodo.txt\n");
    const std::string long_line = "Pminus1=1,2,81131,-1,200000,200000\n";
    write_text_file(shared + "/worktodo.txt", long_line + "Pminus1=1,2,81119,-1,300,400\n");

    program_result first;
    std::thread runner([&] { first = run({}); });
    const long pid = wait_for_owner(shared + "/worktodo.txt.instance.lck");
    program_run in_other;
    in_other.working_directory = other;
    in_other.environment.push_back("OMP_NUM_THREADS=1");
    program_result second = run_program(TORVEL_BINARY, in_other);
    if (pid > 0)
        kill(static_cast<pid_t>(pid), SIGKILL);
    runner.join();
    ASSERT_NE(pid, 0);

    EXPECT_EQ(second.exit_status, 1) << second.err;
    EXPECT_TRUE(contains(second.err, "Another instance runs the work file ../shared/worktodo.txt: "
                                     "../shared/worktodo.txt.instance.lck is held by process " +
                                         std::to_string(pid) +
                                         " of this host; delete it only if no other instance uses that "
                                         "work file.\n"))
        << second.err;
    EXPECT_FALSE(contains(second.out, "Starting stage 1")) << second.out;
    EXPECT_EQ(first.killed_by, SIGKILL);
    EXPECT_FALSE(exists("other/results.txt"));

    // The killed instance's locks are stale now: the other folder takes the work file.
    write_text_file(shared + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\n");
    second = run_program(TORVEL_BINARY, in_other);
    EXPECT_EQ(second.exit_status, 2) << second.err;
    EXPECT_TRUE(contains(second.err, "Removed ../shared/worktodo.txt.instance.lck: it was left by process " +
                                         std::to_string(pid) + ", which is no longer running.\n"))
        << second.err;
    EXPECT_TRUE(contains(read_text_file(other + "/results.txt"), "M81119 has a factor: 5033271713"));
    EXPECT_EQ(read_text_file(shared + "/worktodo.txt"), "");
    EXPECT_FALSE(exists("shared/worktodo.txt.instance.lck"));
}

// A stop request while the work file's lock is awaited, before any assignment has run,
// ends the wait and the process in order; the other program's lock stays untouched.
TEST_F(lock_runs, stop_during_the_first_lock_wait)
{
    struct signal_case {
        int signal_number;
        const char* caught;
    };
    const signal_case cases[] = {{SIGINT, "\tSIGINT caught, writing checkpoint.\n"},
                                 {SIGTERM, "\tSIGTERM caught, writing checkpoint.\n"}};
    const std::string line = "Pminus1=1,2,81119,-1,300,400\n";
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.caught);
        write_text_file(folder + "/worktodo.txt", line);
        write_text_file(folder + "/worktodo.txt.lck", "");
        program_run how;
        how.signal_after_text = "worktodo.txt is locked, waiting ...";
        how.signal_number = c.signal_number;
        how.timeout_seconds = 30;
        program_result r = run(how);
        EXPECT_EQ(r.killed_by, 0);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, c.caught)) << r.out;
        EXPECT_TRUE(contains(r.err, "Stopped waiting for the lock on worktodo.txt\n")) << r.err;
        EXPECT_TRUE(exists("worktodo.txt.lck"));
        EXPECT_EQ(file("worktodo.txt"), line);
        EXPECT_FALSE(exists("results.txt"));
        EXPECT_FALSE(exists("Torvel.lck"));
        EXPECT_FALSE(exists("worktodo.txt.instance.lck"));
    }
}

// A results file at the file size limit: the write fails with its message instead of the
// signal killing the process halfway through the line, the assignment stays, and the
// next start without the limit records it.
TEST_F(lock_runs, write_past_the_file_size_limit_fails_with_a_message)
{
    const std::string line = "Pminus1=1,2,81119,-1,300,400\n";
    write_text_file(folder + "/worktodo.txt", line);
    const std::string earlier(200000, '#');
    write_text_file(folder + "/results.txt", earlier + "\n");

    struct rlimit unlimited, limited;
    getrlimit(RLIMIT_FSIZE, &unlimited);
    limited = unlimited;
    limited.rlim_cur = earlier.size() + 20;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    program_result r = run({});
    setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(r.killed_by, 0);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Cannot write results.txt: File too large\n")) << r.err;
    EXPECT_EQ(file("results.txt"), earlier + "\n");
    EXPECT_EQ(file("worktodo.txt"), line);
    EXPECT_FALSE(exists("results.txt.lck"));

    r = run({});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_EQ(file("results.txt").substr(0, earlier.size() + 1), earlier + "\n");
    EXPECT_TRUE(contains(file("results.txt"), "\nM81119 has a factor: 5033271713"));
    EXPECT_EQ(file("worktodo.txt"), "");
}

} // namespace
