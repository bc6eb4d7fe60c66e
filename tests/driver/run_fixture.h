// A scratch folder holding a threads file for the lengths the runs use, so that no
// thread benchmark runs first. The runs use one thread: they test run control, and the
// CPU backend's per-device tables are named with the thread count.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

#include "tests/support/run_program.h"

struct run_folder : ::testing::Test {
    std::string folder;

    void SetUp() override
    {
        folder = make_scratch_folder();
        ASSERT_FALSE(folder.empty());
        // The per-device table names come from the device; the FFT table hint shows it.
        program_result result = run({});
        const std::string before = "No ", after = "_fft.txt file found.";
        size_t end = result.out.find(after);
        ASSERT_NE(end, std::string::npos) << result.out;
        size_t start = result.out.rfind(before, end) + before.size();
        write_text_file(folder + "/" + result.out.substr(start, end - start) + "_threads.txt",
                        "    4  256  128  128   1.0000\n"
                        "   54  256  128  128   1.0000\n"
                        "  256  256  128  128   1.0000\n"
                        "  432  256  128  128   1.0000\n");
    }
    void TearDown() override { remove_folder(folder); }

    program_result run(program_run how)
    {
        how.working_directory = folder;
        how.environment.push_back("OMP_NUM_THREADS=1");
        return run_program(TORVEL_BINARY, how);
    }
    std::string file(const std::string& name) { return read_text_file(folder + "/" + name); }
    // Names of the form c<p>s1, t<p>s2 and so on.
    bool holds_checkpoint_files()
    {
        bool found = false;
        DIR* listing = opendir(folder.c_str());
        while (dirent* entry = listing ? readdir(listing) : nullptr) {
            const std::string name = entry->d_name;
            found = found || (name.size() > 3 && (name[0] == 'c' || name[0] == 't') && std::isdigit(name[1]) &&
                              name[name.size() - 2] == 's');
        }
        if (listing)
            closedir(listing);
        return found;
    }
    bool exists(const std::string& name)
    {
        struct stat status;
        return stat((folder + "/" + name).c_str(), &status) == 0;
    }
};
