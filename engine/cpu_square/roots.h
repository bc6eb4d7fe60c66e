// Roots of unity for the CPU squaring, every table entry evaluated in long double
// and rounded once to double.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cpu_square/vector4.h"

struct complex_double {
    double re;
    double im;
};

// exp(−2πi·e/L), from the long double sine and cosine of the reduced angle.
complex_double unit_root(int64_t e, int64_t L);

// exp(−2πi·e/L) − 1 for angles up to π, as (−2·sin²(θ/2), −sin θ): small roots keep
// their full relative precision.
complex_double unit_root_minus_one(int64_t e, int64_t L);

// A root from a large one h and a small one stored as d = small − 1: h·small = h + h·d.
// The product's rounding then falls on the small h·d, so the root is nearly as exact
// as its entries.
inline c4 root_product(c4 high, c4 small_minus_one)
{
    return high + high * small_minus_one;
}

// exp(−2πi·e/L) for every e in [0, L) as one product of two table entries:
// e = high·2^shift + low, root = high_table[high]·low_table[low], the low table
// holding its roots minus one.
struct root_table {
    int shift;
    std::vector<complex_double> low;
    std::vector<complex_double> high;
};

root_table make_root_table(int64_t L);

// Roots for the four exponents of a group.
inline c4 table_root(const root_table& t, int64_t e0, int64_t e1, int64_t e2, int64_t e3)
{
    const int64_t mask = (int64_t(1) << t.shift) - 1;
    const complex_double& l0 = t.low[e0 & mask];
    const complex_double& l1 = t.low[e1 & mask];
    const complex_double& l2 = t.low[e2 & mask];
    const complex_double& l3 = t.low[e3 & mask];
    const complex_double& h0 = t.high[e0 >> t.shift];
    const complex_double& h1 = t.high[e1 >> t.shift];
    const complex_double& h2 = t.high[e2 >> t.shift];
    const complex_double& h3 = t.high[e3 >> t.shift];
    const c4 low = {v4{l0.re, l1.re, l2.re, l3.re}, v4{l0.im, l1.im, l2.im, l3.im}};
    const c4 high = {v4{h0.re, h1.re, h2.re, h3.re}, v4{h0.im, h1.im, h2.im, h3.im}};
    return root_product(high, low);
}
