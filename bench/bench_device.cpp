/*
 * Puts the engine into the state the benchmarks time it in and takes it down again. bench_allocate
 * comes first, for the longest length to be timed; bench_set_length may then follow for each
 * length up to that one, since it uploads constants and sets n and p in g_transform but leaves the
 * buffers alone.
 */
#include "bench/bench_device.h"

#include <cstddef>
#include <cstdint>

#include "bench/fft_benchmark.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

namespace {

template <typename T>
void allocate_zeroed(T** pointer, size_t bytes)
{
    void* p = nullptr;
    DEVICE_CHECK(device_malloc(&p, bytes));
    DEVICE_CHECK(device_zero(p, bytes));
    *pointer = static_cast<T*>(p);
}

template <typename T>
void release(T** pointer)
{
    DEVICE_CHECK(device_free(*pointer));
    *pointer = nullptr;
}

}  // namespace

void bench_allocate(int n)
{
    // Widened before the byte counts are formed: at n = 2^30 the product 8 * n is 2^33, beyond an
    // int.
    const size_t doubles = static_cast<size_t>(n);
    transform_state& t = g_transform;
    allocate_zeroed(&t.d_data, 8 * doubles);
    allocate_zeroed(&t.d_weights, 8 * doubles);
    allocate_zeroed(&t.d_twiddle, 2 * doubles);
    // The per-block buffers have room for norm1 blocks of 32 threads, the smallest
    // timed: n/64 blocks, three pair entries each.
    allocate_zeroed(&t.d_block_weights, doubles / 4);
    // At 4 bytes an entry, n = 1024 gives 16 blocks and so 192 bytes here, 64 for the carries.
    allocate_zeroed(&t.d_pairs32, 3 * doubles / 16);
    allocate_zeroed(&t.d_carry32, doubles / 16);
    allocate_zeroed(&t.d_err, 4);
}

void bench_set_length(int n)
{
    // The digit width of the largest exponent the length is meant for.
    const double ttp_inc[2] = {-1.0, -1.0};
    // The integer division leaves whole bits per digit: n = 1024 gives 22133 / 1024 = 21.
    const int32_t qn[2] = {max_exponent_for_length(n / 1024) / n, n};
    DEVICE_CHECK(upload_weight_constants(ttp_inc, qn));
    g_transform.n = n;
    g_transform.p = max_exponent_for_length(n / 1024);
}

void bench_free()
{
    cpu_square_release();
    transform_state& t = g_transform;
    release(&t.d_data);
    release(&t.d_weights);
    release(&t.d_twiddle);
    release(&t.d_block_weights);
    release(&t.d_pairs32);
    release(&t.d_carry32);
    release(&t.d_err);
}

bench_events bench_create_events()
{
    bench_events events;
    DEVICE_CHECK(device_event_create(&events.start, false));
    DEVICE_CHECK(device_event_create(&events.stop, true));
    return events;
}

void bench_destroy_events(bench_events events)
{
    DEVICE_CHECK(device_event_destroy(events.start));
    DEVICE_CHECK(device_event_destroy(events.stop));
}
