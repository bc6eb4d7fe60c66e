// The CPU thread count the first use of a length chooses, against the step on all
// threads and the powers of two below, measured right after it in the same process
// as a run pays it: each count's steps in a stretch long enough that its new pool
// has settled, as a run keeps one pool for good. Interleaved rounds (each count in
// turn, so that a load that comes and goes falls on all), medians in ms a step.
// chosen_over_best is the chosen count's median over the best median; on a quiet
// machine it stays within a few per cent of 1.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_device.h"
#include "bench/thread_benchmark.h"
#include "benchmarks/benchmark_exponents.h"
#include "common/run_settings.h"
#include "engine/engine.h"

namespace {

const int lengths_k[] = {48, 256, 1024, 5760};
constexpr int rounds = 7;
// Untimed steps after each switch of the count, then the timed ones.
constexpr double settle_ms = 100.0;
constexpr double round_ms = 100.0;

// What the first run of a length does: the thread benchmark's measurement on its buffers.
int chosen_threads(int n)
{
    float ms = 0;
    return measure_host_threads(n, &ms);
}

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void chosen_against_fixed_counts(benchmark::State& state)
{
    const int n = lengths_k[state.range(0)] * 1024;
    const int p = exponent_for(n);
    g_settings.polite_on = 0;
    DEVICE_CHECK(device_select(0));
    DEVICE_CHECK(device_get_properties(&g_device_props, 0));
    const int all = omp_get_max_threads();
    std::vector<int> counts;
    for (int threads = 1; threads < all; threads *= 2) counts.push_back(threads);
    counts.push_back(all);
    int chosen = 0;
    std::vector<std::vector<double>> times(counts.size());
    for (auto _ : state) {
        chosen = chosen_threads(n);
        engine_allocate(n);
        engine_build_weights(p, n);
        DEVICE_CHECK(device_zero(g_transform.d_digits, 4 * size_t(n)));
        engine_load_digits(n, g_transform.d_data, g_transform.d_digits);
        float max_err = 0;
        for (int r = 0; r < rounds; ++r)
            for (size_t c = 0; c < counts.size(); ++c) {
                use_host_threads(counts[c]);
                auto start = std::chrono::steady_clock::now();
                int settle_steps = 0;
                do {
                    engine_square_step(n, 1000, &max_err, false, false, false);
                    ++settle_steps;
                } while (ms_since(start) < settle_ms);
                const double once = ms_since(start) / settle_steps;
                const int repeats = std::max(1, static_cast<int>(round_ms / std::max(once, 1e-3)));
                start = std::chrono::steady_clock::now();
                for (int i = 0; i < repeats; ++i) engine_square_step(n, 1000 + i, &max_err, false, i % 2 == 0, false);
                times[c].push_back(ms_since(start) / repeats);
            }
        use_host_threads(0);
        engine_teardown();
        delete[] g_transform.bit_flags;
        g_transform.bit_flags = nullptr;
    }
    size_t best = 0, at_chosen = 0;
    for (size_t c = 0; c < counts.size(); ++c) {
        state.counters["t" + std::to_string(counts[c]) + "_ms"] = median(times[c]);
        if (median(times[c]) < median(times[best])) best = c;
        if (counts[c] == chosen) at_chosen = c;
    }
    state.counters["chosen"] = chosen;
    state.counters["best"] = counts[best];
    state.counters["chosen_over_best"] = median(times[at_chosen]) / median(times[best]);
}

}  // namespace

BENCHMARK(chosen_against_fixed_counts)
    ->DenseRange(0, sizeof lengths_k / sizeof lengths_k[0] - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
