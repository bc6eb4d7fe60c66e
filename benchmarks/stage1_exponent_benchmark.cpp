// Time to build the stage 1 exponent for B1 = 10^6, 10^7 and the largest B1 taken
// (max_b1), with the bit count L (the stage 1 iterations) beside it.
#include <benchmark/benchmark.h>

#include "common/assignment.h"
#include "stage1/stage1_exponent.h"

namespace {

void build_stage1_exponent(benchmark::State& state)
{
    const int b1 = static_cast<int>(state.range(0));
    int length = 0;
    for (auto _ : state) {
        uint32_t* bits = make_stage1_exponent(b1, 103914731, &length);
        benchmark::DoNotOptimize(bits);
        delete[] bits;
    }
    state.counters["L"] = length;
}

}  // namespace

BENCHMARK(build_stage1_exponent)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Arg(max_b1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
