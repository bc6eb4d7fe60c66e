// A run whose stage 1 steps take far longer or shorter than the threads file recorded for
// its CPU thread count (another process came or went) measures the count again once,
// appends the new choice and finishes with the right result.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

// M968819 has the factor 156948679, found with B1 = 5000; its length is 48K and a
// progress line comes every 1000 of its 7232 iterations.
const std::vector<std::string> arguments = {"-c", "1000", "-b1", "5000", "-b2", "5000", "968819"};
const char* factor_line = "M968819 has a factor: 156948679";
const char* again_text = "measuring the thread count again.\n";

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(measure_again, steps_far_from_the_recorded_time_measure_the_count_again)
{
    const std::string folder = make_scratch_folder();
    ASSERT_FALSE(folder.empty());
    program_run how;
    how.working_directory = folder;
    how.arguments = arguments;
    // The first run names the threads file and measures the length.
    const program_result first = run_program(TORVEL_BINARY, how);
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    const std::string before = "No ", after = "_threads.txt file found.";
    const size_t end = first.out.find(after);
    ASSERT_NE(end, std::string::npos) << first.out;
    const size_t start = first.out.rfind(before, end) + before.size();
    const std::string device = first.out.substr(start, end - start);
    const std::string threads_file = folder + "/" + device + "_threads.txt";
    // The device name ends in the number of cores ("...x15"): the same count given by the
    // user names the same file.
    const std::string all_cores = device.substr(device.rfind('x') + 1);
    if (first.out.find(" CPU threads.\n") == std::string::npos) {
        remove_folder(folder);
        GTEST_SKIP() << "the thread count is given, or there is one core";
    }
    const struct {
        const char* name;
        const char* recorded;          // the file's line for 48K
        bool given;   // OMP_NUM_THREADS set to all cores
        bool again;
    } cases[] = {
        {"steps far slower than recorded", "   48  256  128  128   0.0001    1\n", false, true},
        {"steps far faster than recorded", "   48  256  128  128 999.0000    1\n", false, true},
        {"a count the user gave", "   48  256  128  128   0.0001    1\n", true, false},
    };
    for (const auto& c : cases) {
        write_text_file(threads_file, c.recorded);
        program_run again = how;
        if (c.given) again.environment.push_back("OMP_NUM_THREADS=" + all_cores);
        const program_result r = run_program(TORVEL_BINARY, again);
        EXPECT_EQ(r.exit_status, 0) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(factor_line), std::string::npos) << c.name << "\n" << r.out;
        const std::string file = read_text_file(threads_file);
        if (c.again) {
            // Once in a run, however far the later intervals depart again.
            EXPECT_EQ(count_of(r.out, again_text), 1u) << c.name << "\n" << r.out;
            EXPECT_EQ(file.rfind(c.recorded, 0), 0u) << c.name << ": the earlier line stays\n" << file;
            EXPECT_EQ(count_of(file, "\n"), 2u) << c.name << "\n" << file;
        } else {
            EXPECT_EQ(r.out.find(again_text), std::string::npos) << c.name << "\n" << r.out;
            EXPECT_EQ(r.out.find("Running benchmark"), std::string::npos) << c.name << "\n" << r.out;
            EXPECT_EQ(file, c.recorded) << c.name;
        }
    }
    remove_folder(folder);
}

}  // namespace
