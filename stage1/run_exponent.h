// One exponent from its checkpoints (or from the start) to the end of stage 2.
#pragma once

// B1 and B2 in force for the current exponent.
extern int g_bound1;
extern int g_bound2;

// Always 0; the outcome is in g_quitting, the console, the results and checkpoint files.
int run_exponent(int p);
