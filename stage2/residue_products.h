// Products of residues held in stage 2 buffers, through the engine's products (the
// CPU squaring's spectra or the shared path's transforms and kernels), and powers of
// a base held as a pre-multiplied transform.
#pragma once

#include <gmp.h>

#include <vector>

// A device buffer of n doubles; the release of a list of them (null entries skipped).
double* new_residue_buffer();
void free_residue_buffers(std::vector<double*>& buffers);

// Launch grid of the copy: two doubles per thread.
int copy_blocks();

void pre_multiply(double* buffer);
void copy_residue(double* destination, const double* source);

// dst <- a*b as weighted digits; a packed, b pre-multiplied. dst may be a or b.
void mult2_normalize(double* dst, const double* a, const double* b, const float* err);
// dst <- a*b as weighted digits; both packed (a is transformed first when asked).
void mult3_normalize(double* dst, double* a, const double* b, bool transform_a_first, const float* err);

// dst <- base^E as weighted digits, `base` a pre-multiplied transform (not dst).
// Returns count plus the transforms used; reads, checks and decays the
// round-off error in *err, and stops early at a stop request or once *err reached the
// limit (the caller then sees it there).
int power_of_base(double* dst, const double* base, const mpz_t E, int count, float* err);
