// Stage 2's products on the CPU squaring's path, for the lengths it covers
// (cpu_square_covers): residues kept as spectra in that squaring's own layout and
// multiplied there, instead of the shared path's transforms and pointwise kernels.
//
// A spectrum is pass 1 and the rows' forward transforms of weighted digits: R0 rows
// of M/4 four-point groups, row k2 holding Z_k at k = k2 + R0·k1 in the rows'
// storage order, rows side by side (no padding). It takes 8n bytes, as many as the
// weighted digits, so every stage 2 buffer of n doubles holds either form.
//
// A product of two different real sequences with the spectra Z and W (packed as
// z_m = x_2m + i·x_2m+1): for each pair (k, N − k), with S = Z_k + conj Z_(N−k),
// H = Z_k − conj Z_(N−k), and T, G the same of W, and ω = exp(−2πi·k/N), the packed
// spectrum of the product is
//   Y_k = (S·T + S·G + H·T − ω·H·G)/4,  Y_(N−k) = conj(S·T − S·G − H·T − ω·H·G)/4,
// which for Z = W is the squaring's fix-up. The difference of two spectra is the
// spectrum of the difference, so a·(b − c) needs no more than a·b.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// spectrum ← the spectrum of the weighted digits (spectrum may be digits).
void cpu_forward(int n, const double* digits, double* spectrum);

// out ← a·(b − c) (a·b when c is null) as weighted digits; a, b, c spectra, out may
// be any of them. The round-off error goes to the error slot above threshold, the
// balanced digits to `digits` when it is not null.
void cpu_multiply(int n, double* out, const double* a, const double* b, const double* c, float threshold,
                  int32_t* digits);

// x ← x·(b − c) (x·b when c is null): x weighted digits, b and c spectra. The
// residue in d_data stays in the squaring's private form afterwards, as after a
// squaring step.
void cpu_multiply_in_place(int n, double* x, const double* b, const double* c, float threshold, int32_t* digits);

// a ← the spectrum of its weighted digits, and out ← a·b as weighted digits in the
// same visit; b a spectrum, out may be b (not a).
void cpu_forward_and_multiply(int n, double* a, const double* b, double* out, float threshold);

// x ← x², x weighted digits (the squaring step on any buffer).
void cpu_square_in_place(int n, double* x, float threshold);

// out ← Σ s_t·a_t·(b_t + c_t) as weighted digits (engine_sum_of_products), every
// operand a spectrum; out is none of them.
void cpu_sum_of_products(int n, double* out, const product_term* terms, int count, float threshold);

// outs[k] ← sum k of terms[k·per_sum … (k+1)·per_sum − 1] (engine_sums_of_products),
// each operand visited once for all the sums; the outputs are the rows the sums
// accumulate in. False, doing nothing, when an output is not aligned for the groups.
bool cpu_sums_of_products(int n, double* const* outs, const product_term* terms, int per_sum, int sums,
                          float threshold);
