// On the GPU every block size shapes the launch (occupancy, shared memory per
// multiprocessor).
#include "bench/thread_benchmark.h"

const thread_search g_thread_search = {{0, 5}, {0, 5}};
