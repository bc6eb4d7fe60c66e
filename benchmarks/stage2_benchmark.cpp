// Stage 2 work per transform on both product paths side by side: one pair product
// of the row loop (2 transforms) and one full difference-table step (2e
// transforms), next to the squaring step of the same length. Each path keeps its
// own tables (a transform is only fit for the path that made it); the works and the
// paths run in alternating rounds so that a change in the machine's load touches all
// alike, and each figure is the median of the rounds in ms a transform, each
// *_pair_over_square the median of the rounds' ratios. fast_* is 0 where the CPU
// squaring does not cover the length. Run with OMP_NUM_THREADS=1 and with more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/benchmark_engine.h"
#include "benchmarks/benchmark_exponents.h"
#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "stage2/difference_table.h"
#include "stage2/residue_products.h"

namespace {

// Lengths users run stage 2 at, with exponents of about 17.5 bits per digit
// (5760K: exponents near 10^8).
const int lengths_k[] = {256, 1024, 4096, 5760};
constexpr int table_e = 6;

// Random balanced digits of the length's exponent.
std::vector<int32_t> random_digits(int n, int p, std::mt19937& random)
{
    std::vector<int32_t> digits(static_cast<size_t>(n));
    const int half = 1 << (p / n - 1);
    for (int32_t& d : digits) d = int32_t(random() % uint32_t(2 * half)) - half;
    return digits;
}

void close_engine()
{
    engine_teardown();
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
}

// One path's tables: random residues in the forms stage 2 keeps them in (T[0], T[e]
// and the slot pre-multiplied, T[1..e−1] transforms), made on the path in force.
stage2_tables open_tables(int n, int p, std::mt19937& random)
{
    void* table = nullptr;
    void* slot = nullptr;
    DEVICE_CHECK(device_malloc(&table, sizeof(double) * size_t(n) * size_t(table_e + 1)));
    DEVICE_CHECK(device_malloc(&slot, sizeof(double) * size_t(n)));
    const stage2_tables t = {engine_take_residue_buffer(), static_cast<double*>(table), static_cast<double*>(slot),
                             table_e, n};
    for (int j = 0; j <= table_e + 1; ++j) {
        double* entry = j <= table_e ? table_entry(t, j) : t.d_rp_slots;
        const std::vector<int32_t> digits = random_digits(n, p, random);
        DEVICE_CHECK(device_copy_to_device(g_transform.d_digits, digits.data(), 4 * digits.size()));
        engine_load_digits(n, entry, g_transform.d_digits);
        engine_forward(entry, entry);
        if (j == 0 || j >= table_e) pre_multiply(entry);
    }
    return t;
}

void close_tables(const stage2_tables& t)
{
    DEVICE_CHECK(device_free(t.d_diff_table));
    DEVICE_CHECK(device_free(t.d_rp_slots));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Work of `transforms` transforms, run on the path in force (fast: the CPU squaring's).
struct timed_work {
    int transforms;
    std::function<void(bool fast)> run;
};

// Ms a transform of each work on each path, one figure a round: a round runs every
// work on both paths in turn, so that a change in the machine's load touches the
// works alike and the ratio of two works within a round holds under load.
// samples[w][0] are the CPU squaring's path (empty where it does not cover n),
// samples[w][1] the shared path.
std::vector<std::array<std::vector<double>, 2>> time_rounds(int n, const std::vector<timed_work>& works)
{
    const bool covered = cpu_square_covers(n);
    // Rounds of several milliseconds, each after one run untimed: a switch of path
    // leaves the other path's threads spinning for a moment, and a squaring or a
    // product after other work first enters the CPU squaring's private form, which a
    // run of them in stage 1 or a stage 2 row pays once.
    const int repeats = std::max(2, (1 << 22) / n);
    const int rounds = 7;
    std::vector<std::array<std::vector<double>, 2>> samples(works.size());
    for (int r = 0; r < rounds; ++r)
        for (int path = covered ? 0 : 1; path < 2; ++path)
            for (size_t w = 0; w < works.size(); ++w) {
                g_use_cpu_square = path == 0;
                works[w].run(path == 0);
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < repeats; ++i) works[w].run(path == 0);
                const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
                samples[w][path].push_back(spent.count() / repeats / works[w].transforms);
            }
    return samples;
}

double median_or_zero(const std::vector<double>& v)
{
    return v.empty() ? 0 : median(v);
}

// The median over the rounds of work a's figure over work b's.
double median_ratio(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    for (size_t r = 0; r < a.size(); ++r) ratios.push_back(a[r] / b[r]);
    return median_or_zero(ratios);
}

void stage2_both_paths(benchmark::State& state)
{
    const int n = lengths_k[state.range(0)] * 1024;
    const int p = exponent_for(n);
    open_benchmark_engine(n, p);
    const bool default_path = g_use_cpu_square;
    const bool covered = cpu_square_covers(n);
    std::mt19937 random(12345);
    stage2_tables tables[2];   // [0] the CPU squaring's path, [1] the shared path
    for (int path = covered ? 0 : 1; path < 2; ++path) {
        g_use_cpu_square = path == 0;
        tables[path] = open_tables(n, p, random);
    }
    const std::vector<int32_t> accumulator = random_digits(n, p, random);
    DEVICE_CHECK(device_copy_to_device(g_transform.d_digits + n, accumulator.data(), 4 * accumulator.size()));
    double* acc = engine_take_residue_buffer();
    engine_load_digits(n, acc, g_transform.d_digits + n);

    float threshold = 0.4f;
    int target[2] = {2 * table_e + 3, 2 * table_e + 3};
    const std::vector<timed_work> works = {
        {2, [&](bool) { engine_square_step(n, 1000, &threshold, false, false, false); }},
        {2,
         [&](bool fast) {
             const stage2_tables& t = tables[fast ? 0 : 1];
             engine_multiply_digits(acc, table_entry(t, 0), t.d_rp_slots, threshold, nullptr);
         }},
        {2 * table_e,
         [&](bool fast) {
             step_table(tables[fast ? 0 : 1], target[fast ? 0 : 1], 0, &threshold);
             target[fast ? 0 : 1] += 2;
         }},
    };
    std::vector<std::array<std::vector<double>, 2>> samples;
    for (auto _ : state) samples = time_rounds(n, works);
    g_use_cpu_square = default_path;
    const char* names[] = {"square", "pair", "step"};
    const char* paths[] = {"fast", "shared"};
    state.counters["p"] = p;
    for (int path = 0; path < 2; ++path) {
        for (int w = 0; w < 3; ++w)
            state.counters[std::string(paths[path]) + "_" + names[w] + "_ms"] = median_or_zero(samples[w][path]);
        // A product against a squaring on the same path, round by round: what a stage 2
        // product costs in units of stage 1's work.
        state.counters[std::string(paths[path]) + "_pair_over_square"] =
            median_ratio(samples[1][path], samples[0][path]);
    }
    for (int path = covered ? 0 : 1; path < 2; ++path) close_tables(tables[path]);
    close_engine();
}

}  // namespace

BENCHMARK(stage2_both_paths)
    ->DenseRange(0, sizeof lengths_k / sizeof lengths_k[0] - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
