// Launchers of the sum-of-products kernels (sum_kernels.h), one implementation per
// backend, with the grid of the other products: n/(4·threads) blocks.
#pragma once

void launch_accumulate_product_kernel(int blocks, int threads, double* acc, const double* a, const double* b,
                                      const double* c, double scale, int n);
void launch_repack_sum_kernel(int blocks, int threads, double* acc, const double* twiddle, int n);
