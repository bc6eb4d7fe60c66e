// One exponent from its checkpoints (or from the start) to the end of stage 2.
#pragma once

#include "common/exponent_result.h"

// How one exponent ended.
enum exponent_outcome {
    exponent_finished = 0,  // its result is in the exponent_result: it is to be recorded
    exponent_stopped = 1,   // a stop request: checkpoint written, the assignment stays
    exponent_failed = 2,    // an error ended it after its message: the assignment stays
};

// The result is filled when the outcome is exponent_finished. Nothing is recorded here:
// the caller records the result, then removes the assignment and the checkpoint files.
exponent_outcome run_exponent(int p, exponent_result* result);
