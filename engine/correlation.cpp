// The shape of a correlation over the residue index, the same on every backend.
#include "engine/correlation.h"

#include <initializer_list>

namespace {

bool smooth(int L)
{
    for (int f : {2, 3, 5, 7})
        while (L % f == 0) L /= f;
    return L == 1;
}

}  // namespace

int correlation_length(int d, int m)
{
    int L = 2 * d + m;
    while (!smooth(L)) ++L;
    return L;
}

double correlation_bytes(int n, int d, int m)
{
    // The kept transforms, about L/2 + 1 residues, and σ on the CPU squaring's path.
    return engine_correlates() ? (correlation_length(d, m) / 2 + 1.5) * 8.0 * n : 0;
}
