// Runs each test in a fresh temporary folder, removed afterwards, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class scratch_directory_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the change of folder, because TearDown() must return there.
        previous_ = std::filesystem::current_path();
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/torvel_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    void TearDown() override
    {
        // Leaves the folder before deleting it.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline void write_file(const std::string& name, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is in the file on
    // return. Binary mode keeps "\r\n" as given.
    std::ofstream(name, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string.
inline std::string read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool file_exists(const std::string& name) { return std::filesystem::exists(name); }
