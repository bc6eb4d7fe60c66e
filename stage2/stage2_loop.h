// Stage 2 of P-1: passes over the relative primes, rows of the difference table.
#pragma once

#include <cstdint>

#include "stage2/plan.h"

enum stage2_end {
    stage2_complete,
    stage2_stopped,   // a stop request: checkpoint written
    stage2_roundoff,  // round-off too large: nothing stored since the last checkpoint
    stage2_failed,    // an error reported by stage 2 itself (no plan fits, a known-bad accumulator)
};

// The record's words hold x (fresh) or the accumulator of a stage 2 checkpoint; on return
// the record is that of the last checkpoint. *err: the running round-off error on entry,
// the error that ended stage 2 on return. *plan: on entry the bounds to cover (b1, b2), on
// return the plan it ran (the bounds it covers, which a stored plan may widen, and e).
stage2_end run_stage2(int32_t* host_digits, uint32_t* record, int p, int n, int stage2_buffer_count, float* err,
                      stage2_plan* plan);
