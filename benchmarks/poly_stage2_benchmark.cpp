// Stage 2 by polynomial evaluation beside the pairing route, on the default product
// path: the cost of one value c_K (a block of m values, divided by m, its sums direct
// or correlated over the residue index) in squaring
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

#include "benchmarks/benchmark_engine.h"
#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "stage2/poly_eval.h"

namespace {

// The block's sums directly (a shape with sum_directly) or by the correlation over the
// residue index, in the same run.
struct poly_bench_case {
    int length_k;
    int D;
    int m;
    bool correlate;
};

const poly_bench_case cases[] = {
    {1024, 210, 16, false}, {1024, 210, 16, true},  {1024, 462, 16, false}, {1024, 462, 16, true},
    {1024, 462, 136, true}, {1024, 462, 392, true}, {1024, 210, 208, true}, {5760, 60, 16, false},
    {5760, 60, 16, true},   {5760, 210, 16, false}, {5760, 210, 16, true},  {5760, 210, 48, true},
};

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
    // Balanced digits of b or b + 1 bits (b = ⌊p/n⌋), as a residue's are.
    for (size_t j = 0; j < digits.size(); ++j) {
        const int half = 1 << (p / n - 1 + g_transform.bit_flags[j]);
        digits[j] = int32_t(random() % uint32_t(2 * half)) - half;
    }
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
    open_benchmark_engine(n, p);
    std::mt19937 random(12345);

    poly_state s{};
    s.shape = {c.D, c.m, poly_baby_steps(c.D)};
    const int d = int(s.shape.steps.size());
    for (int t = 0; t <= d; ++t) s.u.push_back(random_buffer(n, p, random, true));
    if (c.correlate) {
        engine_correlation_start(s.correlation, s.u.data(), d, c.m);
        for (double* buffer : s.u) DEVICE_CHECK(device_free(buffer));
        s.u.clear();
    }
    for (int j = 0; j < 2 * d + c.m; ++j) s.window.push_back(random_buffer(n, p, random, true));
    s.q = random_buffer(n, p, random, true);
    s.rho = random_buffer(n, p, random, false);
    // The values' own buffers: the direct sums' outputs, and where the correlation is
    // timed alone (poly_block writes them over the window).
    for (int k = 0; k < c.m; ++k) s.values.push_back(random_buffer(n, p, random, false));
    double* acc = random_buffer(n, p, random, false);
    double* b = random_buffer(n, p, random, true);
    double* c2 = random_buffer(n, p, random, true);
    engine_load_digits(n, g_transform.d_data, g_transform.d_digits);

    float err = 0;
    double square = 0, pair = 0, value = 0, sums = 0;
    for (auto _ : state) {
        square = median_ms(5, 20, [&] { engine_square_step(n, 1000, &err, false, false, false); });
        pair = median_ms(5, 10, [&] { engine_multiply_digits(acc, b, c2, err, nullptr); });
        value = median_ms(3, 1, [&] { poly_block(s, acc, nullptr, &err); }) / c.m;
        if (c.correlate)
            sums = median_ms(3, 1, [&] { engine_correlate(s.correlation, s.window.data(), s.values.data(), err); }) /
                   c.m;
    }
    if (c.correlate) state.counters["sums_squarings"] = sums / square;
    state.counters["p"] = p;
    state.counters["d"] = d;
    state.counters["m"] = c.m;
    state.counters["L"] = c.correlate ? s.correlation.length : 0;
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

// The round-off of a block's sums at an exponent's own length, one product's beside
// it: summed directly and correlated over the residue index, on the same operands.
struct roundoff_case {
    int length_k;
    int p;
    int D;
    int m;
};

const roundoff_case roundoff_cases[] = {
    {1024, 19500017, 210, 136}, {1024, 19500017, 462, 136}, {1024, 19500017, 462, 392},
    {1080, 19500017, 462, 136}, {1120, 19500017, 462, 136}, {1152, 19500017, 462, 392},
    {1152, 19500017, 1050, 136},
};

void sums_roundoff(benchmark::State& state)
{
    const roundoff_case c = roundoff_cases[state.range(0)];
    const int n = c.length_k * 1024, p = c.p;
    open_benchmark_engine(n, p);
    std::mt19937 random(12345);
    const int d = int(poly_baby_steps(c.D).size());
    std::vector<double*> u, window, outs;
    for (int t = 0; t <= d; ++t) u.push_back(random_buffer(n, p, random, true));
    for (int j = 0; j < 2 * d + c.m; ++j) window.push_back(random_buffer(n, p, random, true));
    for (int k = 0; k < c.m; ++k) outs.push_back(random_buffer(n, p, random, false));
    const auto error_of = [](const std::function<void()>& work) {
        float zero = 0;
        engine_scale_error(&zero, 0);
        work();
        return engine_read_error();
    };
    float product = 0, direct = 0, correlated = 0;
    for (auto _ : state) {
        product = error_of([&] { engine_multiply(outs[0], window[0], window[1], true, 0); });
        std::vector<product_term> terms;
        for (int k = 0; k < c.m; ++k) {
            terms.push_back({u[0], window[size_t(k + d)], nullptr, 1.0});
            for (int t = 1; t <= d; ++t) terms.push_back({u[size_t(t)], window[size_t(k + d + t)], window[size_t(k + d - t)], 1.0});
        }
        direct = error_of([&] { engine_sums_of_products(outs.data(), terms.data(), d + 1, c.m, 0); });
        correlation_kernel k;
        engine_correlation_start(k, u.data(), d, c.m);
        correlated = error_of([&] { engine_correlate(k, window.data(), outs.data(), 0); });
        engine_correlation_release(k);
    }
    state.counters["d"] = d;
    state.counters["m"] = c.m;
    state.counters["L"] = correlation_length(d, c.m);
    state.counters["product_error"] = product;
    state.counters["direct_error"] = direct;
    state.counters["correlation_error"] = correlated;
    for (auto* buffers : {&u, &window, &outs})
        for (double* b : *buffers) DEVICE_CHECK(device_free(b));
    engine_teardown();
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
}

}  // namespace

BENCHMARK(sums_roundoff)
    ->DenseRange(0, sizeof roundoff_cases / sizeof roundoff_cases[0] - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(poly_value_cost)
    ->DenseRange(0, sizeof cases / sizeof cases[0] - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
