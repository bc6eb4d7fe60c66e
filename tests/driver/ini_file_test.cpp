/*
 * Reads single keys back from small ini texts and compares the result code, the value stored and,
 * for integer keys, what is printed on standard error. The fixture owns one scratch file, which
 * each case overwrites before its read and which is deleted after the test. expect_int_cases runs
 * the tables for integer keys, while the word tests loop over tables of their own. Those loops
 * preset the output variable to something no case expects, so a reader that leaves it alone on a
 * missing key fails as well.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/ini_file.h"

namespace {

struct ini_file_fixture : ::testing::Test {
    // The process id keeps test processes that run at the same time apart; within one process the
    // tests take turns on the same path.
    std::string path = ::testing::TempDir() + "torvel_ini_test_" + std::to_string(getpid()) + ".ini";
    void write(const std::string& text)
    {
        // Mode "w" empties the file first, so nothing of the previous case can match. The length
        // comes from text.size(), which lets a text with a zero byte reach the file whole.
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    void TearDown() override { std::remove(path.c_str()); }
};

struct int_case {
    std::string text;
    ini_read_result result;
    int value;
    // Rows that leave this member out get an empty string and so demand silence on standard error.
    std::string warning;   // "": none
};

// The key Threads and the default 256 are fixed here, so rows that expect the default must say
// 256.
void expect_int_cases(ini_file_fixture& f, const std::vector<int_case>& cases, whole_range range)
{
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.text);
        f.write(c.text);
        int value = -7;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ini_read_int(f.path.c_str(), "Threads", &value, 256, range), c.result);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(warning, c.warning);
    }
}

TEST_F(ini_file_fixture, integer_keys_match_only_at_line_start_followed_by_equals)
{
    // The filler takes up exactly the first piece of 130 characters, so the key that follows it
    // starts the second piece and 9 is read.
    const std::string piece_filler(130, 'x');
    // No row here has a warning, so a bad value followed by a good one has to pass in silence:
    // 2147483648 is one too large for an int, and the next line's 2147483647 is taken without a
    // word.
    expect_int_cases(*this,
                     {
                         {"Threads=512\n", ini_found, 512},
                         {"Threads=512 \r\n", ini_found, 512},
                         {" Threads=512\n", ini_missing, 256},
                         {"Threads =512\n", ini_missing, 256},
                         {"threads=512\n", ini_missing, 256},
                         {"ThreadsX=64\nThreads=32\n", ini_found, 32},
                         // A key whose value does not convert is passed over; a later line may match.
                         {"Threads=abc\nThreads=128\n", ini_found, 128},
                         {"Threads=\nThreads=64", ini_found, 64},
                         {"Threads=2147483648\r\nThreads=2147483647\n", ini_found, 2147483647},
                         // First match wins.
                         {"Threads=64\nThreads=128\n", ini_found, 64},
                         {"# Threads=64\n\nOther=1\n", ini_missing, 256},
                         {"", ini_missing, 256},
                         // Lines are examined in pieces of 130 characters, each as a line of its own.
                         {piece_filler + "Threads=9\n", ini_found, 9},
                     },
                     any_int);
}

// A value that is not a whole number in range, with nothing after it, is never used: when
// no later line holds a good one, one warning names the first and the default is taken.
TEST_F(ini_file_fixture, refused_values_are_named_once_and_give_the_default)
{
    auto warning = [](const std::string& problem) {
        return "Warning: Couldn't parse ini file option Threads: " + problem + "; using default: 256\n";
    };
    // The quoted value starts after the leading blanks. Text after the digits counts before the
    // range does: "-2147483649 threads" is too small as well, but is reported as no whole number.
    // The literal with the zero byte is split because \012 would be read as one octal escape, and
    // its length 13 is given because the constructor would otherwise stop at the zero.
    expect_int_cases(*this,
                     {
                         {"Threads=  -64 bits\n", ini_refused, 256, warning("\"-64 bits\" is not a whole number")},
                         {"Threads=5x\nThreads=1e3\n", ini_refused, 256, warning("\"5x\" is not a whole number")},
                         {"Threads=3 00\n", ini_refused, 256, warning("\"3 00\" is not a whole number")},
                         {"Threads=99999999999\n", ini_refused, 256,
                          warning("99999999999 is out of range (-2147483648 to 2147483647)")},
                         {"Threads=-2147483649 threads\n", ini_refused, 256,
                          warning("\"-2147483649 threads\" is not a whole number")},
                         {std::string("Threads=5\0" "12\n", 13), ini_refused, 256,
                          warning("\"5\\x0012\" is not a whole number")},
                     },
                     any_int);
    // With the range starting at 0, -1 is refused although it fits an int; a following 0 is still
    // found, so the lower end belongs to the range.
    expect_int_cases(*this,
                     {
                         {"Threads=-1\nThreads=0\n", ini_found, 0},
                         {"Threads=-1\n", ini_refused, 256, warning("-1 is out of range (0 to 2147483647)")},
                     },
                     {0, 2147483647});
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
    // The first "key=" line decides even when a later line has a name, the opposite of WorkFile
    // above. The result true with an empty value tells "none" from a key that is absent, which
    // gives false and the default.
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
    EXPECT_EQ(ini_read_int("/nonexistent/folder/Torvel.ini", "Threads", &value, 256, any_int), ini_missing);
    EXPECT_EQ(value, 256);
    EXPECT_FALSE(ini_read_string("/nonexistent/folder/Torvel.ini", "WorkFile", text, "worktodo.txt"));
    EXPECT_STREQ(text, "worktodo.txt");
    EXPECT_FALSE(ini_file_exists("/nonexistent/folder/Torvel.ini"));
    EXPECT_FALSE(ini_file_exists(""));
    // An empty file counts as existing, although reading a key from it gives the same ini_missing
    // as no file at all.
    write("");
    EXPECT_TRUE(ini_file_exists(path.c_str()));
}

} // namespace
