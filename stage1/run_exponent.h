// One exponent from its checkpoints (or from the start) to the end of stage 2.
#pragma once

#include <string>

// How one exponent ended.
enum exponent_outcome {
    exponent_finished = 0,  // its result is in the exponent_result: it is to be recorded
    exponent_stopped = 1,   // a stop request: checkpoint written, the assignment stays
    exponent_failed = 2,    // an error ended it after its message: the assignment stays
};

// What a finished exponent found and the bounds it covered: what its result lines say.
struct exponent_result {
    int stage;            // the stage whose GCD ended it: 1 or 2
    bool factor_found;
    std::string factor;   // decimal, when found
    int b1;               // covered
    int b2;               // covered; equal to b1 when stage 2 did not run
    bool stage2_ran;
    int e;                // stage 2's Brent-Suyama exponent; the -e2 setting when stage 2 did not run
    int n;                // FFT length in doubles
};

// The result is filled when the outcome is exponent_finished. Nothing is recorded here:
// the caller records the result, then removes the assignment and the checkpoint files.
exponent_outcome run_exponent(int p, exponent_result* result);
