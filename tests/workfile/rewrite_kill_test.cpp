// A process killed at any step of the work file's rewrite leaves the old or the new work
// file, whole, and the next removal recovers. This test program intercepts the stdio and
// sync calls the rewrite makes; a child process runs the removal and kills itself right
// before the k-th of them, for k = 1, 2, ... until the removal runs to its end.
#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/workfile/scratch_directory.h"
#include "workfile/work_completion.h"

namespace {

int g_kill_before_call = 0;   // 0: no kill
int g_calls = 0;

void before_call()
{
    if (g_kill_before_call > 0 && ++g_calls == g_kill_before_call) raise(SIGKILL);
}

template <typename function>
function next_definition(const char* name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

FILE* fopen(const char* name, const char* mode)
{
    static auto real = next_definition<FILE* (*)(const char*, const char*)>("fopen");
    before_call();
    return real(name, mode);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* file)
{
    static auto real = next_definition<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    before_call();
    return real(data, size, count, file);
}

int fflush(FILE* file)
{
    static auto real = next_definition<int (*)(FILE*)>("fflush");
    before_call();
    return real(file);
}

int fsync(int fd)
{
    static auto real = next_definition<int (*)(int)>("fsync");
    before_call();
    return real(fd);
}

int fclose(FILE* file)
{
    static auto real = next_definition<int (*)(FILE*)>("fclose");
    before_call();
    return real(file);
}

} // extern "C"

namespace {

using work_rewrite = scratch_directory_test;

TEST_F(work_rewrite, kill_at_each_step_leaves_a_whole_work_file)
{
    const std::string old_text = "# header\n"
                                 "Pfactor=1,2,81131,-1,70,2\n"
                                 "# the next one\n"
                                 "Pfactor=1,2,81119,-1,70,2\n"
                                 "Pminus1=1,2,81157,-1,50,847\n";
    const std::string new_text = "# header\nPfactor=1,2,81131,-1,70,2\nPminus1=1,2,81157,-1,50,847\n";
    bool left_old = false, left_new = false, left_lock = false;
    for (int k = 1;; ++k) {
        ASSERT_LT(k, 50) << "the removal never ran to its end";
        SCOPED_TRACE("killed before call " + std::to_string(k));
        write_file("work.txt", old_text);
        pid_t child = fork();
        if (child == 0) {
            g_kill_before_call = k;
            _exit(clear_assignment("work.txt", 81119));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(read_file("work.txt"), new_text);
            EXPECT_FALSE(file_exists("work.txt.lck"));
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::string left = read_file("work.txt");
        ASSERT_TRUE(left == old_text || left == new_text) << left;
        left_old = left_old || left == old_text;
        left_new = left_new || left == new_text;

        // The next start finds the dead process's lock (none when the kill came while the
        // lock was still being written under its temporary name), clears it and finishes
        // the job.
        const bool lock_left = file_exists("work.txt.lck");
        left_lock = left_lock || lock_left;
        testing::internal::CaptureStderr();
        int again = clear_assignment("work.txt", 81119);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("Removed work.txt.lck: it was left by process " + std::to_string(child) +
                              ", which is no longer running.\n") != std::string::npos,
                  lock_left)
            << errors;
        EXPECT_EQ(again, left == old_text ? 0 : 5);
        EXPECT_EQ(read_file("work.txt"), new_text);
        EXPECT_FALSE(file_exists("work.txt.lck"));
    }
    // Kills fell both before and after the rename, and while the lock was held.
    EXPECT_TRUE(left_old);
    EXPECT_TRUE(left_new);
    EXPECT_TRUE(left_lock);
}

} // namespace
