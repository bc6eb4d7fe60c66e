// Roots of unity from long double evaluations, reduced to the first octant so that
// the sine and cosine work on small angles and the quarter points come out exact.
#include "engine/cpu_square/roots.h"

#include <cmath>
#include <utility>

complex_double unit_root(int64_t e, int64_t L)
{
    e %= L;
    if (e < 0) e += L;
    // e/L = (8e)/(8L): octant k and the remainder r in [0, L) of 8e.
    const int64_t eight = 8 * e;
    const int octant = int(eight / L);
    const int64_t r = eight % L;
    const long double pi = 3.141592653589793238462643383279502884L;
    // Angle within the octant, measured from its start or from its end.
    const bool from_end = octant & 1;
    const long double t = (from_end ? (L - r) : r) * (pi / 4) / L;
    long double c = std::cos(t);
    long double s = std::sin(t);
    if (from_end) std::swap(c, s);
    // exp(iθ) for θ = (octant·π/4) + angle: rotate by the octant's quarter turns.
    long double re, im;
    switch (octant) {
        case 0: case 1: re = c; im = s; break;
        case 2: case 3: re = -s; im = c; break;
        case 4: case 5: re = -c; im = -s; break;
        default: re = s; im = -c; break;
    }
    // The forward root turns the other way.
    complex_double z = {double(re), double(-im)};
    if (z.re == 0) z.re = 0;
    if (z.im == 0) z.im = 0;
    return z;
}

complex_double unit_root_minus_one(int64_t e, int64_t L)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double t = 2 * pi * e / L;
    const long double half = std::sin(t / 2);
    complex_double z = {double(-2 * half * half), double(-std::sin(t))};
    if (z.im == 0) z.im = 0;
    return z;
}

root_table make_root_table(int64_t L)
{
    root_table t;
    int bits = 0;
    while ((int64_t(1) << bits) < L) ++bits;
    t.shift = (bits + 1) / 2;
    const int64_t low_count = int64_t(1) << t.shift;
    t.low.resize(low_count);
    for (int64_t e = 0; e < low_count; ++e) t.low[e] = unit_root_minus_one(e, L);
    const int64_t high_count = (L + low_count - 1) / low_count;
    t.high.resize(high_count);
    for (int64_t h = 0; h < high_count; ++h) t.high[h] = unit_root(h * low_count, L);
    return t;
}
