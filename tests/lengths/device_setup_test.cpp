/*
 * Checks both ways out of device_setup: an unknown device number ends the process with status 2,
 * while device 0 returns, having printed its properties only if g_settings.PrintDeviceInfo is set.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "driver/device_setup.h"
#include "driver/settings.h"
#include "engine/engine.h"

namespace {

TEST(device_setup, a_device_number_beyond_the_last_ends_with_status_2)
{
    // The message goes to standard output; the child sends it to stderr for the matcher.
    for (int number : {1, -1})
        EXPECT_EXIT(
            {
                dup2(2, 1);
                device_setup(number);
            },
            testing::ExitedWithCode(2), "device_number >=  device_count \\.\\.\\. exiting\n\\(This is probably a driver problem\\)")
            << number;
}

TEST(device_setup, the_property_list_is_printed_only_when_asked)
{
    reset_run_settings();
    for (const int info : {0, 1}) {
        g_settings.PrintDeviceInfo = info;
        testing::internal::CaptureStdout();
        device_setup(0);
        const std::string out = testing::internal::GetCapturedStdout();
        if (!info) {
            EXPECT_EQ(out, "");
            continue;
        }
        // Searching backwards from position 0 can match only at the very start, so this pins the
        // heading and name as the first output.
        EXPECT_EQ(out.rfind("------- DEVICE 0 -------\nname                " + std::string(g_device_props.name) + "\n", 0), 0u);
        EXPECT_NE(out.find("\nmaxGridSize[3]      2147483647,65535,65535\n"), std::string::npos);
        EXPECT_NE(out.find("\ntotalGlobalMem      " + std::to_string(g_device_props.totalGlobalMem) + "\n"),
                  std::string::npos);
        // The closing blank line is included, so anything printed after the last property fails
        // the comparison.
        const std::string last = "\ndeviceOverlap       0\n\n";
        EXPECT_EQ(out.substr(out.size() - last.size()), last);
    }
    // An empty name would still match the heading check above.
    EXPECT_GT(std::strlen(g_device_props.name), 0u);
}

}  // namespace
