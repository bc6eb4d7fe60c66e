// The CPU launchers run a grid's blocks and threads as one loop, so the block size of
// the pointwise squaring and of norm2 changes nothing but the count of idle threads;
// only norm1's, whose blocks carry in turn, changes how the work runs. A launch has
// finished when the clock is read, so no timing comes from a launch that did not run.
//
// Where the CPU squaring covers the length it does the step and stage 2's products
// and no block size matters; what does is the number of threads. More threads than a
// length has work for cost more in handing out and waiting than they save, which a
// machine's cores and caches decide, and on a shared machine a loaded core slows
// every count that uses it. So the count is measured per length, on the step itself,
// and kept in the threads file; a count the user gave with OMP_NUM_THREADS stays.
#include "bench/thread_benchmark.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_device.h"
#include "bench/host_thread_choice.h"
#include "engine/cpu_square/cpu_square.h"

const thread_search g_thread_search = {{2, 2}, {2, 2}};

namespace {

// OpenMP's count before any length chose one: the cores the process may use, or the
// count the user gave.
int start_threads()
{
    static const int threads = omp_get_max_threads();
    return threads;
}

// The counts are timed in interleaved rounds: each count in turn runs its steps for
// about round_ms, each round starting one count further on, so that a load that comes
// and goes falls on all counts alike and none is always timed right after the slowest.
// A first round of one step each, not counted, builds the squaring's tables and tells
// how many steps fill a round; rounds_suffice tells how many rounds follow.
constexpr float round_ms = 40.0f;
// After this many rounds a count whose median is this much slower than the fastest
// median is timed no more: one thread at long lengths would take most of the budget.
// The margin is wide, and the medians of three interleaved rounds do not follow one
// unlucky round.
constexpr int rounds_before_give_up = 3;
constexpr float give_up_factor = 2.0f;

// A new count replaces the pool's workers with new threads, cold and not yet spread
// over the cores, while a run keeps one pool for good. So each round starts with steps
// lasting about warm_ms, untimed (at least one). With 5 ms of them and rounds of 20 ms,
// two threads at 48K came out 14-39 % slower than in longer runs of steps, and the
// choice was 7-21 % slower than the best count in five runs of six (0-9 % in three
// runs with these values; the machine was loaded).
constexpr float warm_ms = 25.0f;

// The steps that last about `ms`, by the count's last ms a step: at least one.
int steps_lasting(float ms, float last_ms)
{
    return std::max(1, std::min(1000, static_cast<int>(ms / std::max(last_ms, 1e-3f))));
}

// One timed round of `steps` steps on `threads` threads, in ms a step, after the
// untimed ones that settle the new count.
float time_round(int n, int threads, int steps, float last_ms, const bench_events& events)
{
    use_host_threads(threads);
    const auto step = [&] { cpu_square_step(n, 0.5f, false, false); };
    for (int i = steps_lasting(warm_ms, last_ms); i > 0 && !g_quitting; --i) step();
    return time_per_sequence(events, steps, step);
}

// All threads, then the powers of two below; only the count in force where it is given.
std::vector<host_thread_rounds> counts_to_try(int n)
{
    if (!host_threads_chosen(n)) return {{omp_get_max_threads(), {}}};
    std::vector<host_thread_rounds> counts;
    for (int threads = start_threads(); threads >= 1;) {
        counts.push_back({threads, {}});
        int next = 1;
        while (2 * next < threads) next *= 2;
        threads = threads == 1 ? 0 : next;
    }
    return counts;
}

}  // namespace

bool block_sizes_unused(int n) { return g_use_cpu_square && cpu_square_covers(n); }

bool host_threads_chosen(int n)
{
    const char* given = std::getenv("OMP_NUM_THREADS");
    if (given && *given) return false;
    return block_sizes_unused(n) && start_threads() > 1;
}

int use_host_threads(int threads)
{
    omp_set_num_threads(threads > 0 ? threads : start_threads());
    return omp_get_max_threads();
}

int fastest_host_threads(int n, const bench_events& events, float* ms)
{
    std::vector<host_thread_rounds> counts = counts_to_try(n);
    std::vector<float> first(counts.size());
    for (size_t c = 0; c < counts.size() && !g_quitting; ++c)
        first[c] = time_round(n, counts[c].threads, 1, FLT_MAX, events);
    std::vector<bool> given_up(counts.size(), false);
    double timed_ms = 0;
    for (int r = 0; !rounds_suffice(r, timed_ms, int(counts.size())) && !g_quitting; ++r) {
        for (size_t i = 0; i < counts.size() && !g_quitting; ++i) {
            const size_t c = (i + r) % counts.size();
            if (given_up[c]) continue;
            const float last = counts[c].ms.empty() ? first[c] : counts[c].ms.back();
            const int steps = steps_lasting(round_ms, last);
            const float t = time_round(n, counts[c].threads, steps, last, events);
            if (g_quitting) break;
            counts[c].ms.push_back(t);
            timed_ms += t * steps;
        }
        if (r + 1 == rounds_before_give_up) {
            float fastest = FLT_MAX;
            for (const host_thread_rounds& c : counts)
                if (!c.ms.empty()) fastest = std::min(fastest, rounds_median(c));
            for (size_t c = 0; c < counts.size(); ++c)
                if (rounds_median(counts[c]) > give_up_factor * fastest) given_up[c] = true;
        }
    }
    use_host_threads(0);
    for (const host_thread_rounds& c : counts)
        if (!c.ms.empty())
            std::printf("fft size = %dK, step time = %2.4f msec, %d CPU threads\n", n / 1024, rounds_median(c),
                        c.threads);
    const int chosen = g_quitting ? -1 : pick_host_threads(counts);
    if (chosen < 0) return 0;
    *ms = rounds_median(counts[chosen]);
    return counts[chosen].threads;
}
