// The GPU sums a correlation's products directly (engine_sums_of_products): no
// correlation over the residue index here yet.
#include "engine/correlation.h"

bool engine_correlates()
{
    return false;
}

bool engine_correlation_start(correlation_kernel& k, const double* const*, int, int)
{
    k = {};
    return false;
}

void engine_correlate(const correlation_kernel&, double* const*, double* const*, float) {}

void engine_correlation_release(correlation_kernel& k)
{
    k = {};
}
