// CUDA launchers: thin __global__ wrappers around the shared kernel bodies, one
// thread per body call, launched on the default stream. A launch that fails (no
// code for the device, a geometry it cannot run, too many resources) is reported
// only by the runtime's last error, so every launch is checked at once.
#include "engine/kernels/kernels.h"

#include <cuda_runtime.h>

#include "engine/call_checks.h"
#include "engine/kernels/norm_kernels.h"
#include "engine/kernels/pointwise_kernels.h"
#include "engine/kernels/weight_kernels.h"

__constant__ double g_ttp_inc[2];
__constant__ int32_t g_qn[2];

namespace gpu {

// The largest block any launcher is given (the thread settings never go above it),
// so that the compiler keeps every kernel within the registers such a block has.
constexpr int max_block_threads = 1024;

// The norm1 carry slots, one per thread plus one, are dynamic shared memory sized
// by the block: a block of T threads reserves T + 1 slots, not those of the largest block.
template <class C>
size_t norm1_slot_bytes(int threads)
{
    return (size_t(threads) + 1) * sizeof(C);
}

__device__ __forceinline__ weight_constants constants()
{
    return {{g_ttp_inc[0], g_ttp_inc[1]}, g_qn[0]};
}

__device__ __forceinline__ int global_index()
{
    return blockIdx.x * blockDim.x + threadIdx.x;
}

__global__ void __launch_bounds__(max_block_threads)
    apply_weights_kernel(double* out, const int* digits, const double* weights)
{
    ::apply_weights_kernel(global_index(), out, digits, weights, constants());
}

__global__ void __launch_bounds__(max_block_threads) copy_kernel(double* destination, const double* source)
{
    ::copy_kernel(global_index(), destination, source);
}

__global__ void __launch_bounds__(max_block_threads) square_kernel(int n, double* data, const double* twiddle)
{
    ::square_kernel(global_index(), n, data, twiddle);
}

// The phases of norm1 with a barrier between them.
template <class C, bool times3, bool measure, bool save>
__global__ void __launch_bounds__(max_block_threads) norm1_kernel(norm1_args<C> args)
{
    extern __shared__ int64_t norm1_slots[];  // of the wider carry type, for its alignment
    C* const slot = reinterpret_cast<C*>(norm1_slots);
    args.wc = constants();
    const int t = threadIdx.x;
    const int T = blockDim.x;
    const norm1_pair p = norm1_pair_at(args.weights, 2 * (blockIdx.x * T + t), args.wc);
    norm1_registers<C> r;
    int64_t out_of_range = 0;
    const float e = norm1_round_phase<C, times3, false>(blockIdx.x, t, T, args, p, r, slot, &out_of_range);
    if (measure) norm1_record_error(args, e);
    __syncthreads();
    norm1_carry_phase<C>(blockIdx.x, gridDim.x, t, T, args, p, r, slot);
    __syncthreads();
    norm1_write_phase<C, save>(blockIdx.x, t, T, args, p, r, slot);
}

template <class C, bool save>
__global__ void __launch_bounds__(max_block_threads) norm2_kernel(double* data, int32_t* digits, int n, int T, const C* pairs, const C* carries,
                             const double* block_weights, const double* weights)
{
    ::norm2_kernel<C, save>(global_index(), data, digits, n, T, pairs, carries, block_weights, weights, constants());
}

__global__ void __launch_bounds__(max_block_threads) pre_mul_kernel(int n, double* buffer, const double* twiddle)
{
    ::pre_mul_kernel(global_index(), n, buffer, twiddle);
}

__global__ void __launch_bounds__(max_block_threads)
    mult2_kernel(double* out, const double* a, const double* b, const double* twiddle, int n)
{
    ::mult2_kernel(global_index(), out, a, b, twiddle, n);
}

__global__ void __launch_bounds__(max_block_threads)
    mult3_kernel(double* out, const double* a, const double* b, const double* twiddle, int n)
{
    ::mult3_kernel(global_index(), out, a, b, twiddle, n);
}

__global__ void __launch_bounds__(max_block_threads)
    square1_kernel(int n, double* out, const double* a, const double* twiddle)
{
    ::square1_kernel(global_index(), n, out, a, twiddle);
}

__global__ void __launch_bounds__(max_block_threads)
    sub_mul_kernel(double* out, const double* a, const double* b, const double* c, const double* twiddle, int n)
{
    ::sub_mul_kernel(global_index(), out, a, b, c, twiddle, n);
}

}  // namespace gpu

void launch_apply_weights_kernel(int blocks, int threads, double* out, const int* digits, const double* weights)
{
    gpu::apply_weights_kernel<<<blocks, threads>>>(out, digits, weights);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_copy_kernel(int blocks, int threads, double* destination, const double* source)
{
    gpu::copy_kernel<<<blocks, threads>>>(destination, source);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_square_kernel(int blocks, int threads, int n, double* data, const double* twiddle)
{
    gpu::square_kernel<<<blocks, threads>>>(n, data, twiddle);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_norm1a_kernel(int blocks, int threads, bool save, bool no_error, double* data, int32_t* pairs,
                          int32_t* digits, const double* weights, int32_t* carries, float* err, float threshold)
{
    const norm1_args<int32_t> args = {data, pairs, digits, weights, carries, err, threshold, {}};
    const size_t slots = gpu::norm1_slot_bytes<int32_t>(threads);
    if (no_error)
        save ? gpu::norm1_kernel<int32_t, false, false, true><<<blocks, threads, slots>>>(args)
             : gpu::norm1_kernel<int32_t, false, false, false><<<blocks, threads, slots>>>(args);
    else
        save ? gpu::norm1_kernel<int32_t, false, true, true><<<blocks, threads, slots>>>(args)
             : gpu::norm1_kernel<int32_t, false, true, false><<<blocks, threads, slots>>>(args);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_norm1b_kernel(int blocks, int threads, bool save, bool times3, double* data, int64_t* pairs,
                          int32_t* digits, const double* weights, int64_t* carries, float* err, float threshold)
{
    const norm1_args<int64_t> args = {data, pairs, digits, weights, carries, err, threshold, {}};
    const size_t slots = gpu::norm1_slot_bytes<int64_t>(threads);
    if (times3)
        save ? gpu::norm1_kernel<int64_t, true, true, true><<<blocks, threads, slots>>>(args)
             : gpu::norm1_kernel<int64_t, true, true, false><<<blocks, threads, slots>>>(args);
    else
        save ? gpu::norm1_kernel<int64_t, false, true, true><<<blocks, threads, slots>>>(args)
             : gpu::norm1_kernel<int64_t, false, true, false><<<blocks, threads, slots>>>(args);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_norm2a_kernel(int blocks, int threads, bool save, double* data, int32_t* digits, int n, int T,
                          const int32_t* pairs, const int32_t* carries, const double* block_weights,
                          const double* weights)
{
    save ? gpu::norm2_kernel<int32_t, true><<<blocks, threads>>>(data, digits, n, T, pairs, carries, block_weights,
                                                              weights)
         : gpu::norm2_kernel<int32_t, false><<<blocks, threads>>>(data, digits, n, T, pairs, carries, block_weights,
                                                               weights);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_norm2b_kernel(int blocks, int threads, bool save, double* data, int32_t* digits, int n, int T,
                          const int64_t* pairs, const int64_t* carries, const double* block_weights,
                          const double* weights)
{
    save ? gpu::norm2_kernel<int64_t, true><<<blocks, threads>>>(data, digits, n, T, pairs, carries, block_weights,
                                                              weights)
         : gpu::norm2_kernel<int64_t, false><<<blocks, threads>>>(data, digits, n, T, pairs, carries, block_weights,
                                                               weights);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_pre_mul_kernel(int blocks, int threads, int n, double* buffer, const double* twiddle)
{
    gpu::pre_mul_kernel<<<blocks, threads>>>(n, buffer, twiddle);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_mult2_kernel(int blocks, int threads, double* out, const double* a, const double* b,
                         const double* twiddle, int n)
{
    gpu::mult2_kernel<<<blocks, threads>>>(out, a, b, twiddle, n);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_mult3_kernel(int blocks, int threads, double* out, const double* a, const double* b,
                         const double* twiddle, int n)
{
    gpu::mult3_kernel<<<blocks, threads>>>(out, a, b, twiddle, n);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_square1_kernel(int blocks, int threads, int n, double* out, const double* a, const double* twiddle)
{
    gpu::square1_kernel<<<blocks, threads>>>(n, out, a, twiddle);
    DEVICE_CHECK(cudaGetLastError());
}

void launch_sub_mul_kernel(int blocks, int threads, double* out, const double* a, const double* b, const double* c,
                           const double* twiddle, int n)
{
    gpu::sub_mul_kernel<<<blocks, threads>>>(out, a, b, c, twiddle, n);
    DEVICE_CHECK(cudaGetLastError());
}

int upload_weight_constants(const double ttp_inc[2], const int32_t qn[2])
{
    const cudaError_t result = cudaMemcpyToSymbol(g_ttp_inc, ttp_inc, 2 * sizeof(double));
    if (result != cudaSuccess) return result;
    return cudaMemcpyToSymbol(g_qn, qn, 2 * sizeof(int32_t));
}

int read_weight_constants(double ttp_inc[2], int32_t qn[2])
{
    const cudaError_t result = cudaMemcpyFromSymbol(ttp_inc, g_ttp_inc, 2 * sizeof(double));
    if (result != cudaSuccess) return result;
    return cudaMemcpyFromSymbol(qn, g_qn, 2 * sizeof(int32_t));
}
