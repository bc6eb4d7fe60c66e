// The correlation over the residue index on pre-multiplied transforms, the layout the
// GPU's products and the CPU's shared path have: the same steps on both backends, the
// bins a chunk at a time (correlation_chunks.h), then the existing finish of a sum of
// products (repack, inverse transform, carry, round-off check).
#pragma once

#include "engine/correlation.h"

struct shared_correlation;

// The kept transform of u_0 … u_d for blocks of m values, L = correlation_length(d, m).
shared_correlation* shared_correlation_start(const double* const* u, int d, int m, int L);
void shared_correlate(const shared_correlation* c, const correlation_kernel& k, double* const* window,
                      double* const* outs, float threshold);
void shared_correlation_release(shared_correlation* c);
