// Launchers of the engine kernels. Each takes the grid (number of blocks) and the
// block size given by the launch geometry, then the kernel's own arguments.
// kernels_cuda.cu implements them with <<<blocks, threads>>>; kernels_cpu.cpp
// runs the same bodies in loops over blocks and threads.
// Template variants of a kernel are chosen by the bool parameters.
#pragma once

#include <cstdint>

void launch_apply_weights_kernel(int blocks, int threads, double* out, const int* digits, const double* weights);
void launch_copy_kernel(int blocks, int threads, double* destination, const double* source);
void launch_square_kernel(int blocks, int threads, int n, double* data, const double* twiddle);

// The norm1 launches take blocks of at least 2 threads; pairs holds 3 entries per
// norm1 block. norm2 reads the weights of the third digit of each norm1 block.
// norm1a_kernel<save, no_error>; <0,1> neither measures the error nor saves digits.
// Its 32-bit carries shift by the digit widths q and q + 1, so q is at most
// norm1a_max_q; wider digits take the 64-bit kernels.
constexpr int norm1a_max_q = 30;
void launch_norm1a_kernel(int blocks, int threads, bool save, bool no_error, double* data, int32_t* pairs,
                          int32_t* digits, const double* weights, int32_t* carries, float* err, float threshold);
// norm1b_kernel<save, times3>: 64-bit carries, digits up to 62 bits; multiplies by 3
// when asked and always measures the error.
void launch_norm1b_kernel(int blocks, int threads, bool save, bool times3, double* data, int64_t* pairs, int32_t* digits,
                          const double* weights, int64_t* carries, float* err, float threshold);
void launch_norm2a_kernel(int blocks, int threads, bool save, double* data, int32_t* digits, int n, int T,
                          const int32_t* pairs, const int32_t* carries, const double* block_weights,
                          const double* weights);
void launch_norm2b_kernel(int blocks, int threads, bool save, double* data, int32_t* digits, int n, int T,
                          const int64_t* pairs, const int64_t* carries, const double* block_weights,
                          const double* weights);

// Transform-domain products; out may alias a (and b for mult2/mult3).
void launch_pre_mul_kernel(int blocks, int threads, int n, double* buffer, const double* twiddle);
void launch_mult2_kernel(int blocks, int threads, double* out, const double* a, const double* b,
                         const double* twiddle, int n);
void launch_mult3_kernel(int blocks, int threads, double* out, const double* a, const double* b,
                         const double* twiddle, int n);
void launch_square1_kernel(int blocks, int threads, int n, double* out, const double* a, const double* twiddle);
void launch_sub_mul_kernel(int blocks, int threads, double* out, const double* a, const double* b, const double* c,
                           const double* twiddle, int n);

// Uploads g_ttp_inc and g_qn; returns the device result code (0 on success).
int upload_weight_constants(const double ttp_inc[2], const int32_t qn[2]);
// Reads them back from the device.
int read_weight_constants(double ttp_inc[2], int32_t qn[2]);
