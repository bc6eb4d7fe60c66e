// Stage 2 by polynomial evaluation (poly_eval.h) as a run's stage 2: the route
// choice, the plan line, blocks of values with checkpoints and progress lines.
#pragma once

#include <cstdint>

#include "stage2/stage2_loop.h"

// Whether this stage 2 takes the polynomial route: a stage 2 checkpoint continues on
// the route that wrote it (e = 0 marks this one); a fresh stage 2 follows the
// Stage2Route setting (2: the route the cost model finds cheaper). `running_error`:
// the round-off error of the run so far (0 when not measured yet: stage 2 measures it).
bool poly_route_runs(const uint32_t* record, int p, int b1, int b2, int stage2_buffer_count, float running_error);

// As run_stage2, on the polynomial route. *plan: on entry the bounds asked, on return the
// bounds it covers, D in d, m in nrp, e = 2 (each number is covered once, no Brent-Suyama
// exponent).
stage2_end run_poly_stage2(int32_t* host_digits, uint32_t* record, int p, int n, int stage2_buffer_count,
                           float* err, stage2_plan* plan);
