// The GPU runs the shared kernels at every length.
#include "engine/cpu_square/cpu_square.h"

bool cpu_square_step(int, float, bool, bool)
{
    return false;
}

bool cpu_square_covers(int)
{
    return false;
}

void cpu_square_release() {}

void cpu_square_leave() {}

void cpu_square_drop() {}
