/*
 * Checks append_line_durably through what it leaves behind: the return value, the exact error
 * text, the bytes of the file and the absence of its ".lck" companion. Success, unusual file
 * endings and failed opens or writes run in the test process. The partial write needs a file size
 * limit and therefore runs in a forked child.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/workfile/scratch_directory.h"
#include "workfile/durable_append.h"

namespace {

using durable_append = scratch_directory_test;

// This text carries its line end while the appended line does not; the expected contents show that
// the function adds it.
const std::string earlier = "M81119 found no factor (P-1, B1=300, B2=400, e=2, n=4K Torvel v0.22.notstable)\n";
const char line[] = "M81131 has a factor: 162263 (P-1, B1=300, B2=400, e=2, n=4K Torvel v0.22.notstable)";

int append(const char* file, std::string* errors)
{
    testing::internal::CaptureStderr();
    int result = append_line_durably(file, line);
    *errors = testing::internal::GetCapturedStderr();
    return result;
}

TEST_F(durable_append, appends_the_line_under_the_lock)
{
    write_file("results.txt", earlier);
    std::string errors;
    EXPECT_EQ(append("results.txt", &errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(read_file("results.txt"), earlier + line + "\n");
    EXPECT_FALSE(file_exists("results.txt.lck"));
}

// The line always starts a line of its own: a last line left without its end (a crash,
// another program) gets one first.
TEST_F(durable_append, starts_on_a_line_of_its_own)
{
    struct content_case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;
    };
    const content_case cases[] = {
        {"no file", false, "", std::string(line) + "\n"},
        {"empty file", true, "", std::string(line) + "\n"},
        {"whole lines", true, earlier, earlier + line + "\n"},
        {"a blank last line", true, "\n", std::string("\n") + line + "\n"},
        {"a cut last line", true, "M81119 has a fac", std::string("M81119 has a fac\n") + line + "\n"},
        {"whole lines, then a cut one", true, earlier + "M81", earlier + "M81\n" + line + "\n"},
    };
    for (const content_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so the previous result must go first; "no file" depends
        // on it.
        std::filesystem::remove("results.txt");
        // A missing and an empty file both have an empty `before`; only `exists` tells them apart.
        if (c.exists) write_file("results.txt", c.before);
        std::string errors;
        EXPECT_EQ(append("results.txt", &errors), 0);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(read_file("results.txt"), c.after);
    }
}

// Every failure is reported with the file and the step, and releases the lock.
TEST_F(durable_append, failures_are_reported)
{
    struct failure_case {
        const char* name;
        const char* file;
        std::string errors;
    };
    // Opening /dev/full works and writing to it fails with ENOSPC, which gets this case past the
    // open to the write step. The link gives it a name in the current folder, where the lock is
    // looked for.
    symlink("/dev/full", "full.txt");
    std::filesystem::create_directory("folder.txt");
    // The missing folder gives two messages because the lock file fails as well as the file
    // itself; the folder in the way stops only the second step.
    const failure_case cases[] = {
        {"full device", "full.txt", "Cannot write full.txt: No space left on device\n"},
        {"missing folder", "missing/results.txt",
         "Cannot open lockfile: No such file or directory\n"
         "Cannot open missing/results.txt: No such file or directory\n"},
        {"a folder in the way", "folder.txt", "Cannot open folder.txt: Is a directory\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string errors;
        EXPECT_EQ(append(c.file, &errors), -1);
        EXPECT_EQ(errors, c.errors);
        EXPECT_FALSE(file_exists(std::string(c.file) + ".lck"));
    }
}

// A write that stops part way (here at a file size limit, as on a full disk) leaves the
// file as it was: no partial line for the next line to run into.
TEST_F(durable_append, partial_write_is_cut_off)
{
    write_file("results.txt", earlier);
    // The size limit and the ignored signal stay in the child and cannot disturb later tests.
    pid_t child = fork();
    if (child == 0) {
        std::freopen("errors.txt", "w", stderr);
        // By default SIGXFSZ would kill the child at the limit; ignored, it lets the write fail
        // with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        // `earlier` has 79 bytes, so the limit is 89 and only 10 of the 84 bytes of the new line
        // and its end fit. The 41-byte message in errors.txt stays below the same limit.
        limit.rlim_cur = limit.rlim_max = earlier.size() + 10;
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit status 0 means the append reported failure, as wanted.
        _exit(append_line_durably("results.txt", line) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("errors.txt"), "Cannot write results.txt: File too large\n");
    // The 10 bytes that did fit must be gone again.
    EXPECT_EQ(read_file("results.txt"), earlier);
    EXPECT_FALSE(file_exists("results.txt.lck"));
}

} // namespace
