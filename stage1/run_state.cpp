// Bounds of the exponent being worked on; kept apart from run_exponent so that the
// result lines can be linked without the whole per-exponent run.
#include "stage1/run_exponent.h"

int g_bound1 = 0;
int g_bound2 = 0;
