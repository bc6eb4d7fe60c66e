// On the GPU every block size shapes the launch (occupancy, shared memory per
// multiprocessor); the host's threads only issue the work, and there is no count of
// them to choose.
#include "bench/thread_benchmark.h"

const thread_search g_thread_search = {{0, 5}, {0, 5}};

bool block_sizes_unused(int) { return false; }

bool host_threads_chosen(int) { return false; }

int use_host_threads(int) { return 0; }

int fastest_host_threads(int, const bench_events&, float*) { return 0; }
