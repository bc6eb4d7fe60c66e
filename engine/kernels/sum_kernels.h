// Sums of products in the transform domain: Σ_t s_t·a_t·(b_t + c_t) formed point by
// point and sent through one inverse transform and one normalization, which is what
// a correlation of residues costs on transformed operands.
//
// Every operand is pre-multiplied (pre_mul_kernel), so at pair j ≥ 1 its positions
// hold the real sequence's spectrum itself and a product is a plain complex product
// there. The products are bilinear and the repack is linear, so the sum stays in the
// unpacked form while the terms accumulate and is repacked once at the end. Points 0
// and N/2 keep packed values in pre-multiplied buffers; their product formula
// (self_paired_product) already yields the final form, so thread 0 accumulates that
// and the repack leaves it alone.
#pragma once

#include "engine/kernels/pointwise_kernels.h"

TORVEL_HD complex_value scaled(const complex_value& x, double s)
{
    return {x.re * s, x.im * s};
}

TORVEL_HD complex_value complex_sum(const complex_value& x, const complex_value& y)
{
    return {x.re + y.re, x.im + y.im};
}

// acc += scale·a·(b + c) (c may be null), all operands pre-multiplied, acc in the
// unpacked form of a sum.
TORVEL_HD void accumulate_product_kernel(int j, double* acc, const double* a, const double* b, const double* c,
                                         double scale, int n)
{
    if (j == 0) {
        const int h = n / 2;
        const double b0 = c ? b[0] + c[0] : b[0], b1 = c ? b[1] + c[1] : b[1];
        const double bh = c ? b[h] + c[h] : b[h], bh1 = c ? b[h + 1] + c[h + 1] : b[h + 1];
        const double a0 = a[0], a1 = a[1], ah = a[h], ah1 = a[h + 1];
        acc[0] += scale * fused_multiply_add(a0, b0, a1 * b1);
        acc[1] += scale * (-(a0 * b1) - a1 * b0);
        acc[h] += scale * (ah * bh - ah1 * bh1);
        acc[h + 1] += scale * (-(ah * bh1) - ah1 * bh);
        return;
    }
    const point_pair x = load_pair(a, j, n);
    point_pair y = load_pair(b, j, n);
    if (c) {
        const point_pair z = load_pair(c, j, n);
        y = {complex_sum(y.at_j, z.at_j), complex_sum(y.at_mirror, z.at_mirror)};
    }
    const point_pair s = load_pair(acc, j, n);
    store_pair(acc, j, n,
               {complex_sum(s.at_j, scaled(complex_product(x.at_j, y.at_j), scale)),
                complex_sum(s.at_mirror, scaled(complex_product(x.at_mirror, y.at_mirror), scale))});
}

// The accumulated sum to the conjugated packed form a product leaves.
TORVEL_HD void repack_sum_kernel(int j, double* acc, const double* twiddle, int n)
{
    if (j == 0) return;
    store_pair(acc, j, n, repack_pair(load_pair(acc, j, n), twiddles_for(j, n, twiddle)));
}
