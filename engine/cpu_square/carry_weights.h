// The weights of the CPU squaring's carry pass, from two small tables instead of one
// of n entries that every step would stream as far as the residue itself.
//
// With c = p mod n and r_j = j·c mod n, digit j has the weight 2^(e_j/n) with
// e_j = n − r_j in [1, n] (e_0 = 0), and it is big (q + 1 bits) when e_j ≤ c, save
// the top digit n − 1, which ends at bit p and is little: the convention of the
// engine's weight table (d_weights), which the digits keep on every path. Point
// m = m1 + M·m2 of the carry pass holds the digits j = 2m and 2m + 1, a column part
// 2·m1 (+1) and a chain part 2M·m2. Their exponents add up to e_j modulo n, so
//   2^(e_j/n) = 2^(e_column/n) · 2^(e_chain/n) · (1/2 where the sum passes n),
// a product of two correctly rounded entries (and an exact power of two). The sums
// are integers below 2n, exact in doubles, so whether a sum passes n and whether a
// digit is big come from exact integer arithmetic, not from the rounded product.
//
// The top digit's exception: the last column's odd exponent and the last chain's
// exponent each carry a mark of 1/4, and the limits sit at n + 3/4 (a sum passes n)
// and c + 3/8 (big), so one mark moves no comparison and two marks, which only digit
// n − 1 has, make it little.
#pragma once

#include <vector>

#include "engine/cpu_square/vector4.h"

// Column m1: digit 2·m1's inverse weight with the transform pair's 1/N = 2/n, digit
// 2·m1 + 1's weight, and both exponents.
struct column_weights {
    double even_inverse;
    double odd_weight;
    double even_exponent;
    double odd_exponent;
};

// Chains 4c … 4c+3 (lanes): 2^(−e/n) and 2^(e/n) of the chain part, each also as it
// is where the sum passes n, and e (the marks aside, see above).
struct chain_weights {
    v4 inverse;
    v4 inverse_wrapped;    // 2·inverse
    v4 weight;
    v4 weight_wrapped;     // weight/2
    v4 exponent;
};

struct carry_weights {
    std::vector<column_weights> columns;    // M entries
    std::vector<chain_weights> chains;      // R0/4 entries
    v4 length;                              // n
    v4 wrap_limit;                          // n + 3/4: a sum above it passes n
    v4 big_limit;                           // c + 3/8: an exponent below it is big
};

// The tables for exponent p at length n, N = n/2 points in R0 chains of M.
carry_weights make_carry_weights(int n, int p, int M, int R0);

// What the carry pass needs of the digit pair of column `column` and chains `chain`.
struct pair_weights {
    v4 even_inverse;     // with 1/N
    v4 odd_weight;
    v4i even_big;
    v4i odd_big;
};

inline pair_weights weights_of_pair(const carry_weights& w, const column_weights& column, const chain_weights& chain)
{
    const v4 even_sum = splat(column.even_exponent) + chain.exponent;
    const v4 odd_sum = splat(column.odd_exponent) + chain.exponent;
    const v4i even_wraps = even_sum > w.wrap_limit;
    const v4i odd_wraps = odd_sum > w.wrap_limit;
    const v4 zero = splat(0);
    pair_weights r;
    r.even_inverse = splat(column.even_inverse) * (even_wraps ? chain.inverse_wrapped : chain.inverse);
    r.odd_weight = splat(column.odd_weight) * (odd_wraps ? chain.weight_wrapped : chain.weight);
    r.even_big = even_sum - (even_wraps ? w.length : zero) < w.big_limit;
    r.odd_big = odd_sum - (odd_wraps ? w.length : zero) < w.big_limit;
    return r;
}
