// The chunks of a correlation on pre-multiplied transforms on the CPU: a group of four
// bins is one sequence of four-point groups, gathered, transformed, multiplied, back-
// transformed and scattered by one core while it stays in its cache, a span of groups
// side by side; the spans of a chunk spread over the work pool. The kept transform
// holds each group's L/2 + 1 slots together, in the order the transform's storage
// positions first reach them, so that the product streams through it.
#include "engine/correlation_chunks.h"

#include <algorithm>
#include <vector>

#include "engine/cpu_square/fft_stages.h"
#include "engine/device/work_pool.h"
#include "engine/kernels/correlation_kernels.h"

struct index_transform {
    group_fft fft;             // L points, independent lanes
    std::vector<int> slot_of;  // storage position → slot of the kept transform
    int chunk_bins;
};

namespace {

// Four consecutive bins in the vectors of a four-point group.
struct four_lanes {
    static constexpr int count = 4;
    using value = c4;
    static value zero() { return c4{}; }
    static value point(const double* buffer, int bin) { return load_interleaved(buffer + 2 * bin); }
    static void store_point(double* buffer, int bin, const value& v) { store_interleaved(buffer + 2 * bin, v); }
    static value load(const double* base, long offset)
    {
        const v4u* q = reinterpret_cast<const v4u*>(base + offset);
        return {q[0], q[1]};
    }
    static void store(double* base, long offset, const value& v)
    {
        v4u* q = reinterpret_cast<v4u*>(base + offset);
        q[0] = v.re;
        q[1] = v.im;
    }
    static value product(const value& a, const value& b) { return a * b; }
    static value scaled(const value& a, double s) { return scale(a, splat(s)); }
};

constexpr int lanes = four_lanes::count;
// Groups a core works through side by side, so that it reads each window value's bins
// 128 bytes at a time (the hardware fetches cache lines in pairs), and spans a job of
// the pool takes at once: 256 bins of every window value.
constexpr int span_groups = 2;
constexpr int spans_per_job = 32;
// Residues' worth of workspace a chunk would take if it were held at once: the CPU
// holds only a span per core, so a chunk is only what the cores share between two
// waits, as large as keeps the last wait short.
constexpr int chunk_residues = 16;

// The span's sequences one after another in the core's own workspace.
lane_layout work_layout(int L)
{
    return {2 * lanes * long(L), 2 * lanes};
}

lane_layout kept_layout(int L)
{
    return {2 * lanes * long(L / 2 + 1), 2 * lanes};
}

c4* workspace_of_thread(int L)
{
    thread_local std::vector<c4> work;
    if (work.size() < size_t(span_groups * L)) work.resize(size_t(span_groups * L));
    return work.data();
}

// body(first bin, workspace) for each span of the chunk at `first`.
template <class Body>
void for_each_span(const index_transform* t, int first, Body body)
{
    const int spans = t->chunk_bins / (lanes * span_groups);
    work_pool_run((spans + spans_per_job - 1) / spans_per_job, [&](int job) {
        const int end = std::min(spans, (job + 1) * spans_per_job);
        for (int i = job * spans_per_job; i < end; ++i)
            body(first + lanes * span_groups * i, workspace_of_thread(t->fft.length));
    });
}

}  // namespace

index_transform* index_transform_create(int L, int n)
{
    index_transform* t = new index_transform{make_group_fft(L, false), std::vector<int>(size_t(L)),
                                             correlation_chunk_bins(n, L, chunk_residues)};
    std::vector<int> frequency_of(static_cast<size_t>(L));
    for (int f = 0; f < L; ++f) frequency_of[size_t(t->fft.position_of[size_t(f)])] = f;
    correlation_kept_slots(frequency_of.data(), L, t->slot_of.data());
    return t;
}

void index_transform_release(index_transform* t)
{
    delete t;
}

int index_transform_chunk_bins(const index_transform* t)
{
    return t->chunk_bins;
}

size_t index_transform_bytes(int, int)
{
    return 0;
}

int index_transform_residues()
{
    return 0;
}

void index_transform_keep(index_transform* t, const correlation_operands& a, int first)
{
    const int L = a.length;
    const lane_layout at = work_layout(L), kept_at = kept_layout(L);
    const double scale = 1.0 / L;
    for_each_span(t, first, [&](int bin, c4* work) {
        double* const w = reinterpret_cast<double*>(work);
        for (int j = 0; j < L; ++j)
            for (int g = 0; g < lanes * span_groups; g += lanes)
                correlation_gather_even_kernel<four_lanes>(g, j, w, at, a.sources, a.half, L, bin + g);
        for (int g = 0; g < span_groups; ++g) fft_forward(t->fft, work + g * L);
        for (int s = 0; s < L; ++s)
            for (int g = 0; g < lanes * span_groups; g += lanes)
                correlation_keep_kernel<four_lanes>(g, s, w, at, a.kept, kept_at, t->slot_of.data(), bin + g, scale);
    });
}

void index_transform_correlate(index_transform* t, const correlation_operands& a, int first)
{
    const int L = a.length, count = 2 * a.half + a.values;
    const lane_layout at = work_layout(L), kept_at = kept_layout(L);
    const int* const slot_of = t->slot_of.data();
    for_each_span(t, first, [&](int bin, c4* work) {
        double* const w = reinterpret_cast<double*>(work);
        for (int j = 0; j < L; ++j)
            for (int g = 0; g < lanes * span_groups; g += lanes)
                correlation_gather_kernel<four_lanes>(g, j, w, at, a.sources, count, bin + g);
        for (int g = 0; g < span_groups; ++g) fft_forward(t->fft, work + g * L);
        for (int s = 0; s < L; ++s)
            for (int g = 0; g < lanes * span_groups; g += lanes)
                correlation_pointwise_kernel<four_lanes>(g, s, w, at, a.kept, kept_at, slot_of, bin + g);
        for (int g = 0; g < span_groups; ++g) fft_inverse(t->fft, work + g * L);
        for (int k = 0; k < a.values; ++k)
            for (int g = 0; g < lanes * span_groups; g += lanes)
                correlation_scatter_kernel<four_lanes>(g, k, w, at, a.outs, a.self_sums, a.half, bin + g, a.n);
    });
}

void launch_correlation_self_paired(const correlation_operands& a, double* self_sums, const double* u_self)
{
    for (int k = 0; k < a.values; ++k) correlation_self_paired_kernel(k, self_sums, u_self, a.sources, a.half, a.n);
}
