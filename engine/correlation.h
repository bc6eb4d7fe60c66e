// Correlations over the residue index on transformed residues: for a fixed symmetric
// sequence u_−d … u_d (u_−t = u_t) and a window of 2d + m residues w_0 … w_(2d+m−1),
//   c_k = Σ_t u_t · w_(k+d+t),   k = 0 … m − 1,
// modulo 2^p − 1. A product of residues is a pointwise product of their transforms,
// so every transform bin carries its own short correlation of complex numbers; it is
// computed there by a transform of length L ≥ 2d + m over the residue index, with
// the transform of u kept from the start, so that a block of m values costs
// O(L log L) a bin instead of O(d·m), and only the m values go back through the
// inverse transform and the carry.
#pragma once

// The transforms of u over the residue index, bin by bin (host memory of about
// L/2 + 1 residues), for blocks of m values.
struct correlation_bins;
struct correlation_kernel {
    int half;    // d
    int values;  // m
    int length;  // L
    correlation_bins* bins;
};

// The transform length over the residue index for d and m: the shortest one of
// 2^a·3^b·5^c·7^e points at or above 2d + m.
int correlation_length(int d, int m);

// Whether this backend correlates over the residue index (both backends, on every
// product path); elsewhere a correlation is summed product by product.
bool engine_correlates();

// How much more round-off a correlation's values carry than the same sums taken
// product by product (1 where the backend sums them so).
double correlation_error_growth();

// Bytes the kernel of d and m holds at length n, beside the residues it works on
// (0 where the backend does not correlate): the kept transforms and, on the GPU, the
// workspace of a chunk of bins and the work area of its transform.
double correlation_bytes(int n, int d, int m);
// The same in residue buffers at any length, rounded up: what a plan counts.
int correlation_residues(int d, int m);

// k ← the kernel of u_0 … u_d (pre-multiplied transforms, engine_premultiply), which
// may be freed afterwards. False, k left empty, where the backend has no such
// correlation (the caller sums the products directly).
bool engine_correlation_start(correlation_kernel& k, const double* const* u, int d, int m);

// outs[k] ← c_k as weighted digits for the window's 2d + m pre-multiplied transforms;
// outs[k] may be window[k] (the window's first m are then overwritten), no other
// aliasing. The round-off error of every inverse transform is checked above
// threshold as every product's.
void engine_correlate(const correlation_kernel& k, double* const* window, double* const* outs, float threshold);

void engine_correlation_release(correlation_kernel& k);
