/*
 * Picks the compute device and proves step by step that it can do the work before device_setup
 * returns. The number is checked against the device count, then the device is selected and its
 * properties are read into g_device_props, which the later checks use. Double precision, matching
 * kernel code and a real kernel run are tested in that order, and a failure at one of them ends
 * the process with a message.
 */
#include "driver/device_setup.h"

#include <cstdio>
#include <cstdlib>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"

namespace {

void print_device_info(int number, const device_properties& d)
{
    std::printf("------- DEVICE %d -------\n", number);
    std::printf("name                %s\n", d.name);
    std::printf("Compatibility       %d.%d\n", d.major, d.minor);
    // Both clock rates are divided by 1000 to fit the MHz label, and the fraction is dropped:
    // 1480500 prints as 1480.
    std::printf("clockRate (MHz)     %d\n", d.clockRate / 1000);
    std::printf("memClockRate (MHz)  %d\n", d.memoryClockRate / 1000);
    std::printf("totalGlobalMem      %zu\n", d.totalGlobalMem);
    std::printf("totalConstMem       %zu\n", d.totalConstMem);
    std::printf("l2CacheSize         %d\n", d.l2CacheSize);
    std::printf("sharedMemPerBlock   %zu\n", d.sharedMemPerBlock);
    std::printf("regsPerBlock        %d\n", d.regsPerBlock);
    std::printf("warpSize            %d\n", d.warpSize);
    std::printf("memPitch            %zu\n", d.memPitch);
    std::printf("maxThreadsPerBlock  %d\n", d.maxThreadsPerBlock);
    std::printf("maxThreadsPerMP     %d\n", d.maxThreadsPerMultiProcessor);
    std::printf("multiProcessorCount %d\n", d.multiProcessorCount);
    std::printf("maxThreadsDim[3]    %d,%d,%d\n", d.maxThreadsDim[0], d.maxThreadsDim[1], d.maxThreadsDim[2]);
    std::printf("maxGridSize[3]      %d,%d,%d\n", d.maxGridSize[0], d.maxGridSize[1], d.maxGridSize[2]);
    std::printf("textureAlignment    %zu\n", d.textureAlignment);
    std::printf("deviceOverlap       %d\n\n", d.deviceOverlap);
}

// Machine code runs on devices of its major capability with the same or a higher
// minor one; PTX is compiled by the driver for any device of its capability or above.
bool code_runs(int major, int minor, int binary_version, int ptx_version)
{
    // Versions are compared as two-digit numbers. On capability 8.6, which is 86, machine code for
    // 80 runs but code for 75 or 90 does not; PTX for 75 would do, since 75 <= 86. A ptx_version
    // of 0 means there is none.
    const int capability = 10 * major + minor;
    const bool machine_code = binary_version / 10 == major && binary_version <= capability;
    const bool ptx = ptx_version != 0 && ptx_version <= capability;
    return machine_code || ptx;
}

}  // namespace

void check_device_code(int major, int minor, int result, int binary_version, int ptx_version)
{
    // A query that succeeded is still judged by its versions, since code can be present and not
    // fit this device. Other errors pass on to DEVICE_CHECK below.
    const bool missing = result == device_error_no_kernel_image || result == device_error_invalid_device_function;
    if (missing || (result == device_success && !code_runs(major, minor, binary_version, ptx_version))) {
        std::printf("This build has no kernels for compute capability %d.%d (it was built for %s).\n", major, minor,
                    device_code_architectures());
        std::printf("Rebuild with the CMake setting CMAKE_CUDA_ARCHITECTURES=%d%d\n\n", major, minor);
        std::fflush(stdout);
        std::exit(2);
    }
    DEVICE_CHECK(result);
}

void device_setup(int device_number)
{
    int count = 0;
    // A failed count is treated as no devices, so each device number then ends in the message
    // below.
    if (device_count(&count) != device_success) count = 0;
    // A negative number names no device either.
    if (device_number < 0 || device_number >= count) {
        std::printf("device_number >=  device_count ... exiting\n");
        std::printf("(This is probably a driver problem)\n\n");
        std::fflush(stdout);
        std::exit(2);
    }
    DEVICE_CHECK(device_select(device_number));
    DEVICE_CHECK(device_get_properties(&g_device_props, device_number));
    // Double precision arrived with compute capability 1.3.
    if (g_device_props.major == 1 && g_device_props.minor < 3) {
        std::printf("A GPU with compute capability >= 1.3 is required for double precision arithmetic\n\n");
        std::fflush(stdout);
        std::exit(2);
    }
    // Printed before the kernel checks, so the list is seen even when one of them ends the
    // process.
    if (g_settings.PrintDeviceInfo) print_device_info(device_number, g_device_props);
    std::fflush(stdout);
    // A GPU outside the built architectures would run the FFTs and no kernel at all.
    int binary_version = 0, ptx_version = 0;
    // The result goes on unchecked, because check_device_code gives two of the error codes a
    // message of their own.
    const int result = device_code_versions(&binary_version, &ptx_version);
    check_device_code(g_device_props.major, g_device_props.minor, result, binary_version, ptx_version);
    // Starts false, so a probe that reports success without setting it still counts as not run.
    bool ran = false;
    DEVICE_CHECK(device_run_probe(&ran));
    if (!ran) {
        std::printf("The device did not run a test kernel: its result never arrived.\n\n");
        std::fflush(stdout);
        std::exit(2);
    }
}
