/*
 * Checks device selection and the test for usable kernel code through what they print and how they
 * end. Refusals end the process, so those calls run in gtest death-test children matched on exit
 * status and stderr, while accepted calls run in the test process itself. The property test needs
 * a working device 0 and compares the printed list with `g_device_props`, which the same
 * `device_setup` call leaves filled.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "common/run_settings.h"
#include "driver/device_setup.h"
#include "engine/device/device.h"
#include "engine/engine.h"

namespace {

// Number 1 is out of range only where fewer than two devices are present; -1 must be refused in
// the same way.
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
        // Each capture has to be closed before the next pass opens one, since gtest allows one
        // stdout capturer at a time.
        testing::internal::CaptureStdout();
        device_setup(0);
        const std::string out = testing::internal::GetCapturedStdout();
        if (!info) {
            EXPECT_EQ(out, "");
            continue;
        }
        // Searching backwards from position 0 can match only at index 0, so this is a prefix test.
        EXPECT_EQ(out.rfind("------- DEVICE 0 -------\nname                " + std::string(g_device_props.name) + "\n", 0), 0u);
        const int* grid = g_device_props.maxGridSize;
        // The newlines at both ends tie the match to one whole line, so a longer number cannot
        // pass.
        EXPECT_NE(out.find("\nmaxGridSize[3]      " + std::to_string(grid[0]) + "," + std::to_string(grid[1]) + "," +
                           std::to_string(grid[2]) + "\n"),
                  std::string::npos);
        EXPECT_NE(out.find("\ntotalGlobalMem      " + std::to_string(g_device_props.totalGlobalMem) + "\n"),
                  std::string::npos);
        const std::string last = "\ndeviceOverlap       " + std::to_string(g_device_props.deviceOverlap) + "\n\n";
        EXPECT_EQ(out.substr(out.size() - last.size()), last);
    }
    EXPECT_GT(std::strlen(g_device_props.name), 0u);
}

// What reading a kernel's attributes reports decides whether the device runs the
// binary's code; a GPU it has none for is refused with the setting that adds it.
TEST(device_setup, a_device_without_code_in_the_binary_is_refused)
{
    // Versions are major * 10 + minor, and 0 means no code of that kind. Machine code 86 serves
    // 8.9 but not 9.0, and 89 does not serve 8.6; PTX 90 serves 9.0, while PTX 89 is too new for
    // 8.6.
    struct row {
        int major, minor, result, binary_version, ptx_version;
        int status;  // -1: the check returns
        const char* message;
    };
    const char* refused = "This build has no kernels for compute capability ";
    const row rows[] = {
        {8, 6, device_success, 86, 90, -1, ""},
        {8, 9, device_success, 86, 0, -1, ""},  // machine code of a lower minor capability
        {9, 0, device_success, 0, 90, -1, ""},  // PTX only, compiled by the driver
        {8, 6, device_success, 89, 0, 2, "8\\.6 .*\nRebuild with the CMake setting CMAKE_CUDA_ARCHITECTURES=86\n\n"},
        {9, 0, device_success, 86, 0, 2, "9\\.0 .*CMAKE_CUDA_ARCHITECTURES=90\n"},
        {8, 6, device_success, 0, 89, 2, "8\\.6 "},
        {12, 0, device_error_no_kernel_image, 0, 0, 2, "12\\.0 .*CMAKE_CUDA_ARCHITECTURES=120\n"},
        {7, 5, device_error_invalid_device_function, 0, 0, 2, "7\\.5 .*CMAKE_CUDA_ARCHITECTURES=75\n"},
        {8, 6, 3, 86, 0, 255, "device_setup\\.cpp\\([0-9]+\\) : cudaSafeCall\\(\\) Runtime API error 3: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.major << "." << r.minor << " result " << r.result << " code "
                                        << r.binary_version << "/" << r.ptx_version);
        // Returning is the whole check here: an exit would end the test program.
        if (r.status < 0) {
            check_device_code(r.major, r.minor, r.result, r.binary_version, r.ptx_version);
            continue;
        }
        // Result 3 is not one of the missing-code errors, so it is reported as a runtime error
        // with status 255, although code 86 fits the 8.6 device; its pattern therefore goes
        // without the refusal prefix.
        const std::string expected = r.status == 2 ? std::string(refused) + r.message : std::string(r.message);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                check_device_code(r.major, r.minor, r.result, r.binary_version, r.ptx_version);
            },
            testing::ExitedWithCode(r.status), expected);
    }
}

}  // namespace
