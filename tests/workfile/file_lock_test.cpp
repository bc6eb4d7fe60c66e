#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/run_settings.h"
#include "tests/workfile/scratch_directory.h"
#include "workfile/file_lock.h"

namespace {

using file_lock = scratch_directory_test;

std::string host_name()
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return host;
}

// The id of a process that has ended.
pid_t dead_process()
{
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// An owner line of an older version: no start time.
std::string owner_line(long pid, const std::string& host) { return std::to_string(pid) + " " + host + "\n"; }
std::string owner_line(long pid, const std::string& host, unsigned long long start)
{
    return std::to_string(pid) + " " + host + " " + std::to_string(start) + "\n";
}

// Field 22 of /proc/<pid>/stat, the start time in clock ticks; the command name in field 2
// is skipped as a whole, parentheses and all.
unsigned long long start_time_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int k = 3; k <= 22; ++k) fields >> field;
    return std::stoull(field);
}

std::string our_owner_line() { return owner_line(getpid(), host_name(), start_time_of(getpid())); }

TEST_F(file_lock, lock_file_exists_exactly_while_the_file_is_open)
{
    // Up to three at once; closing one from the middle keeps the others' entries right.
    const char* names[] = {"a.txt", "b.txt", "c.txt"};
    FILE* files[3];
    for (int i = 0; i < 3; ++i) {
        files[i] = open_locked(names[i], "a");
        ASSERT_NE(files[i], nullptr);
        EXPECT_TRUE(file_exists(std::string(names[i]) + ".lck"));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_locked("d.txt", "a"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open d.txt: Too many locked files.\n");
    EXPECT_FALSE(file_exists("d.txt.lck"));

    EXPECT_EQ(std::fputs("line\n", files[1]), 1);
    EXPECT_EQ(close_locked(files[1]), 0);
    EXPECT_FALSE(file_exists("b.txt.lck"));
    EXPECT_EQ(read_file("b.txt"), "line\n");
    FILE* d = open_locked("d.txt", "a");
    ASSERT_NE(d, nullptr);
    for (FILE* f : {files[0], files[2], d}) EXPECT_EQ(close_locked(f), 0);
    for (const char* lock : {"a.txt.lck", "c.txt.lck", "d.txt.lck"}) EXPECT_FALSE(file_exists(lock));
}

TEST_F(file_lock, refused_opens)
{
    EXPECT_EQ(close_locked(nullptr), -1);

    const std::string longest(250, 'n');
    FILE* file = open_locked(longest.c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file_exists(longest + ".lck"));
    EXPECT_EQ(close_locked(file), 0);

    const std::string too_long(251, 'n');
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_locked(too_long.c_str(), "w"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot open " + longest + ": Name too long.\n");

    // A file opened without open_locked is closed all the same.
    FILE* plain = std::fopen("plain.txt", "w");
    testing::internal::CaptureStderr();
    EXPECT_EQ(close_locked(plain), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File was not locked!\n");

    // No lock file can be made in a missing folder; nothing else's lock is deleted.
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_locked("missing/results.txt", "a"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot open lockfile: No such file or directory\n"
              "Cannot open missing/results.txt: No such file or directory\n");
}

// Another holder releases its lock after a while.
TEST_F(file_lock, waits_for_an_existing_lock)
{
    write_file("results.txt.lck", "");
    std::thread holder([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::filesystem::remove("results.txt.lck");
    });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    FILE* file = open_locked("results.txt", "a");
    std::string out = testing::internal::GetCapturedStdout();
    std::string errors = testing::internal::GetCapturedStderr();
    holder.join();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(errors, "results.txt is locked, waiting ...\n");
    EXPECT_EQ(out, "Locked results.txt\n");
    EXPECT_TRUE(file_exists("results.txt.lck"));
    EXPECT_EQ(close_locked(file), 0);
    EXPECT_FALSE(file_exists("results.txt.lck"));
}

TEST_F(file_lock, lock_file_names_its_owner)
{
    held_lock lock;
    ASSERT_TRUE(lock_file_of("work.txt", &lock));
    EXPECT_EQ(read_file("work.txt.lck"), our_owner_line());
    unlock_file(&lock);
    EXPECT_FALSE(file_exists("work.txt.lck"));
}

// Only a lock that names a process of this host that no longer runs is ours to remove;
// everything else may belong to a live process or to another program.
TEST_F(file_lock, stale_locks_are_cleared_others_are_left)
{
    struct owner_case {
        const char* name;
        std::string content;
        bool cleared;
    };
    const pid_t dead = dead_process();
    const owner_case cases[] = {
        {"dead process of this host", owner_line(dead, host_name()), true},
        {"our own id, given out again", owner_line(getpid(), host_name()), true},
        {"live process of this host", owner_line(getppid(), host_name()), false},
        {"dead process, with its start time", owner_line(dead, host_name(), 12345), true},
        {"live process with its own start time", owner_line(getppid(), host_name(), start_time_of(getppid())),
         false},
        {"live process that reused a dead owner's id", owner_line(getppid(), host_name(), start_time_of(getppid()) + 1),
         true},
        {"our own id and start time, in a lock we do not hold", our_owner_line(), true},
        {"start time that is not a number", std::to_string(dead) + " " + host_name() + " soon\n", false},
        {"start time 0", owner_line(dead, host_name(), 0), false},
        {"another host", owner_line(dead, "elsewhere.example"), false},
        {"empty: another program", "", false},
        {"another program's text", "locked by tool\n", false},
        {"id without a line end", std::to_string(dead) + " " + host_name(), false},
    };
    for (const owner_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("work.txt.lck", c.content);
        held_lock lock;
        testing::internal::CaptureStderr();
        lock_attempt attempt = try_lock_file("work.txt.lck", &lock);
        std::string errors = testing::internal::GetCapturedStderr();
        if (c.cleared) {
            EXPECT_EQ(attempt, lock_taken);
            long pid = std::stol(c.content);
            EXPECT_EQ(errors, "Removed work.txt.lck: it was left by process " + std::to_string(pid) +
                                  ", which is no longer running.\n");
            EXPECT_EQ(read_file("work.txt.lck"), our_owner_line());
            unlock_file(&lock);
        } else {
            EXPECT_EQ(attempt, lock_busy);
            EXPECT_EQ(errors, "");
            EXPECT_EQ(read_file("work.txt.lck"), c.content);
        }
    }
}

void age_file(const std::string& name, int seconds)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimensat(AT_FDCWD, name.c_str(), times, 0);
}

// The lock is written whole under a temporary name first; a kill can leave that name
// behind, and the next lock taken beside it removes it once its process is gone.
TEST_F(file_lock, stray_temporaries_of_killed_processes_are_removed)
{
    struct stray_case {
        const char* why;
        std::string name;
        int age_seconds;
        bool removed;
    };
    const std::string dead = std::to_string(dead_process());
    const stray_case cases[] = {
        {"dead process, minutes old", "torvel-lock-" + dead + ".tmp", 120, true},
        {"dead process, just made (perhaps another namespace's live one)", "torvel-lock-" + dead + "1.tmp", 0, false},
        {"live process", "torvel-lock-" + std::to_string(getppid()) + ".tmp", 120, false},
        {"not one of ours", "torvel-lock-" + dead + ".tmp.keep", 120, false},
        {"not one of ours either", "torvel-lock-x" + dead + ".tmp", 120, false},
    };
    for (const stray_case& c : cases) {
        write_file(c.name, "");
        age_file(c.name, c.age_seconds);
    }
    held_lock lock;
    ASSERT_EQ(try_lock_file("work.txt.lck", &lock), lock_taken);
    EXPECT_EQ(read_file("work.txt.lck"), our_owner_line());
    EXPECT_FALSE(file_exists("torvel-lock-" + std::to_string(getpid()) + ".tmp"));
    for (const stray_case& c : cases) EXPECT_EQ(file_exists(c.name), !c.removed) << c.why;
    unlock_file(&lock);
    EXPECT_FALSE(file_exists("work.txt.lck"));

    // A kill between the link and the removal of the temporary leaves it linked to the lock;
    // a later process with the same id (a restarted container) must not write into it.
    const std::string held = owner_line(getppid(), host_name(), start_time_of(getppid()));
    write_file("held.txt.lck", held);
    ASSERT_EQ(link("held.txt.lck", ("torvel-lock-" + std::to_string(getpid()) + ".tmp").c_str()), 0);
    ASSERT_EQ(try_lock_file("work.txt.lck", &lock), lock_taken);
    EXPECT_EQ(read_file("held.txt.lck"), held);
    EXPECT_EQ(read_file("work.txt.lck"), our_owner_line());
    unlock_file(&lock);
}

// Takes the lock, checks that nobody else is inside, leaves (releasing the lock or not);
// false when someone was.
bool hold_alone(const char* name, bool release)
{
    held_lock lock;
    if (!lock_file_of(name, &lock)) return false;
    int inside = open("inside", O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (inside >= 0) {
        close(inside);
        usleep(100);
        unlink("inside");
    }
    if (release) unlock_file(&lock);
    return inside >= 0;
}

// Processes that find the same stale lock at once: one clears it, and the lock still
// admits one holder at a time. Every other round the holder dies without releasing it.
TEST_F(file_lock, processes_racing_for_stale_locks_hold_them_one_at_a_time)
{
    write_file("shared.txt.lck", owner_line(dead_process(), host_name()));
    std::vector<pid_t> children;
    for (int c = 0; c < 6; ++c) {
        pid_t child = fork();
        if (child == 0) {
            std::freopen("/dev/null", "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            for (int round = 0; round < 20; ++round) {
                if (round % 2 == 0) {
                    if (!hold_alone("shared.txt", true)) _exit(1);
                    continue;
                }
                pid_t holder = fork();
                if (holder == 0) _exit(hold_alone("shared.txt", false) ? 0 : 1);
                int status = 0;
                if (waitpid(holder, &status, 0) != holder || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// A lock left behind by a dead process must not hold up a stop request.
TEST_F(file_lock, stop_request_ends_the_wait)
{
    write_file("results.txt.lck", "");
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_quitting = 1;
    });
    testing::internal::CaptureStderr();
    FILE* file = open_locked("results.txt", "a");
    std::string errors = testing::internal::GetCapturedStderr();
    stopper.join();
    g_quitting = 0;
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(errors, "results.txt is locked, waiting ...\n"
                      "Stopped waiting for the lock on results.txt\n");
    EXPECT_TRUE(file_exists("results.txt.lck"));
    EXPECT_FALSE(file_exists("results.txt"));
    // The entry stayed free.
    std::filesystem::remove("results.txt.lck");
    FILE* again = open_locked("results.txt", "a");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(close_locked(again), 0);
}

} // namespace
