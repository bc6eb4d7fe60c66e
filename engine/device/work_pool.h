// The CPU backend's one pool of worker threads: the CPU squaring, stage 2's products
// and the shared kernels' launches all run on it, so that no second team of threads
// (OpenMP's spins for milliseconds after each of its regions) competes with it for
// the cores. Waiting workers watch for the next job for a moment, yielding their
// cores, then sleep; a job is a count of independent units that the caller and the
// workers take one at a time, so that a slow core costs only the units it holds.
#pragma once

#include <algorithm>
#include <functional>

// Threads that take part in a job, the caller included (OpenMP's thread count).
int work_pool_threads();

// Runs job(0) … job(units − 1), in any order and on any thread, and returns when all
// are done. Called from inside a job it runs the units on the calling thread.
void work_pool_run(int units, const std::function<void(int)>& job);

// Runs range(begin, end) over contiguous ranges covering 0 … total − 1, a few per
// thread so that the claims even out the cores; on the calling thread alone when total
// is below serial_below, where waking the pool would cost more than the work.
template <class Range>
void work_pool_ranges(long total, long serial_below, const Range& range)
{
    const int threads = work_pool_threads();
    if (total <= 0) return;
    if (total < serial_below || threads <= 1) {
        range(0L, total);
        return;
    }
    const int units = int(std::min<long>(total, 4L * threads));
    work_pool_run(units, [&](int u) { range(total * u / units, total * (u + 1) / units); });
}

// body(k) for k = 0 … total − 1, as work_pool_ranges spreads them.
template <class Body>
void work_pool_for(long total, long serial_below, const Body& body)
{
    work_pool_ranges(total, serial_below, [&](long begin, long end) {
        for (long k = begin; k < end; ++k) body(k);
    });
}
