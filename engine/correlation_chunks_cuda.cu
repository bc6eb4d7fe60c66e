// The chunks of a correlation on the GPU: the bins of a chunk side by side in one
// workspace, each kernel a launch over the chunk's bins and indices, and the
// transform over the residue index a batched cuFFT plan (a bin's L points a stride
// of the chunk apart, so that a launch's neighbouring threads touch neighbouring
// bins). The plan is made once per correlation, with its work area allocated here
// and counted, and the chunk halved until workspace and work area fit two residues.
// The kept transform holds frequency f of every bin together.
#include "engine/correlation_chunks.h"

#include <cuda_runtime.h>
#include <cufft.h>

#include <vector>

#include "engine/call_checks.h"
#include "engine/device/device.h"
#include "engine/kernels/correlation_kernels.h"

struct index_transform {
    cufftHandle plan;
    double* work;       // chunk_bins·L complex values
    void* area;         // the plan's work area, or null
    int* slot_of;       // storage position → slot of the kept transform (cuFFT keeps the natural order)
    int chunk_bins;
};

namespace {

constexpr int block_threads = 256;
constexpr int transform_residues = 2;

int blocks_for(long threads)
{
    return int((threads + block_threads - 1) / block_threads);
}

__device__ __forceinline__ long thread_index()
{
    return long(blockIdx.x) * blockDim.x + threadIdx.x;
}

lane_layout work_layout(int bins)
{
    return {2, 2 * long(bins)};
}

lane_layout kept_layout(int n)
{
    return {2, long(n)};
}

// A plan of `bins` transforms of L points in the workspace's layout, without a work
// area of its own; its work area's bytes in *area.
void make_plan(cufftHandle* plan, int L, int bins, size_t* area)
{
    FFT_CHECK(cufftCreate(plan));
    FFT_CHECK(cufftSetAutoAllocation(*plan, 0));
    int points = L;
    FFT_CHECK(cufftMakePlanMany(*plan, 1, &points, &points, bins, 1, &points, bins, 1, CUFFT_Z2Z, bins, area));
}

size_t work_bytes(int L, int bins)
{
    return sizeof(double) * 2 * size_t(L) * size_t(bins);
}

// The chunk whose workspace and work area fit transform_residues residues.
int chunk_bins_for(int L, int n, size_t* area)
{
    int bins = correlation_chunk_bins(n, L, 1);
    for (;;) {
        cufftHandle plan;
        make_plan(&plan, L, bins, area);
        FFT_CHECK(cufftDestroy(plan));
        if (bins <= 8 || work_bytes(L, bins) + *area <= sizeof(double) * size_t(n) * transform_residues) return bins;
        bins /= 2;
    }
}

__global__ void __launch_bounds__(block_threads)
    gather_even_gpu(double* work, lane_layout at, const double* const* u, int d, int L, int first, int bins)
{
    const long i = thread_index();
    if (i >= long(bins) * L) return;
    const int local = int(i % bins);
    correlation_gather_even_kernel<one_lane>(local, int(i / bins), work, at, u, d, L, first + local);
}

__global__ void __launch_bounds__(block_threads)
    keep_gpu(const double* work, lane_layout at, double* kept, lane_layout kept_at, const int* slot_of, int L,
             int first, int bins, double scale)
{
    const long i = thread_index();
    if (i >= long(bins) * L) return;
    const int local = int(i % bins);
    correlation_keep_kernel<one_lane>(local, int(i / bins), work, at, kept, kept_at, slot_of, first + local, scale);
}

__global__ void __launch_bounds__(block_threads)
    gather_gpu(double* work, lane_layout at, const double* const* window, int count, int L, int first, int bins)
{
    const long i = thread_index();
    if (i >= long(bins) * L) return;
    const int local = int(i % bins);
    correlation_gather_kernel<one_lane>(local, int(i / bins), work, at, window, count, first + local);
}

__global__ void __launch_bounds__(block_threads)
    pointwise_gpu(double* work, lane_layout at, const double* kept, lane_layout kept_at,
                  const int* slot_of, int L, int first, int bins)
{
    const long i = thread_index();
    if (i >= long(bins) * L) return;
    const int local = int(i % bins);
    correlation_pointwise_kernel<one_lane>(local, int(i / bins), work, at, kept, kept_at, slot_of, first + local);
}

__global__ void __launch_bounds__(block_threads)
    scatter_gpu(const double* work, lane_layout at, double* const* outs, const double* self_sums, int d, int m,
                int first, int bins, int n)
{
    const long i = thread_index();
    if (i >= long(bins) * m) return;
    const int local = int(i % bins);
    correlation_scatter_kernel<one_lane>(local, int(i / bins), work, at, outs, self_sums, d, first + local, n);
}

__global__ void __launch_bounds__(block_threads)
    self_paired_gpu(double* self_sums, const double* u_self, const double* const* window, int d, int m, int n)
{
    const long k = thread_index();
    if (k >= m) return;
    correlation_self_paired_kernel(int(k), self_sums, u_self, window, d, n);
}

}  // namespace

index_transform* index_transform_create(int L, int n)
{
    index_transform* t = new index_transform{};
    size_t area = 0;
    t->chunk_bins = chunk_bins_for(L, n, &area);
    size_t unused = 0;
    make_plan(&t->plan, L, t->chunk_bins, &unused);
    DEVICE_CHECK(device_malloc(reinterpret_cast<void**>(&t->work), work_bytes(L, t->chunk_bins)));
    if (area > 0) {
        DEVICE_CHECK(device_malloc(&t->area, area));
        FFT_CHECK(cufftSetWorkArea(t->plan, t->area));
    }
    std::vector<int> natural(static_cast<size_t>(L)), slot_of(static_cast<size_t>(L));
    for (int s = 0; s < L; ++s) natural[size_t(s)] = s;
    correlation_kept_slots(natural.data(), L, slot_of.data());
    DEVICE_CHECK(device_malloc(reinterpret_cast<void**>(&t->slot_of), sizeof(int) * slot_of.size()));
    DEVICE_CHECK(device_copy_to_device(t->slot_of, slot_of.data(), sizeof(int) * slot_of.size()));
    return t;
}

void index_transform_release(index_transform* t)
{
    FFT_CHECK(cufftDestroy(t->plan));
    DEVICE_CHECK(device_free(t->work));
    if (t->area) DEVICE_CHECK(device_free(t->area));
    DEVICE_CHECK(device_free(t->slot_of));
    delete t;
}

int index_transform_chunk_bins(const index_transform* t)
{
    return t->chunk_bins;
}

size_t index_transform_bytes(int L, int n)
{
    size_t area = 0;
    const int bins = chunk_bins_for(L, n, &area);
    return work_bytes(L, bins) + area + sizeof(int) * size_t(L);
}

int index_transform_residues()
{
    return transform_residues;
}

void index_transform_keep(index_transform* t, const correlation_operands& a, int first)
{
    const int L = a.length, bins = t->chunk_bins;
    const lane_layout at = work_layout(bins);
    gather_even_gpu<<<blocks_for(long(bins) * L), block_threads>>>(t->work, at, a.sources, a.half, L, first, bins);
    DEVICE_CHECK(cudaGetLastError());
    cufftDoubleComplex* const work = reinterpret_cast<cufftDoubleComplex*>(t->work);
    FFT_CHECK(cufftExecZ2Z(t->plan, work, work, CUFFT_FORWARD));
    keep_gpu<<<blocks_for(long(bins) * L), block_threads>>>(t->work, at, a.kept, kept_layout(a.n), t->slot_of, L,
                                                             first, bins, 1.0 / L);
    DEVICE_CHECK(cudaGetLastError());
}

void index_transform_correlate(index_transform* t, const correlation_operands& a, int first)
{
    const int L = a.length, bins = t->chunk_bins, count = 2 * a.half + a.values;
    const lane_layout at = work_layout(bins);
    gather_gpu<<<blocks_for(long(bins) * L), block_threads>>>(t->work, at, a.sources, count, L, first, bins);
    DEVICE_CHECK(cudaGetLastError());
    cufftDoubleComplex* const work = reinterpret_cast<cufftDoubleComplex*>(t->work);
    FFT_CHECK(cufftExecZ2Z(t->plan, work, work, CUFFT_FORWARD));
    pointwise_gpu<<<blocks_for(long(bins) * L), block_threads>>>(t->work, at, a.kept, kept_layout(a.n),
                                                                  t->slot_of, L, first, bins);
    DEVICE_CHECK(cudaGetLastError());
    FFT_CHECK(cufftExecZ2Z(t->plan, work, work, CUFFT_INVERSE));
    scatter_gpu<<<blocks_for(long(bins) * a.values), block_threads>>>(t->work, at, a.outs, a.self_sums, a.half,
                                                                       a.values, first, bins, a.n);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_correlation_self_paired(const correlation_operands& a, double* self_sums, const double* u_self)
{
    self_paired_gpu<<<blocks_for(a.values), block_threads>>>(self_sums, u_self, a.sources, a.half, a.values, a.n);
    DEVICE_CHECK(cudaGetLastError());
}
