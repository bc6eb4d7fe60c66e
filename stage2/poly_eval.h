// Stage 2 by polynomial evaluation on transformed residues.
//
// With x the stage 1 residue and V_j = x^j + x^−j, take an even D and the baby steps
// S = {r : 0 < r < D/2, gcd(r, D) = 1}, d = |S|. Every number coprime to D is KD ± r
// with r in S, and
//   F(X) = ∏_{r∈S} (X + X^−1 − V_r),   F(q^K) = ∏_{r∈S} (V_{KD} − V_r)   (q = x^D)
// vanishes modulo a prime f of 2^p − 1 once the order of x mod f divides one of the
// 2d numbers KD ± r. No inverse of x is needed: P(X) = ∏_r (x^r X² − (x^2r + 1) X + x^r)
// = x^Σr · X^d · F(X) is an ordinary palindromic polynomial of degree 2d.
//
// Its values at q^K for consecutive K come from one chirp correlation: with
// kt = ((K + t)² − K² − t²)/2 and centred coefficients p_(d+t), t = −d … d,
//   u_t = p_(d+t) · q^((d² − t²)/2)   (u_−t = u_t, all exponents ≥ 0),
//   w_j = q^(j²/2)                    (q^(1/2) = x^(D/2), D even; w_−j = w_j),
//   c_K = Σ_t u_t · w_(K+t) = x^(Σr + D(K² + d²)/2) · F(q^K),
// a unit times F(q^K), which leaves the GCD with 2^p − 1 unchanged. The window of w
// grows by w_(j+1) = w_j · ρ_j, ρ_(j+1) = ρ_j · q with ρ_j = q^((2j+1)/2).
//
// Every u_t and w_j is held in the products' pre-multiplied form, so each c_K is one
// sum of products, and a block's m sums one correlation over the residue index: where
// the engine correlates (engine_correlation_start) by a transform over that index bin
// by bin, with u's transform kept from the start instead of u, and the values written
// over the window's first m; elsewhere as d + 1 pointwise terms a value by the
// symmetry of u (u_0 w_K + Σ_t u_t (w_(K+t) + w_(K−t))), the m sums sharing their
// operands (engine_sums_of_products). Each value then takes one inverse transform and
// one carry.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/correlation.h"
#include "stage2/poly_plan.h"

// The shape of one evaluation: D, the baby steps, and m values c_K per block.
struct poly_shape {
    int D;
    int m;
    std::vector<int> steps;  // S in ascending order; d = steps.size()
    bool sum_directly = false;  // the block's sums product by product even where the engine correlates
};

// The device buffers of one evaluation: the fixed u, the window of 2d + m values w
// for the block at K, ρ for the next w, q, and the block's m values c_K.
struct poly_state {
    poly_shape shape;
    const double* base;           // x, pre-multiplied
    std::vector<double*> u;       // u_t, t = 0 … d; none where `correlation` holds their transform
    correlation_kernel correlation;  // bins null where the block's sums are summed directly
    std::vector<double*> window;  // w_j, j = K − d … K + m − 1 + d
    double* rho;                  // ρ_j for the next j to make, weighted digits
    double* q;                    // q, pre-multiplied
    std::vector<double*> values;  // the block's c_K, weighted digits and then pre-multiplied
                                  // (with `correlation`: the window's first m)
    int K;                        // first K of the window's block
    int count;                    // transforms so far
};

// Builds u from x, held as the pre-multiplied `base`, and the window of the
// block at K. Returns false when a stop request or a round-off error (*err at the
// limit) ended it; the buffers are then released.
bool poly_start(poly_state& s, const double* base, const poly_shape& shape, int K, float* err);

// acc ← acc · c_K for the m values of the window's block (acc weighted digits, its
// balanced digits also into `digits` when that is not null), then the window moves
// to the next block. A stop request waits for the block's end; false after a
// round-off error (the buffers stay).
bool poly_block(poly_state& s, double* acc, int32_t* digits, float* err);

void poly_release(poly_state& s);
