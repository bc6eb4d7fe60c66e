// Stage 2 work per transform against the squaring step of the same length: one
// pair product of the row loop (2 transforms) and one full difference-table step
// (2e transforms), each reported as time per transform next to the squaring's.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"
#include "stage2/difference_table.h"
#include "stage2/residue_products.h"

namespace {

// Exponents near the top of their lengths, as users run them.
struct length_case {
    int p;
    int n;
};
const length_case lengths[] = {{81119, 4096}, {1257787, 65536}, {7990427, 442368}, {19999999, 1048576}};

// The engine for one length, with a random residue as x (base half of d_digits and d_data).
void open_engine(const length_case& c)
{
    g_settings.CheckpointIterations = 10000;
    g_settings.polite_on = 0;
    g_norm1_threads = 256;
    g_mult_threads = 128;
    g_norm2_threads = 128;
    DEVICE_CHECK(device_get_properties(&g_device_props, 0));
    engine_allocate(c.n);
    engine_build_weights(c.p, c.n);
    std::mt19937 random(12345);
    std::vector<int32_t> digits(size_t(c.n));
    const int half = 1 << (c.p / c.n - 1);
    for (int32_t& d : digits) d = int32_t(random() % uint32_t(2 * half)) - half;
    DEVICE_CHECK(device_copy_to_device(g_transform.d_digits, digits.data(), 4 * digits.size()));
    engine_load_digits(c.n, g_transform.d_data, g_transform.d_digits);
}

void close_engine()
{
    engine_teardown();
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
}

void report_per_transform(benchmark::State& state, int transforms_per_iteration)
{
    state.counters["transforms"] =
        benchmark::Counter(double(state.iterations()) * transforms_per_iteration, benchmark::Counter::kIsRate |
                                                                                      benchmark::Counter::kInvert);
}

void squaring_step(benchmark::State& state)
{
    const length_case c = lengths[state.range(0)];
    open_engine(c);
    float max_err = 0;
    for (auto _ : state) engine_square_step(c.n, 1000, &max_err, false, false, false);
    engine_read_error();
    report_per_transform(state, 2);
    close_engine();
}

// Tables at a row past the warm-up, x^(r^e) in one slot, the accumulator in d_data.
stage2_tables open_tables(const length_case& c, int e)
{
    open_engine(c);
    void* table = nullptr;
    void* slot = nullptr;
    DEVICE_CHECK(device_malloc(&table, sizeof(double) * size_t(c.n) * size_t(e + 1)));
    DEVICE_CHECK(device_malloc(&slot, sizeof(double) * size_t(c.n)));
    const stage2_tables t = {static_cast<double*>(table), static_cast<double*>(slot), e, c.n};
    engine_transform(g_transform.d_data);
    pre_multiply(g_transform.d_data);
    float err = 0;
    const uint8_t gaps[] = {1};
    fill_rp_slots(t, 1, 0, gaps, &err);
    init_table(t, 2 * e + 1, 30, 0, &err);
    engine_load_digits(c.n, g_transform.d_data, g_transform.d_digits);
    return t;
}

void close_tables(const stage2_tables& t)
{
    DEVICE_CHECK(device_free(t.d_diff_table));
    DEVICE_CHECK(device_free(t.d_rp_slots));
    close_engine();
}

void stage2_pair_product(benchmark::State& state)
{
    const length_case c = lengths[state.range(0)];
    const stage2_tables t = open_tables(c, 6);
    float err = 0;
    for (auto _ : state) {
        double* data = g_transform.d_data;
        engine_transform(data);
        launch_sub_mul_kernel(product_blocks(), g_mult_threads, data, data, table_entry(t, 0), t.d_rp_slots,
                              g_transform.d_twiddle, c.n);
        engine_transform(data);
        engine_normalize(data, c.n, err, false, g_transform.d_digits + c.n);
    }
    engine_read_error();
    report_per_transform(state, 2);
    close_tables(t);
}

void stage2_table_step(benchmark::State& state)
{
    const length_case c = lengths[state.range(0)];
    const int e = int(state.range(1));
    const stage2_tables t = open_tables(c, e);
    float err = 0;
    int target = 2 * e + 3;
    for (auto _ : state) {
        step_table(t, target, 0, &err);
        target += 2;
    }
    engine_read_error();
    report_per_transform(state, 2 * e);
    close_tables(t);
}

}  // namespace

BENCHMARK(squaring_step)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(stage2_pair_product)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(stage2_table_step)->ArgsProduct({{0, 1, 2, 3}, {2, 12}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
