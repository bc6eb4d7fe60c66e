// The plan of a polynomial stage 2 (poly_eval.h): D, d, m from the buffers there are,
// the values K that cover (B1, B2], and the cost in squaring equivalents beside the
// pairing route's, which decides the route when the setting leaves it open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/checkpoint_record.h"

struct poly_plan {
    int D;
    int d;           // baby steps, φ(D)/2
    int m;           // values a block
    int first_K;     // values K = first_K … end_K − 1, whole blocks
    int end_K;
    int covered_b2;  // every prime up to it is covered (the last block may reach past B2)
    double cost;     // squaring equivalents: set-up and values
};

// The baby steps of an even D: S = {r : 0 < r < D/2, gcd(r, D) = 1}.
std::vector<int> poly_baby_steps(int D);

// Residue-sized buffers an evaluation of d baby steps and blocks of m holds at once
// (the set-up's fewer: 3d + 6, see poly_plan_buffers).
int poly_buffers(int d, int m);

// Buffers of n doubles a plan holds at once, its accumulator included.
int poly_plan_buffers(int d, int m);

// Whether sums of 2d + 1 products stay well below the round-off limit when one
// product's error is `product_error` (0: not known, taken as fitting).
bool poly_sums_fit(float product_error, int d);

// The cheapest plan for (b1, b2] within `buffers` buffers whose sums of 2d + 1
// products stay below the round-off limit when one product's error is `product_error`
// (0: not known, no limit from it); D = 0 when none fits.
poly_plan choose_poly_plan(int b1, int b2, int buffers, float product_error);

// The next table length whose digits p fills by the size rule of
// fft_length_fits_exponent (at least about 0.8·ln n bits); 0 when there is none.
int headroom_length(int p, int n);

// The same memory as `buffers` buffers of n doubles, in buffers of `longer` doubles.
int buffers_at(int buffers, int n, int longer);

// The round-off error of one product at `target` doubles estimated from `error`
// measured at n, for the digits of 2^p − 1.
float product_error_at(float error, int p, int n, int target);

// The lengths a stage 2 may run at: n, and when `may_lengthen` the longer table
// lengths p still fills, the next one and the others up to a third longer.
std::vector<int> stage2_lengths(int p, int n, bool may_lengthen);

// A stage 2 length and the cheapest plan there; cost in squarings at the first length.
struct poly_length_choice {
    int n;
    poly_plan plan;  // D = 0 when no plan fits at any of the lengths
    double cost;
};

// The cheapest of the plans for (b1, b2] at n, where one product's error is `error`
// and `buffers` fit, and, when `may_lengthen`, at the longer lengths of
// stage2_lengths, whose sums carry less round-off and whose buffers are fewer in the
// same memory.
poly_length_choice choose_poly_length(int p, int n, int b1, int b2, int buffers, float error, bool may_lengthen);

// The pairing route's cost for (b1, b2] in the same units.
double pairing_cost(int b1, int b2);

// The values K and the covered bound of a plan's D and m for (b1, b2].
void poly_plan_range(poly_plan& plan, int b1, int b2);

// Whether a stored D and m can be a plan's.
bool poly_shape_usable(int D, int m);

// Whether the stage 2 fields of a trailer describe a polynomial stage 2 that can go on:
// B2 as asked, d its D, e 0 (no pairing plan has it), nrp its m, the resume row the
// next K, a block start; the pairing's pass start and pair index 0. The reason goes
// to `reason` when not.
bool stored_poly_fields_usable(const checkpoint_trailer& trailer, char* reason, size_t size);

// The round-off error one product of 2^p − 1 has at n doubles at the end of a stage 1,
// by the rule of product_error_at from a measured run.
float expected_product_error(int p, int n);

// Stage 2's cost in squarings for the bounds model: `pairing` (its estimate of the
// pairing route) where that route will run, else the polynomial plan's, at the length
// its sums' headroom asks of stage 1's length n.
double stage2_route_cost(int p, int n, int b1, long long b2, int stage2_buffer_count, double pairing);
