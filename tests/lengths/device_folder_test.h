// Each test runs in a fresh scratch folder with the CPU device described, so the
// per-device table files it reads and writes are its own.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <string>

#include "engine/device/device.h"
#include "engine/engine.h"
#include "engine/thread_settings.h"
#include "tests/support/run_program.h"

class device_folder_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The benchmarks' timings only have to exist: two threads keep the parallel paths
        // in use without waiting on cores a loaded machine does not have free.
        omp_set_num_threads(2);
        ASSERT_EQ(device_get_properties(&g_device_props, 0), device_success);
        folder_ = make_scratch_folder();
        ASSERT_FALSE(folder_.empty());
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        previous_ = previous;
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(previous_.c_str()), 0);
        remove_folder(folder_);
    }
    // The per-device file with this suffix ("_fft.txt", "_threads.txt").
    static std::string device_file(const char* suffix)
    {
        char name[device_file_name_size];
        device_file_name(name, sizeof name, g_device_props.name, suffix);
        return name;
    }

private:
    std::string folder_;
    std::string previous_;
};
