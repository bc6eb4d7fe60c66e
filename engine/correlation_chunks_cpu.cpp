// The chunks of a correlation on pre-multiplied transforms on the CPU: a group of four
// bins is one sequence of four-point groups, gathered, transformed, multiplied, back-
// transformed and scattered by one core while it stays in its cache; the groups of a
// chunk spread over the work pool. The kept transform holds each group's L/2 + 1
// frequencies together.
#include "engine/correlation_chunks.h"

#include <algorithm>
#include <vector>

#include "engine/cpu_square/fft_stages.h"
#include "engine/cpu_square/work_pool.h"
#include "engine/kernels/correlation_kernels.h"

struct index_transform {
    group_fft fft;                  // L points, independent lanes
    std::vector<int> frequency_of;  // storage position → frequency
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
// Groups of four bins a job of the pool takes at once.
constexpr int groups_per_job = 8;

// One group's sequence in the core's own workspace.
constexpr lane_layout work_layout = {0, 2 * lanes};

lane_layout kept_layout(int L)
{
    return {2 * lanes * long(L / 2 + 1), 2 * lanes};
}

c4* workspace_of_thread(int L)
{
    thread_local std::vector<c4> work;
    if (work.size() < size_t(L)) work.resize(size_t(L));
    return work.data();
}

template <class Body>
void for_each_group(const index_transform* t, int first, Body body)
{
    const int groups = t->chunk_bins / lanes;
    work_pool_run((groups + groups_per_job - 1) / groups_per_job, [&](int job) {
        const int end = std::min(groups, (job + 1) * groups_per_job);
        for (int g = job * groups_per_job; g < end; ++g) body(first + lanes * g, workspace_of_thread(t->fft.length));
    });
}

}  // namespace

index_transform* index_transform_create(int L, int n)
{
    index_transform* t = new index_transform{make_group_fft(L, false), std::vector<int>(size_t(L)),
                                             correlation_chunk_bins(n, L)};
    for (int f = 0; f < L; ++f) t->frequency_of[size_t(t->fft.position_of[size_t(f)])] = f;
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
    const lane_layout kept_at = kept_layout(L);
    const double scale = 1.0 / L;
    for_each_group(t, first, [&](int bin, c4* work) {
        double* const w = reinterpret_cast<double*>(work);
        for (int j = 0; j < L; ++j)
            correlation_gather_even_kernel<four_lanes>(0, j, w, work_layout, a.sources, a.half, L, bin);
        fft_forward(t->fft, work);
        for (int s = 0; s < L; ++s)
            correlation_keep_kernel<four_lanes>(0, s, w, work_layout, a.kept, kept_at, t->frequency_of.data(), L,
                                                bin, scale);
    });
}

void index_transform_correlate(index_transform* t, const correlation_operands& a, int first)
{
    const int L = a.length, count = 2 * a.half + a.values;
    const lane_layout kept_at = kept_layout(L);
    const int* const frequency_of = t->frequency_of.data();
    for_each_group(t, first, [&](int bin, c4* work) {
        double* const w = reinterpret_cast<double*>(work);
        for (int j = 0; j < L; ++j) correlation_gather_kernel<four_lanes>(0, j, w, work_layout, a.sources, count, bin);
        fft_forward(t->fft, work);
        for (int s = 0; s < L; ++s)
            correlation_pointwise_kernel<four_lanes>(0, s, w, work_layout, a.kept, kept_at, frequency_of, L, bin);
        fft_inverse(t->fft, work);
        for (int k = 0; k < a.values; ++k)
            correlation_scatter_kernel<four_lanes>(0, k, w, work_layout, a.outs, a.self_sums, a.half, bin, a.n);
    });
}

void launch_correlation_self_paired(const correlation_operands& a, double* self_sums, const double* u_self)
{
    for (int k = 0; k < a.values; ++k) correlation_self_paired_kernel(k, self_sums, u_self, a.sources, a.half, a.n);
}
