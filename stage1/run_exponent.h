// One exponent from its checkpoints (or from the start) to the end of stage 2.
#pragma once

// B1 and B2 in force for the current exponent.
extern int g_bound1;
extern int g_bound2;

// How one exponent ended.
enum exponent_outcome {
    exponent_finished = 0,  // its result is recorded: the assignment may go
    exponent_stopped = 1,   // a stop request: checkpoint written, the assignment stays
    exponent_failed = 2,    // an error ended it after its message: the assignment stays
};

exponent_outcome run_exponent(int p);
