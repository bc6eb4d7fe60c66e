// The squaring step against its floor: for each length, milliseconds per step
// (two transforms, the pointwise square and the normalization) next to two bare
// transforms of n/2 complex points with the same plan, measured in the same run.
// Run with OMP_NUM_THREADS=1 and with all cores; the ratio is what to watch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "benchmarks/benchmark_exponents.h"
#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

namespace {

// Lengths users run, 4K to 8M doubles, each with an exponent of about 17.5 bits
// per digit (prime, below 17.5·n) so that the round-off stays sound.
const int lengths_k[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};

void open_engine(int n, int p)
{
    g_settings.polite_on = 0;
    DEVICE_CHECK(device_select(0));
    DEVICE_CHECK(device_get_properties(&g_device_props, 0));
    engine_allocate(n);
    engine_build_weights(p, n);
    // A random balanced residue: digits in [−2^(q−1), 2^(q−1)).
    std::vector<int32_t> digits(n);
    std::mt19937 random(12345);
    const int half = 1 << (p / n - 1);
    for (int32_t& d : digits) d = static_cast<int32_t>(random() % (2 * half)) - half;
    DEVICE_CHECK(device_copy_to_device(g_transform.d_digits, digits.data(), 4 * size_t(n)));
    engine_load_digits(n, g_transform.d_data, g_transform.d_digits);
}

void close_engine()
{
    engine_teardown();
    delete[] g_transform.bit_flags;
}

// Milliseconds for two bare transforms of the step's buffer, best of several rounds.
double bare_transforms_ms(int n)
{
    double* data = g_transform.d_data;
    const int rounds = n >= 1 << 20 ? 5 : 20;
    const int repeats = n >= 1 << 20 ? 2 : std::max(2, (1 << 22) / n);
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i) {
            engine_transform(data);
            engine_transform(data);
        }
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count() / repeats);
    }
    return best;
}

void squaring_step(benchmark::State& state)
{
    const int n = lengths_k[state.range(0)] * 1024;
    const int p = exponent_for(n);
    open_engine(n, p);
    float max_err = 0;
    int iteration = 1000;
    for (int i = 0; i < 3; ++i) engine_square_step(n, iteration++, &max_err, false, false, false);
    for (auto _ : state) {
        engine_square_step(n, iteration, &max_err, false, iteration % 2 == 0, false);
        ++iteration;
    }
    const double bare_ms = bare_transforms_ms(n);
    max_err = engine_read_error();
    state.counters["p"] = p;
    state.counters["bare_ms"] = bare_ms;
    // As an inverted rate: (elapsed / iterations) / bare, the step time over the floor.
    state.counters["step_over_bare"] =
        benchmark::Counter(bare_ms / 1000.0 * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
    state.counters["max_err"] = max_err;
    close_engine();
}

// Lengths from 48K to 8M doubles for the two paths side by side, powers of two and
// lengths with the odd factors 3, 5, 7, 25 and 27·25 (5760K: exponents near 10^8).
const int side_by_side_k[] = {48, 64, 80, 112, 128, 256, 512, 1024, 1600, 2048, 2700, 4096, 5760, 8192};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The CPU squaring and the shared path on one residue, in alternating rounds so that
// a change in the machine's load touches both alike; medians of the rounds in ms a
// step. fast_ms is 0 where the CPU squaring does not cover the length.
void fast_and_shared_step(benchmark::State& state)
{
    const int n = side_by_side_k[state.range(0)] * 1024;
    const int p = exponent_for(n);
    open_engine(n, p);
    const bool covered = cpu_square_covers(n);
    // Rounds of several milliseconds each.
    const int repeats = std::max(4, (1 << 23) / n);
    const int rounds = 7;
    std::vector<double> fast, shared;
    const bool default_path = g_use_cpu_square;
    float threshold = 0.4f;
    for (auto _ : state) {
        fast.clear();
        shared.clear();
        for (int r = 0; r < rounds; ++r) {
            for (int path = covered ? 0 : 1; path < 2; ++path) {
                g_use_cpu_square = path == 0;
                // Stage 1 enters the CPU squaring's private form once and leaves it
                // once: a step out of the middle of a run is what counts.
                if (path == 0) engine_square_step(n, 999, &threshold, false, false, false);
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < repeats; ++i) engine_square_step(n, 1000 + i, &threshold, false, i % 2 == 0, false);
                const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
                (path == 0 ? fast : shared).push_back(spent.count() / repeats);
                cpu_square_leave();
            }
        }
    }
    g_use_cpu_square = default_path;
    state.counters["p"] = p;
    state.counters["fast_ms"] = covered ? median(fast) : 0;
    state.counters["shared_ms"] = median(shared);
    state.counters["max_err"] = engine_read_error();
    close_engine();
}

}  // namespace

BENCHMARK(fast_and_shared_step)
    ->DenseRange(0, sizeof side_by_side_k / sizeof side_by_side_k[0] - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(squaring_step)->DenseRange(0, sizeof lengths_k / sizeof lengths_k[0] - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
