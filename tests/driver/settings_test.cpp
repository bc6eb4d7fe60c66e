/*
 * Checks how start-up settles the run settings from the command line, an ini file and built-in
 * defaults, and how it turns a number argument into an assignment. Each case goes through
 * settle(), which writes or removes the ini file, builds an argument vector and calls
 * settle_settings in this process; the tests then read g_settings and g_assignment. Those globals
 * are shared by all cases, so each case has to settle afresh before its values are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gmp.h>
#include <string>

#include <unistd.h>
#include <vector>

#include "common/run_settings.h"
#include "driver/start_up.h"

namespace {

struct settled {
    int Threads, CheckpointIterations, fft_length_setting, SaveAllCheckpoints;
    const char* SaveFolder;
    // Polite stays 1 when politeness is switched off: a value of 0 gives Polite = 1 and polite_on
    // = 0, while 3 gives 3 and 1.
    int Polite, polite_on;
    const char* WorkFile;
    int DeviceNumber, KeepStage1SaveFile, UnusedMem, Interactive;
};

struct settings_case {
    std::vector<std::string> arguments;
    const char* ini;  // null: no ini file
    settled expected;
};

// Settles the settings in this process as start-up does, with the warnings kept quiet.
void settle(std::vector<std::string> arguments, const char* ini, const std::string& ini_path)
{
    // A null ini means that the file is absent, so one left by the previous case has to go.
    std::remove(ini_path.c_str());
    if (ini) {
        std::FILE* file = std::fopen(ini_path.c_str(), "w");
        std::fputs(ini, file);
        std::fclose(file);
    }
    // The insertion comes before any pointer is taken, since it may move the strings that argv
    // points into.
    arguments.insert(arguments.begin(), {"Torvel", "-i", ini_path});
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(&a[0]);
    // argv ends with a null pointer as in main; the count passed along does not include it.
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    settle_settings(static_cast<int>(arguments.size()), argv.data());
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
}

TEST(settings, command_line_over_ini_file_over_defaults)
{
    const settled defaults = {256, 10000, 0, 0, "", 1, 1, "worktodo.txt", 0, 0, 100, 0};
    settled saving = defaults;
    saving.SaveAllCheckpoints = 1;
    saving.SaveFolder = "savefiles";
    // Sizes with a suffix are multiples of 1024: 4M is 4 * 1048576 = 4194304 and 2048K is 2097152.
    // Of two CheckpointIterations lines the first counts, and a WorkFile value ends at its first
    // blank, so "my work.txt" gives "my".
    const settings_case cases[] = {
        {{}, nullptr, defaults},
        {{}, "", defaults},
        // -eb1 turns on saving; without an ini file the folder still needs a name.
        {{"-eb1", "5"}, nullptr, saving},
        {{"-s", "backup", "-polite", "0", "-c", "500", "-threads", "128", "-f", "4M", "-k", "-d", "0"},
         nullptr,
         {128, 500, 4194304, 1, "backup", 1, 0, "worktodo.txt", 0, 0, 100, 1}},
        {{},
         "Polite=0\nThreads=512\nFFTLength=2048K\nKeepStage1SaveFile=1\nUnusedMem=300\n"
         "CheckpointIterations=5000\nCheckpointIterations=20000\nWorkFile=my work.txt\nDeviceNumber=3\n"
         "Interactive=1\nSaveAllCheckpoints=1\n",
         {512, 5000, 2097152, 1, "savefiles", 1, 0, "my", 3, 1, 300, 1}},
        // The ini folder replaces the one of -s; with no SaveFolder key it is "savefiles".
        {{"-s", "backup"}, "SaveFolder=kept\n", {256, 10000, 0, 1, "kept", 1, 1, "worktodo.txt", 0, 0, 100, 0}},
        {{"-s", "backup"}, "", saving},
        // Command-line values are not read from the ini file.
        {{"-threads", "128", "-polite", "0", "-c", "7", "-f", "100", "x.txt"},
         "Threads=64\nPolite=5\nCheckpointIterations=9\nFFTLength=4K\nWorkFile=y.txt\n",
         {128, 7, 100, 0, "", 1, 0, "x.txt", 0, 0, 100, 0}},
        {{"-polite", "3"}, "Polite=0\n", {256, 10000, 0, 0, "", 3, 1, "worktodo.txt", 0, 0, 100, 0}},
        // A checkpoint interval below 1 would be divided by.
        {{}, "CheckpointIterations=0\n", defaults},
        {{}, "CheckpointIterations=-3\n", defaults},
    };
    // The process id keeps test processes running side by side from sharing one file.
    const std::string ini_path = ::testing::TempDir() + "torvel_settings_test_" + std::to_string(getpid()) + ".ini";
    for (const settings_case& c : cases) {
        std::string label = (c.ini ? c.ini : "(no ini)") + std::string(" / args:");
        for (const std::string& a : c.arguments)
            label += " " + a;
        SCOPED_TRACE(label);
        settle(c.arguments, c.ini, ini_path);
        const run_settings& s = g_settings;
        const settled& e = c.expected;
        EXPECT_EQ(s.Threads, e.Threads);
        EXPECT_EQ(s.CheckpointIterations, e.CheckpointIterations);
        EXPECT_EQ(s.fft_length_setting, e.fft_length_setting);
        EXPECT_EQ(s.SaveAllCheckpoints, e.SaveAllCheckpoints);
        EXPECT_STREQ(s.SaveFolder, e.SaveFolder);
        EXPECT_EQ(s.Polite, e.Polite);
        EXPECT_EQ(s.polite_on, e.polite_on);
        EXPECT_STREQ(s.WorkFile, e.WorkFile);
        EXPECT_EQ(s.DeviceNumber, e.DeviceNumber);
        EXPECT_EQ(s.KeepStage1SaveFile, e.KeepStage1SaveFile);
        EXPECT_EQ(s.UnusedMem, e.UnusedMem);
        EXPECT_EQ(s.Interactive, e.Interactive);
        EXPECT_STREQ(s.ResultsFile, "results.txt");
    }
    std::remove(ini_path.c_str());
}

TEST(settings, positional_number_becomes_the_next_prime_with_its_trial_factoring_depth)
{
    const struct {
        const char* argument;
        int tf_depth;  // 0: not checked
        int tests_saved;
    } cases[] = {
        {"81119", 45, 1}, {"1000000", 55, 1}, {"2", 5, 1}, {"1", 0, 1},
        {"50000000", 0, 2}, {"2147483600", 0, 2}, {"  +81118 ", 45, 1},
    };
    const std::string ini_path = ::testing::TempDir() + "torvel_positional_test_" + std::to_string(getpid()) + ".ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        settle({c.argument}, nullptr, ini_path);
        // Odd numbers from v | 1 upward: the smallest odd prime not below v | 1.
        mpz_t v;
        // mpz_nextprime returns a prime strictly above its argument, so one is taken off to let v
        // | 1 itself qualify: 81118 becomes 81119, then 81118 again, and the result is 81119. The
        // floor of 2 makes the arguments 1 and 2 both give 3.
        mpz_init_set_ui(v, std::max((std::atoi(c.argument) | 1) - 1, 2));
        mpz_nextprime(v, v);
        EXPECT_EQ(g_assignment.exponent, mpz_get_ui(v));
        mpz_clear(v);
        if (c.tf_depth)
            EXPECT_EQ(g_assignment.tf_depth, c.tf_depth);
        EXPECT_EQ(g_assignment.tests_saved, c.tests_saved);
        // The number must not be taken for a work file name, as a plain word such as x.txt is.
        EXPECT_STREQ(g_settings.WorkFile, "worktodo.txt");
    }
}

} // namespace
