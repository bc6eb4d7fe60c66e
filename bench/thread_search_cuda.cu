// On the GPU every block size shapes the launch (occupancy, shared memory per
// multiprocessor), and a launch that failed shows as a time far too short.
#include "bench/thread_benchmark.h"

const thread_search g_thread_search = {{0, 5}, {0, 5}, true};
