#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/settings.h"
#include "tests/workfile/scratch_directory.h"
#include "workfile/file_lock.h"

namespace {

using file_lock = scratch_directory_test;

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
