// The CPU launchers run a grid's blocks and threads as one loop, so the block size of
// the pointwise squaring and of norm2 changes nothing but the count of idle threads;
// only norm1's, whose blocks carry in turn, changes how the work runs. A launch has
// finished when the clock is read, so no timing comes from a launch that did not run.
#include "bench/thread_benchmark.h"

const thread_search g_thread_search = {{2, 2}, {2, 2}};
