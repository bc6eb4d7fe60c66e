// The coefficients of a polynomial stage 2's P(X) = ∏_{r∈S} (x^r X² − (x^2r + 1) X + x^r)
// (poly_eval.h) by a product tree of its quadratic factors.
#pragma once

#include <vector>

// P is palindromic of degree 2d (d = steps.size()): its coefficients p_0 … p_d go,
// pre-multiplied, into the d + 1 buffers of `half`, p_(2d−j) being p_j. x is the
// pre-multiplied `base`. Transforms are added to *count. Holds at most 2d + 4 further
// buffers at once. False when a stop request or a round-off error (*err at the limit)
// ended it.
bool build_poly_coefficients(const double* base, const std::vector<int>& steps, std::vector<double*>& half,
                             int* count, float* err);
