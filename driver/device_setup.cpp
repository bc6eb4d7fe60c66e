#include "driver/device_setup.h"

#include <cstdio>
#include <cstdlib>

#include "driver/settings.h"
#include "engine/engine.h"

namespace {

void print_device_info(int number, const device_properties& d)
{
    std::printf("------- DEVICE %d -------\n", number);
    std::printf("name                %s\n", d.name);
    std::printf("Compatibility       %d.%d\n", d.major, d.minor);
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

}  // namespace

void device_setup(int device_number)
{
    int count = 0;
    if (device_count(&count) != device_success) count = 0;
    // A negative number names no device either.
    if (device_number < 0 || device_number >= count) {
        std::printf("device_number >=  device_count ... exiting\n");
        std::printf("(This is probably a driver problem)\n\n");
        std::fflush(stdout);
        std::exit(2);
    }
    // Failures here surface at the first checked device call.
    device_select(device_number);
    device_get_properties(&g_device_props, device_number);
    // Double precision arrived with compute capability 1.3.
    if (g_device_props.major == 1 && g_device_props.minor < 3) {
        std::printf("A GPU with compute capability >= 1.3 is required for double precision arithmetic\n\n");
        std::fflush(stdout);
        std::exit(2);
    }
    if (g_settings.PrintDeviceInfo) print_device_info(device_number, g_device_props);
    std::fflush(stdout);
}
