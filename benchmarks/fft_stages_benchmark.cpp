// The CPU squaring's in-cache transforms alone: one forward and one inverse
// transform of each shape the squaring uses, in nanoseconds a point. Rows are the
// second pass's row lengths (M = N/R0 for the lengths in the comments), columns the
// first and third passes' R0-point transforms of four columns a group.
// Run with taskset on one quiet core; compare builds by the ns_per_point counter.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/cpu_square/fft_stages.h"

namespace {

struct shape {
    int length;
    bool consecutive_lanes;
};

const shape shapes[] = {
    {16, false},  {32, false},   {64, false},   {128, false},  {80, false},  {112, false},  {120, false},
    {4096, true},    // 256K (R0 = 32) and 1M (R0 = 128)
    {6400, true},    // 1600K
    {10800, true},   // 2700K
    {16384, true},   // 4M
    {23040, true},   // 5760K
    {32768, true},   // 8M
};

void forward_and_inverse(benchmark::State& state)
{
    const shape s = shapes[state.range(0)];
    const group_fft f = make_group_fft(s.length, s.consecutive_lanes);
    const int groups = s.consecutive_lanes ? s.length / 4 : s.length;
    std::vector<c4> x(groups);
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (c4& g : x)
        for (int l = 0; l < 4; ++l) {
            g.re[l] = uniform(random);
            g.im[l] = uniform(random);
        }
    // The inverse is unnormalized: scaling back keeps the values bounded (a pass
    // in cache, the same in every build).
    const v4 back = splat(1.0 / s.length);
    for (auto _ : state) {
        fft_forward(f, x.data());
        fft_inverse(f, x.data());
        for (c4& g : x) g = scale(g, back);
        benchmark::DoNotOptimize(x.data());
    }
    const double points = double(groups) * 4;
    state.counters["length"] = s.length;
    state.counters["rows"] = s.consecutive_lanes;
    state.counters["ns_per_point"] =
        benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(forward_and_inverse)->DenseRange(0, sizeof shapes / sizeof shapes[0] - 1);

BENCHMARK_MAIN();
