// The weights of the CPU squaring's digits from two small tables instead of a table
// of n doubles read at every step.
//
// Digit i has the weight W(i) = 2^((n − r_i)/n), r_i = i·c mod n with c = p mod n
// (W(0) = 1), and is big (q + 1 bits) where r_i ≥ n − c (digit 0 is big, digit
// n − 1 little). Point m = m1 + M·m2 holds digits 2m and 2m + 1, so
// r = a + b − n·wrap with a = (2·m1 + odd)·c mod n, b = 2M·m2·c mod n and
// wrap = [a + b ≥ n]: then W = 2^(−a/n)·2^(−b/n)·2^(1 + wrap), and the factor that
// unweights the inverse transform's output, 2/(n·W), is 2^(a/n)·2^(b/n)/n·2^(−wrap).
// Each is one product of a column entry and a chain entry (the power of two of the
// wrap folded into the chain entry), both computed in long double and rounded once;
// the flags come from the integers a and b.
#pragma once

#include <vector>

#include "engine/cpu_square/vector4.h"

// Per column m1, for its even digit [0] and its odd one [1]: a (an integer held
// exactly), 2^(−a/n) and 2^(a/n).
struct weight_column {
    double a[2];
    double weight[2];
    double inverse[2];
};

// Per group of four chains m2 = 4c … 4c+3, lanes along the chains, for wrap = 0 and 1:
// b, 2^(−b/n)·2^(1 + wrap) and 2^(b/n)/n·2^(−wrap).
struct weight_chains {
    v4 b;
    v4 weight[2];
    v4 inverse[2];
};

struct weight_tables {
    int n;
    int c;        // p mod n
    int M;        // columns
    int R0;       // chains
    std::vector<weight_column> columns;
    std::vector<weight_chains> chains;
};

weight_tables make_weight_tables(int n, int p, int M, int R0);

// The weights and flags of point m1 on chains 4c … 4c+3 (lanes along the chains),
// digits 0 and n − 1 aside.
struct digit_weights {
    v4 even_inverse, odd_inverse;   // 2/(n·W) of the even and odd digit
    v4 even_weight, odd_weight;
    v4i even_big, odd_big;
};

inline digit_weights interior_weights_of(const weight_tables& t, int m1, int c)
{
    const weight_column& column = t.columns[m1];
    const weight_chains& chains = t.chains[c];
    const v4 n = splat(t.n);
    const v4 big_from = splat(t.n - t.c);
    digit_weights w;
    const v4 even = splat(column.a[0]) + chains.b;
    const v4i even_wrap = even >= n;
    w.even_big = (even_wrap ? even - n : even) >= big_from;
    w.even_weight = splat(column.weight[0]) * (even_wrap ? chains.weight[1] : chains.weight[0]);
    w.even_inverse = splat(column.inverse[0]) * (even_wrap ? chains.inverse[1] : chains.inverse[0]);
    const v4 odd = splat(column.a[1]) + chains.b;
    const v4i odd_wrap = odd >= n;
    w.odd_big = (odd_wrap ? odd - n : odd) >= big_from;
    w.odd_weight = splat(column.weight[1]) * (odd_wrap ? chains.weight[1] : chains.weight[0]);
    w.odd_inverse = splat(column.inverse[1]) * (odd_wrap ? chains.inverse[1] : chains.inverse[0]);
    return w;
}

// Digit 0 starts at bit 0 (weight 1, not 2, and big); digit n − 1 is little. Only
// the first and the last column group hold them.
inline void mend_end_digits(const weight_tables& t, int m1, int c, digit_weights& w)
{
    if (m1 == 0 && c == 0) {
        w.even_weight[0] = 1;
        w.even_inverse[0] = 2.0 / t.n;
        w.even_big[0] = -1;
    }
    if (m1 == t.M - 1 && c == t.R0 / 4 - 1) w.odd_big[3] = 0;
}

// The weights of point m1 on chains 4c … 4c+3 where `ends` may hold digit 0 or n − 1.
inline digit_weights weights_of(const weight_tables& t, int m1, int c, bool ends)
{
    digit_weights w = interior_weights_of(t, m1, c);
    if (ends) mend_end_digits(t, m1, c, w);
    return w;
}
