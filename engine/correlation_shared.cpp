// The correlation on pre-multiplied transforms (correlation_shared.h).
#include "engine/correlation_shared.h"

#include <algorithm>
#include <vector>

#include "engine/call_checks.h"
#include "engine/correlation_chunks.h"
#include "engine/engine.h"
#include "engine/kernels/sum_kernels_launch.h"

// Runs the correlation in two stages around one set of device buffers. The start transforms u_0 …
// u_d over the index once and keeps the result beside a copy of their self-paired points. Each
// later call loads the addresses of window and outputs, sums the self-paired points, correlates
// the bins chunk by chunk and finishes each output as a residue of its own. Calls rewrite the same
// pointer array, so they must not overlap on one object, and the release comes last.
struct shared_correlation {
    index_transform* transform;
    double* kept;       // (L/2 + 1)·n doubles
    double* u_self;     // the self-paired points of u_0 … u_d, 4 doubles each
    double* self_sums;  // the outputs' self-paired points, 4 doubles each
    double** pointers;  // the sources (u, or the window), then the outputs
};

namespace {

template <class T>
T* device_array(size_t count)
{
    void* p = nullptr;
    // At least one element is requested, so a zero count never becomes a zero-byte allocation.
    DEVICE_CHECK(device_malloc(&p, sizeof(T) * std::max<size_t>(count, 1)));
    return static_cast<T*>(p);
}

// The device's copy of the pointers a launch reads: the sources, then the outputs.
void upload_pointers(const shared_correlation* c, const double* const* sources, int count, double* const* outs,
                     int values)
{
    DEVICE_CHECK(device_copy_to_device(c->pointers, sources, sizeof(double*) * size_t(count)));
    // Only addresses are copied, not residues; the start passes a null output list with a count of
    // 0, which this test skips.
    if (values > 0) DEVICE_CHECK(device_copy_to_device(c->pointers + count, outs, sizeof(double*) * size_t(values)));
}

correlation_operands operands_of(const shared_correlation* c, int count, int d, int m, int L)
{
    // The outputs' addresses begin right after the sources, so count must be the one given to
    // upload_pointers.
    return {c->pointers, c->pointers + count, c->kept, c->self_sums, d, m, L, g_transform.n};
}

template <class Chunk>
void for_each_chunk(const shared_correlation* c, Chunk chunk)
{
    const int bins = index_transform_chunk_bins(c->transform);
    for (int first = 0; first < g_transform.n / 2; first += bins) chunk(first);
}

}  // namespace

shared_correlation* shared_correlation_start(const double* const* u, int d, int m, int L)
{
    const int n = g_transform.n;
    shared_correlation* c = new shared_correlation{};
    c->transform = index_transform_create(L, n);
    c->kept = device_array<double>(size_t(L / 2 + 1) * size_t(n));
    c->u_self = device_array<double>(4 * size_t(d + 1));
    c->self_sums = device_array<double>(4 * size_t(m));
    // Room for the longer source list plus m outputs: with d = 3 and m = 10 the start fills 4
    // slots, a correlation 16 + 10 = 26.
    c->pointers = device_array<double*>(size_t(std::max(d + 1, 2 * d + m) + m));
    upload_pointers(c, u, d + 1, nullptr, 0);
    const correlation_operands a = operands_of(c, d + 1, d, m, L);
    for_each_chunk(c, [&](int first) { index_transform_keep(c->transform, a, first); });
    std::vector<double> u_self(4 * size_t(d + 1));
    for (int t = 0; t <= d; ++t) {
        // Four doubles per u_t, from offsets 0, 1, n/2 and n/2 + 1; u_2 fills entries 8 to 11.
        DEVICE_CHECK(device_copy_to_host(&u_self[4 * size_t(t)], u[t], 2 * sizeof(double)));
        DEVICE_CHECK(device_copy_to_host(&u_self[4 * size_t(t) + 2], u[t] + n / 2, 2 * sizeof(double)));
    }
    DEVICE_CHECK(device_copy_to_device(c->u_self, u_self.data(), sizeof(double) * u_self.size()));
    return c;
}

void shared_correlate(const shared_correlation* c, const correlation_kernel& k, double* const* window,
                      double* const* outs, float threshold)
{
    // The buffers were sized from the length at the start, so n must still be the same here.
    const int n = g_transform.n, count = 2 * k.half + k.values;
    upload_pointers(c, window, count, outs, k.values);
    const correlation_operands a = operands_of(c, count, k.half, k.values, k.length);
    // Before any output is written: an output may be a window value.
    launch_correlation_self_paired(a, c->self_sums, c->u_self);
    for_each_chunk(c, [&](int first) { index_transform_correlate(c->transform, a, first); });
    for (int i = 0; i < k.values; ++i) {
        launch_repack_sum_kernel(n / (4 * g_mult_threads), g_mult_threads, outs[i], g_transform.d_twiddle, n);
        engine_transform(outs[i]);
        engine_normalize(outs[i], n, threshold, false, nullptr);
    }
}

void shared_correlation_release(shared_correlation* c)
{
    // Null is accepted because engine_correlation_release also passes the unset pointer of the CPU
    // squaring's path.
    if (!c) return;
    index_transform_release(c->transform);
    for (void* p : {static_cast<void*>(c->kept), static_cast<void*>(c->u_self), static_cast<void*>(c->self_sums),
                    static_cast<void*>(c->pointers)})
        DEVICE_CHECK(device_free(p));
    delete c;
}
