// A pool of worker threads for the CPU squaring. Waiting workers watch for the next
// job for a moment, yielding their cores, then sleep; a job is a count of independent units
// that the caller and the workers take one at a time, so that a slow core costs
// only the units it holds.
#pragma once

#include <functional>

// Threads that take part in a job, the caller included (OpenMP's thread count).
int work_pool_threads();

// Runs job(0) … job(units − 1), in any order and on any thread, and returns when all are done.
void work_pool_run(int units, const std::function<void(int)>& job);
