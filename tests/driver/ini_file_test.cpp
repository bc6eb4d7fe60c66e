#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "driver/ini_file.h"

namespace {

struct ini_file_fixture : ::testing::Test {
    std::string path = ::testing::TempDir() + "torvel_ini_test_" + std::to_string(getpid()) + ".ini";
    void write(const std::string& text)
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    void TearDown() override { std::remove(path.c_str()); }
};

struct int_case {
    const char* text;
    bool found;
    int value;
    const char* warning;   // null: none
};

TEST_F(ini_file_fixture, integer_keys_match_only_at_line_start_followed_by_equals)
{
    const std::string piece_filler(130, 'x');
    const int_case cases[] = {
        {"Threads=512\n", true, 512},
        {" Threads=512\n", false, 256},
        {"Threads =512\n", false, 256},
        {"threads=512\n", false, 256},
        {"ThreadsX=64\nThreads=32\n", true, 32},
        // A key whose value does not convert is passed over; a later line may match.
        {"Threads=abc\nThreads=128\n", true, 128},
        {"Threads=\nThreads=64", true, 64},
        // First match wins.
        {"Threads=64\nThreads=128\n", true, 64},
        {"Threads=  -64 bits\n", true, -64},
        // A number beyond 32 bits is named in a warning and its line passed over.
        {"Threads=99999999999\n", false, 256,
         "Warning: Couldn't parse ini file option Threads: 99999999999 does not fit in 32 bits\n"},
        {"Threads=2147483648\r\nThreads=2147483647\n", true, 2147483647,
         "Warning: Couldn't parse ini file option Threads: 2147483648 does not fit in 32 bits\n"},
        {"Threads=-2147483649 threads\n", false, 256,
         "Warning: Couldn't parse ini file option Threads: -2147483649 threads does not fit in 32 bits\n"},
        {"# Threads=64\n\nOther=1\n", false, 256},
        {"", false, 256},
    };
    for (const int_case& c : cases) {
        write(c.text);
        int value = -7;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ini_read_int(path.c_str(), "Threads", &value, 256), c.found) << c.text;
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(warning, c.warning ? c.warning : "") << c.text;
    }
    // Lines are examined in pieces of 130 characters, each as a line of its own.
    write(piece_filler + "Threads=9\n");
    int value = 0;
    EXPECT_TRUE(ini_read_int(path.c_str(), "Threads", &value, 256));
    EXPECT_EQ(value, 9);
}

TEST_F(ini_file_fixture, word_values_end_at_white_space)
{
    const struct {
        const char* text;
        bool found;
        const char* value;
    } cases[] = {
        {"WorkFile=my work.txt\n", true, "my"},
        {"WorkFile=   spaced.txt\n", true, "spaced.txt"},
        {"WorkFile=\nWorkFile=later.txt\n", true, "later.txt"},
        {"WorkFile=\n", false, "worktodo.txt"},
        {"Workfile=x.txt\n", false, "worktodo.txt"},
    };
    for (const auto& c : cases) {
        write(c.text);
        char value[132] = "unchanged";
        EXPECT_EQ(ini_read_string(path.c_str(), "WorkFile", value, "worktodo.txt"), c.found) << c.text;
        EXPECT_STREQ(value, c.value) << c.text;
    }
}

// "key=" alone says "none" for keys that allow it; for the other word keys it is no value.
TEST_F(ini_file_fixture, empty_word_values_where_allowed)
{
    const struct {
        const char* text;
        bool found;
        const char* value;
    } cases[] = {
        {"JsonResultsFile=\n", true, ""},
        {"JsonResultsFile= \t\r\n", true, ""},
        {"JsonResultsFile=", true, ""},
        {"JsonResultsFile=\nJsonResultsFile=later.json\n", true, ""},
        {"JsonResultsFile=mine.json trailing\n", true, "mine.json"},
        {"# JsonResultsFile=\n", false, "results.json.txt"},
    };
    for (const auto& c : cases) {
        write(c.text);
        char value[132] = "unchanged";
        EXPECT_EQ(ini_read_string_or_empty(path.c_str(), "JsonResultsFile", value, "results.json.txt"), c.found)
            << c.text;
        EXPECT_STREQ(value, c.value) << c.text;
    }
}

TEST_F(ini_file_fixture, missing_file_gives_defaults_and_does_not_exist)
{
    int value = 0;
    char text[132];
    EXPECT_FALSE(ini_read_int("/nonexistent/folder/Torvel.ini", "Threads", &value, 256));
    EXPECT_EQ(value, 256);
    EXPECT_FALSE(ini_read_string("/nonexistent/folder/Torvel.ini", "WorkFile", text, "worktodo.txt"));
    EXPECT_STREQ(text, "worktodo.txt");
    EXPECT_FALSE(ini_file_exists("/nonexistent/folder/Torvel.ini"));
    EXPECT_FALSE(ini_file_exists(""));
    write("");
    EXPECT_TRUE(ini_file_exists(path.c_str()));
}

} // namespace
