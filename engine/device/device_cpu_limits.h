// Launch limits of the CPU backend's device. Its property record reports them and
// its launchers enforce them, refusing a grid or block a GPU would refuse.
#pragma once

#include "engine/device/device.h"

constexpr int cpu_max_threads_per_block = 1024;
constexpr int cpu_max_grid_size[3] = {2147483647, 65535, 65535};

// The result of launching blocks_x × blocks_y blocks of `threads` threads.
inline int cpu_launch_result(long blocks_x, long blocks_y, int threads)
{
    const bool fits = threads >= 1 && threads <= cpu_max_threads_per_block && blocks_x >= 1 &&
                      blocks_x <= cpu_max_grid_size[0] && blocks_y >= 1 && blocks_y <= cpu_max_grid_size[1];
    return fits ? device_success : device_error_invalid_configuration;
}
