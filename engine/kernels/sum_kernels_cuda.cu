// The GPU wrappers of the sum-of-products kernels.
#include <cuda_runtime.h>

#include "engine/call_checks.h"
#include "engine/kernels/sum_kernels.h"
#include "engine/kernels/sum_kernels_launch.h"

namespace {

constexpr int max_block_threads = 1024;

__device__ __forceinline__ int pair_index()
{
    return blockIdx.x * blockDim.x + threadIdx.x;
}

__global__ void __launch_bounds__(max_block_threads)
    accumulate_product_gpu(double* acc, const double* a, const double* b, const double* c, double scale, int n)
{
    ::accumulate_product_kernel(pair_index(), acc, a, b, c, scale, n);
}

__global__ void __launch_bounds__(max_block_threads) repack_sum_gpu(double* acc, const double* twiddle, int n)
{
    ::repack_sum_kernel(pair_index(), acc, twiddle, n);
}

}  // namespace

void launch_accumulate_product_kernel(int blocks, int threads, double* acc, const double* a, const double* b,
                                      const double* c, double scale, int n)
{
    accumulate_product_gpu<<<blocks, threads>>>(acc, a, b, c, scale, n);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_repack_sum_kernel(int blocks, int threads, double* acc, const double* twiddle, int n)
{
    repack_sum_gpu<<<blocks, threads>>>(acc, twiddle, n);
    DEVICE_CHECK(cudaGetLastError());
}
