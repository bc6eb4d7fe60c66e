// The small weight tables (see digit_weights.h).
#include "engine/cpu_square/digit_weights.h"

#include <cmath>
#include <cstdint>

namespace {

// 2^(e/n)·scale in long double, rounded once.
double power_of_two(int64_t e, int n, long double scale)
{
    return double(std::exp2l((long double)e / n) * scale);
}

}  // namespace

weight_tables make_weight_tables(int n, int p, int M, int R0)
{
    weight_tables t;
    t.n = n;
    t.c = p % n;
    t.M = M;
    t.R0 = R0;
    const int64_t c = t.c;
    t.columns.resize(M);
    for (int m1 = 0; m1 < M; ++m1)
        for (int odd = 0; odd < 2; ++odd) {
            // Digit 2·(m1 + M·m2) + odd has exponent a + b mod n, so a needs only the column and b
            // only the row.
            const int64_t a = (2 * int64_t(m1) + odd) * c % n;
            weight_column& w = t.columns[m1];
            w.a[odd] = double(a);
            w.weight[odd] = power_of_two(-a, n, 1);
            w.inverse[odd] = power_of_two(a, n, 1);
        }
    // R0 must be a multiple of 4, or the last m2 / 4 would index past the end.
    t.chains.resize(R0 / 4);
    for (int m2 = 0; m2 < R0; ++m2) {
        // Reducing before multiplying by c keeps the product below n².
        const int64_t b = 2 * int64_t(M) * m2 % n * c % n;
        weight_chains& w = t.chains[m2 / 4];
        const int lane = m2 % 4;
        w.b[lane] = double(b);
        // As a and b are below n, a + b passes n at most once; wrap = 1 then doubles the weight
        // and halves the inverse. With n = 32, a = 25, b = 8: 2·2^(−33/32) = 2^(−1/32).
        for (int wrap = 0; wrap < 2; ++wrap) {
            w.weight[wrap][lane] = power_of_two(-b, n, wrap ? 4 : 2);
            w.inverse[wrap][lane] = power_of_two(b, n, (wrap ? 0.5L : 1.0L) / n);
        }
    }
    return t;
}
