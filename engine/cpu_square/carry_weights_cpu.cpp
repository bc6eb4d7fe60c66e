// The two tables of the carry pass's weights (see carry_weights.h).
#include <cmath>
#include <cstdint>

#include "engine/cpu_square/carry_weights.h"

namespace {

// e_j = n − (j·c mod n), and 0 for j = 0.
int64_t weight_exponent(int64_t j, int64_t c, int64_t n)
{
    // Reducing j first keeps the product below n², within 64 bits; with n = 16 and c = 3, j = 3
    // gives 16 − 9 = 7.
    return j == 0 ? 0 : n - j % n * c % n;
}

// 2^(e/n)·scale rounded once: long double carries 11 bits beyond the double.
double power(int64_t e, int64_t n, long double scale)
{
    return double(scale * std::exp2l((long double)e / (long double)n));
}

}  // namespace

carry_weights make_carry_weights(int n, int p, int M, int R0)
{
    const int64_t c = p % n;
    carry_weights w;
    w.length = splat(n);
    w.wrap_limit = splat(n + 0.75);
    w.big_limit = splat(double(c) + 0.375);
    w.columns.resize(M);
    for (int m1 = 0; m1 < M; ++m1) {
        const int64_t even = weight_exponent(2 * int64_t(m1), c, n);
        const int64_t odd = weight_exponent(2 * int64_t(m1) + 1, c, n);
        w.columns[m1] = {power(-even, n, 2.0L / n), power(odd, n, 1), double(even), double(odd)};
    }
    w.chains.resize(R0 / 4);
    // The table has R0/4 groups, so R0 must be a multiple of 4; chain 6 goes to group 1, lane 2.
    for (int m2 = 0; m2 < R0; ++m2) {
        const int64_t e = weight_exponent(2 * int64_t(M) * m2, c, n);
        chain_weights& chain = w.chains[m2 / 4];
        const int lane = m2 % 4;
        chain.inverse[lane] = power(-e, n, 1);
        chain.inverse_wrapped[lane] = 2 * chain.inverse[lane];
        chain.weight[lane] = power(e, n, 1);
        chain.weight_wrapped[lane] = chain.weight[lane] / 2;
        chain.exponent[lane] = double(e);
    }
    // With n = 16, c = 3, M = 2 and R0 = 4, digit 15 adds 7.25 and 12.25 to 19.5, which passes
    // 16.75; the remaining 3.5 is not below 3.375, so the digit is little.
    w.columns[M - 1].odd_exponent += 0.25;
    w.chains[R0 / 4 - 1].exponent[3] += 0.25;
    return w;
}
