// The CPU launchers run a grid's blocks and threads as one loop, so the block size of
// the pointwise squaring and of norm2 changes nothing but the count of idle threads;
// only norm1's, whose blocks carry in turn, changes how the work runs. A launch has
// finished when the clock is read, so no timing comes from a launch that did not run.
//
// Where the CPU squaring covers the length it does the step and stage 2's products
// and no block size matters; what does is the number of threads. More threads than a
// length has work for cost more in waking and waiting than they save (at 48K one
// thread is several times faster than fifteen), and on a shared machine a loaded core
// slows every count that uses it. So the count is measured per length, on the step
// itself, and kept in the threads file; a count the user gave with OMP_NUM_THREADS stays.
#include "bench/thread_benchmark.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_device.h"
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

// A timed round of steps lasts about this long (at least one step). Every count is
// timed once on the way down, then all of them again in interleaved rounds, so that a
// load that comes and goes falls on all of them, compared by their median round: what
// a run sees is the typical step, and the fastest round flatters many threads, whose
// steps vary most (at 48K fifteen threads had the fastest round and a median four
// times that of two). A count left out after one unlucky round would be lost for good,
// so none is.
constexpr float round_ms = 40.0f;
constexpr int least_rounds = 3;
constexpr int most_rounds = 7;
// Rounds after the third are taken while the measurement has lasted less than this.
constexpr double budget_ms = 1000.0;
// Fewer threads than a count this much slower than the best are not tried: below the
// best count fewer threads are only slower, and at long lengths one thread takes long.
// The margin is wide: on a loaded machine one round can come out twice as slow.
constexpr float give_up_factor = 3.0f;
// Of the counts whose median lies within this factor of the fastest median, the
// fewest threads win: as fast, and a core taken by another process slows them less.
constexpr float as_fast_factor = 1.02f;

struct candidate {
    int threads;
    std::vector<float> rounds;   // ms per step
    float median() const
    {
        std::vector<float> sorted = rounds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// One round of steps on `threads` threads after an untimed one, which wakes the new
// team (and on the first count builds the squaring's tables).
float time_round(int n, int threads, const bench_events& events)
{
    use_host_threads(threads);
    const auto step = [&] { cpu_square_step(n, 0.5f, false, false); };
    const float once = time_per_sequence(events, 1, step);
    const int repeats = once >= round_ms ? 1 : std::min(1000, static_cast<int>(round_ms / std::max(once, 1e-3f)));
    return time_per_sequence(events, repeats, step);
}

}  // namespace

bool host_threads_chosen(int n)
{
    const char* given = std::getenv("OMP_NUM_THREADS");
    if (given && *given) return false;
    return g_use_cpu_square && cpu_square_covers(n) && start_threads() > 1;
}

int use_host_threads(int threads)
{
    omp_set_num_threads(threads > 0 ? threads : start_threads());
    return omp_get_max_threads();
}

int fastest_host_threads(int n, const bench_events& events, float* ms)
{
    const auto start = std::chrono::steady_clock::now();
    // All threads, then the powers of two below.
    std::vector<candidate> candidates;
    float best = FLT_MAX;
    for (int threads = start_threads(); threads >= 1 && !g_quitting;) {
        const candidate c = {threads, {time_round(n, threads, events)}};
        if (c.rounds[0] > give_up_factor * best) break;
        best = std::min(best, c.rounds[0]);
        candidates.push_back(c);
        int next = 1;
        while (2 * next < threads) next *= 2;
        threads = threads == 1 ? 0 : next;
    }
    for (int r = 1; r < most_rounds && !g_quitting; ++r) {
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        if (r >= least_rounds && spent.count() >= budget_ms) break;
        for (candidate& c : candidates) c.rounds.push_back(time_round(n, c.threads, events));
    }
    const candidate* fastest = nullptr;
    for (const candidate& c : candidates) {
        std::printf("fft size = %dK, step time = %2.4f msec, %d CPU threads\n", n / 1024, c.median(), c.threads);
        if (!fastest || c.median() < fastest->median()) fastest = &c;
    }
    use_host_threads(0);
    if (!fastest) return 0;
    // Candidates run from the most threads to the fewest.
    const candidate* chosen = fastest;
    for (const candidate& c : candidates)
        if (c.median() <= as_fast_factor * fastest->median()) chosen = &c;
    *ms = chosen->median();
    return chosen->threads;
}
