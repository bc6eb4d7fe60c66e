// Kernels over digit pairs: weighting integer digits into transform input, and copying.
#pragma once

#include "engine/kernels/kernel_support.h"

// Thread k weights digits 2k and 2k+1. weights[2k+1] holds W(2k+1), negated when
// digit 2k+1 is big; the sign of weights[2k] tells whether digit 2k is big, which
// picks the factor W(2k)/W(2k+1) from ttp_inc. Both factors are stored negative,
// hence the outer negation. The factor is selected, not indexed: an array indexed
// at run time would live in local memory on the GPU.
TORVEL_HD void apply_weights_kernel(int k, double* out, const int* digits, const double* weights,
                                    const weight_constants& wc)
{
    const double a = absolute(weights[2 * k + 1]);
    const double factor = weights[2 * k] >= 0 ? wc.ttp_inc[1] : wc.ttp_inc[0];
    out[2 * k + 1] = digits[2 * k + 1] * a;
    out[2 * k] = -(digits[2 * k] * (a * factor));
}

TORVEL_HD void copy_kernel(int k, double* destination, const double* source)
{
    destination[2 * k] = source[2 * k];
    destination[2 * k + 1] = source[2 * k + 1];
}
