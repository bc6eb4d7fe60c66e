// Each test works in a fresh folder of its own, as its current directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/run_program.h"

class scratch_folder_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = make_scratch_folder();
        ASSERT_FALSE(folder_.empty());
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir("/"), 0);
        remove_folder(folder_);
    }
    std::string folder_;
};
