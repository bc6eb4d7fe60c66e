// A stop request while the first run of a length measures its block sizes: the
// run ends there, with nothing written from the partial timings and no stage begun.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    while (dirent* entry = listing ? readdir(listing) : nullptr)
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    if (listing) closedir(listing);
    return names;
}

TEST(first_run_stop, a_stop_during_the_thread_benchmark_ends_the_run_before_stage_1)
{
    const std::string work = "Pminus1=1,2,4500007,-1,1000,2000\n";
    for (const int signal_number : {SIGTERM, SIGINT}) {
        const std::string folder = make_scratch_folder();
        ASSERT_FALSE(folder.empty());
        write_text_file(folder + "/worktodo.txt", work);
        program_run how;
        how.working_directory = folder;
        how.environment.push_back("OMP_NUM_THREADS=1");
        // No threads file: the run of this 4.5M exponent measures its length first.
        how.signal_after_text = "CUDA bench, testing various thread sizes for fft ";
        how.signal_number = signal_number;
        const program_result r = run_program(TORVEL_BINARY, how);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.out.find(" caught"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("stopped, nothing saved.\n"), std::string::npos) << r.out;
        // No summary of timings cut short, and no stage begun.
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Best time"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Using threads"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("stage 1"), std::string::npos) << r.out;
        EXPECT_EQ(read_text_file(folder + "/worktodo.txt"), work);
        // Only the work file: no threads file, no checkpoint, no results.
        EXPECT_EQ(files_in(folder), std::vector<std::string>{"worktodo.txt"});
        remove_folder(folder);
    }
}

// The FFT length benchmark as a mode of its own: a stop after its first length ends it
// in order (before the handler came with the first exponent, the signal killed it), and
// no table is written from the lengths it had timed.
TEST(first_run_stop, a_stop_during_the_fft_benchmark_writes_no_table)
{
    const std::string folder = make_scratch_folder();
    ASSERT_FALSE(folder.empty());
    program_run how;
    how.working_directory = folder;
    how.arguments = {"-cufftbench", "1", "512", "2"};
    how.environment.push_back("OMP_NUM_THREADS=1");
    how.signal_after_text = "fft size = 2K";
    how.signal_number = SIGTERM;
    const program_result r = run_program(TORVEL_BINARY, how);
    EXPECT_EQ(r.killed_by, 0) << r.out << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\tSIGTERM caught"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("fft size = 512K"), std::string::npos) << "the stop came too late";
    for (const std::string& name : files_in(folder))
        EXPECT_EQ(name.find("_fft.txt"), std::string::npos) << name;
    remove_folder(folder);
}

}  // namespace
