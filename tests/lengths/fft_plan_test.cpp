// FFT plans of the CPU backend are made when their first transform runs: an engine
// whose squaring never transforms with FFTW plans nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>

#include "tests/lengths/device_folder_test.h"

namespace {

using fft_plan_test = device_folder_test;

TEST_F(fft_plan_test, a_plan_is_made_at_its_first_transform)
{
    // Measured plans are kept as wisdom, which shows when planning happened. The
    // effort is read once per process, at the first plan.
    setenv("TORVEL_FFT_EFFORT", "measure", 1);
    const std::string wisdom = device_file("_fftw_wisdom.txt");
    const int points = 4096;
    fft_plan plan = nullptr;
    ASSERT_EQ(fft_plan_create(&plan, points), 0);
    EXPECT_FALSE(std::ifstream(wisdom).good()) << "planned before any transform";

    // An impulse at 0 transforms to all ones.
    const size_t doubles = 2 * size_t(points);
    double* aligned = nullptr;
    ASSERT_EQ(device_malloc(reinterpret_cast<void**>(&aligned), sizeof(double) * doubles), 0);
    std::fill(aligned, aligned + doubles, 0.0);
    aligned[0] = 1.0;
    ASSERT_EQ(fft_execute(plan, aligned, aligned), 0);
    EXPECT_TRUE(std::ifstream(wisdom).good()) << "no plan at the first transform";
    for (int k = 0; k < points; ++k) {
        ASSERT_EQ(aligned[2 * k], 1.0) << k;
        ASSERT_EQ(aligned[2 * k + 1], 0.0) << k;
    }
    EXPECT_EQ(device_free(aligned), 0);
    EXPECT_EQ(fft_plan_destroy(plan), 0);
    unsetenv("TORVEL_FFT_EFFORT");
}

}  // namespace
