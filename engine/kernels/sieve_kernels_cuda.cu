#include "engine/call_checks.h"
#include "engine/kernels/sieve_kernel.h"
#include "engine/kernels/sieve_kernel_launch.h"

__global__ void segsieve_kernel(const uint32_t* primes, int count, int batches, uint32_t limit, uint8_t* out)
{
    __shared__ sieve_scratch scratch;
    const sieve_patterns patterns = {_step5, _step7, _step11, _step13, _step17, _step19};
    const int block = blockIdx.y * gridDim.x + blockIdx.x;
    const int t = threadIdx.x;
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
