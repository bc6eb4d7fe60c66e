#include "engine/call_checks.h"
#include "engine/kernels/sieve_kernel.h"
#include "engine/kernels/sieve_kernel_launch.h"

namespace {

// The pattern tables of one block in shared memory. Each lane reads them at its
// own word's index, and constant memory serves one address at a time; shared
// memory serves a warp's distinct words at once.
struct sieve_shared_tables {
    uint32_t step5[5], step7[7], step11[11], step13[13], step17[17], step19[19];
};

template <int q>
__device__ __forceinline__ void copy_table(uint32_t (&to)[q], const uint32_t (&from)[q], int t)
{
    if (t < q) to[t] = from[t];
}

}  // namespace

__global__ void __launch_bounds__(sieve_threads)
    segsieve_kernel(const uint32_t* primes, int count, int batches, uint32_t limit, uint8_t* out)
{
    __shared__ sieve_scratch scratch;
    __shared__ sieve_shared_tables tables;
    const int block = blockIdx.y * gridDim.x + blockIdx.x;
    const int t = threadIdx.x;
    copy_table(tables.step5, _step5, t);
    copy_table(tables.step7, _step7, t);
    copy_table(tables.step11, _step11, t);
    copy_table(tables.step13, _step13, t);
    copy_table(tables.step17, _step17, t);
    copy_table(tables.step19, _step19, t);
    __syncthreads();
    const sieve_patterns patterns = {tables.step5,  tables.step7,  tables.step11,
                                     tables.step13, tables.step17, tables.step19};
    segsieve_init_phase(block, t, scratch, limit, patterns);
    __syncthreads();
    segsieve_stride_phase(block, t, scratch, primes, count, batches);
    __syncthreads();
    segsieve_write_phase(block, t, scratch, limit, out);
}

void launch_segsieve_kernel(int grid_side, const uint32_t* primes, int count, int batches, uint32_t limit,
                            uint8_t* out)
{
    segsieve_kernel<<<dim3(grid_side, grid_side), sieve_threads>>>(primes, count, batches, limit, out);
    DEVICE_CHECK(cudaGetLastError());
}
