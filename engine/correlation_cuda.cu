// The GPU's products run on pre-multiplied transforms, so its correlations take the
// steps both backends share (correlation_shared.h).
#include "engine/correlation.h"
#include "engine/correlation_shared.h"

struct correlation_bins {
    shared_correlation* shared;
};

bool engine_correlates()
{
    return true;
}

bool engine_correlation_start(correlation_kernel& k, const double* const* u, int d, int m)
{
    const int L = correlation_length(d, m);
    k = {d, m, L, new correlation_bins{shared_correlation_start(u, d, m, L)}};
    return true;
}

void engine_correlate(const correlation_kernel& k, double* const* window, double* const* outs, float threshold)
{
    shared_correlate(k.bins->shared, k, window, outs, threshold);
}

void engine_correlation_release(correlation_kernel& k)
{
    if (k.bins) shared_correlation_release(k.bins->shared);
    delete k.bins;
    k = {};
}
