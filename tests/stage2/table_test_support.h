// Test helpers for stage 2: a base in the engine's residue buffer, the value of a buffer in any of the
// stage 2 forms, and powers computed with GMP.
#pragma once

#include <gmpxx.h>

#include <vector>

#include "stage2/difference_table.h"

// x as the pre-multiplied base in the engine's residue buffer, which it returns (x's digits
// are left in the first half of d_digits).
double* load_base(const mpz_class& x);
// Values of buffers holding a pre-multiplied or a packed transform.
mpz_class premultiplied_value(const double* buffer);
mpz_class packed_value(const double* buffer);
// Value of weighted digits.
mpz_class weighted_value(const double* buffer);

// Device buffers for a table of exponent e and `slots` relative-prime slots, with the base
// that load_base leaves.
stage2_tables allocate_tables(int e, int slots);
void release_tables(const stage2_tables& tables);

// x^E mod 2^p - 1 for any E >= 0.
mpz_class power_mod(const mpz_class& x, const mpz_class& E, int p);
// nabla^j of t^e with step 2 at t = k (t^e is even in t), by the binomial sum.
mpz_class backward_difference(int k, int j, int e);
