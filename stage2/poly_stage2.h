// Stage 2 by polynomial evaluation (poly_eval.h) as a run's stage 2: the route
// choice, the plan line, blocks of values with checkpoints and progress lines.
#pragma once

#include <cstdint>

#include "stage2/poly_plan.h"
#include "stage2/stage2_loop.h"

// The next longer length a polynomial stage 2 wants before it starts, after one line
// saying why: the sums of 2d + 1 products of its plan need more headroom than the
// length in force leaves, and the plan (or a fresh one) fits the budget there, taken
// as the same memory in longer buffers. 0 when stage 2 runs at the length in force or
// pairs primes. `running_error`: the round-off error of the run so far (0 when not
// measured yet: it is measured here).
int poly_longer_length(const uint32_t* record, int p, int b1, int b2, int stage2_buffer_count, float running_error);

// Whether this stage 2 takes the polynomial route at the length in force, with the plan
// it runs in *plan: a stage 2 checkpoint continues on the route that wrote it (e = 0
// marks this one) while its plan fits the budget; a fresh stage 2 follows the
// Stage2Route setting (2: the route the cost model finds cheaper) with the widest plan
// whose sums fit the round-off. Where it pairs primes instead, one line says why; a
// stored polynomial plan that no longer fits (the budget of a longer length after
// round-off, less memory) leaves its accumulator to a fresh pairing stage 2, which
// multiplies more factors into it.
bool poly_route_runs(uint32_t* record, int p, int b1, int b2, int stage2_buffer_count, float running_error,
                     poly_plan* plan);

// As run_stage2, on the polynomial route with the plan poly_route_runs gave. *plan: on
// entry the bounds asked, on return the bounds it covers, D in d, m in nrp, e = 2 (each
// number is covered once, no Brent-Suyama exponent).
stage2_end run_poly_stage2(int32_t* host_digits, uint32_t* record, int p, int n, const poly_plan& chosen,
                           float* err, stage2_plan* plan);
