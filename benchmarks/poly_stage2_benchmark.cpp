// Stage 2 by polynomial evaluation beside the pairing route, on the default product
// path: the cost of one value c_K (a block of m values, divided by m) in squaring
// steps of the same length, the range one squaring-equivalent covers (D per value),
// and the pairing route's product (one for about each prime) in the same units.
// u and the window hold random residues in product form: the cost of a value does
// not depend on them. Exponents of 15 bits a digit keep the sums of products sound
// at the timed length (a run would use a longer length for its exponent instead).
// Run with OMP_NUM_THREADS=1 and with more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "stage2/poly_eval.h"

namespace {

struct poly_bench_case {
    int length_k;
    int D;
};

const poly_bench_case cases[] = {{1024, 60}, {1024, 210}, {1024, 462}, {5760, 60}, {5760, 210}, {5760, 462}};
constexpr int block_values = 8;

int exponent_for_sums(int n)
{
    int p = 15 * n + 1;
    for (;; p -= 2) {
        bool prime = true;
        for (int d = 3; static_cast<long long>(d) * d <= p && prime; d += 2) prime = p % d != 0;
        if (prime) return p;
    }
}

double* random_buffer(int n, int p, std::mt19937& random, bool product_form)
{
    void* b = nullptr;
    DEVICE_CHECK(device_malloc(&b, sizeof(double) * size_t(n)));
    std::vector<int32_t> digits(static_cast<size_t>(n));
    const int half = 1 << (p / n - 1);
    for (int32_t& d : digits) d = int32_t(random() % uint32_t(2 * half)) - half;
    DEVICE_CHECK(device_copy_to_device(g_transform.d_digits, digits.data(), 4 * digits.size()));
    double* buffer = static_cast<double*>(b);
    engine_load_digits(n, buffer, g_transform.d_digits);
    if (product_form) {
        engine_forward(buffer, buffer);
        engine_premultiply(buffer);
    }
    return buffer;
}

double median_ms(int rounds, int repeats, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i) work();
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        times.push_back(spent.count() / repeats);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void poly_value_cost(benchmark::State& state)
{
    const poly_bench_case c = cases[state.range(0)];
    const int n = c.length_k * 1024;
    const int p = exponent_for_sums(n);
    g_settings.CheckpointIterations = 10000;
    g_settings.polite_on = 0;
    g_norm1_threads = 256;
    g_mult_threads = 128;
    g_norm2_threads = 128;
    DEVICE_CHECK(device_select(0));
    DEVICE_CHECK(device_get_properties(&g_device_props, 0));
    engine_allocate(n);
    engine_build_weights(p, n);
    std::mt19937 random(12345);

    poly_state s{};
    s.shape = {c.D, block_values, poly_baby_steps(c.D)};
    const int d = int(s.shape.steps.size());
    for (int t = 0; t <= d; ++t) s.u.push_back(random_buffer(n, p, random, true));
    for (int j = 0; j < 2 * d + block_values; ++j) s.window.push_back(random_buffer(n, p, random, true));
    s.q = random_buffer(n, p, random, true);
    s.rho = random_buffer(n, p, random, false);
    for (int k = 0; k < block_values; ++k) s.values.push_back(random_buffer(n, p, random, false));
    double* acc = random_buffer(n, p, random, false);
    double* b = random_buffer(n, p, random, true);
    double* c2 = random_buffer(n, p, random, true);
    engine_load_digits(n, g_transform.d_data, g_transform.d_digits);

    float err = 0;
    double square = 0, pair = 0, value = 0;
    for (auto _ : state) {
        square = median_ms(5, 20, [&] { engine_square_step(n, 1000, &err, false, false, false); });
        pair = median_ms(5, 10, [&] { engine_multiply_digits(acc, b, c2, err, nullptr); });
        value = median_ms(3, 1, [&] { poly_block(s, acc, nullptr, &err); }) / block_values;
    }
    state.counters["p"] = p;
    state.counters["d"] = d;
    state.counters["square_ms"] = square;
    state.counters["value_ms"] = value;
    state.counters["value_squarings"] = value / square;
    state.counters["range_per_squaring"] = c.D / (value / square);
    state.counters["pair_squarings"] = pair / square;
    state.counters["error"] = engine_read_error();
    poly_release(s);
    for (double* buffer : {acc, b, c2}) DEVICE_CHECK(device_free(buffer));
    engine_teardown();
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
}

}  // namespace

BENCHMARK(poly_value_cost)
    ->DenseRange(0, sizeof cases / sizeof cases[0] - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
