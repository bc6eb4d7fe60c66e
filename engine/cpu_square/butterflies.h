// Short transforms of R groups, x[b] ← Σ_a x[a]·ω^(a·b), with ω = exp(−2πi/R)
// forward and its conjugate for the inverse (unnormalized): the butterflies of every
// pass of the in-cache transforms.
#pragma once

#include "engine/cpu_square/vector4.h"

// Inlined wherever used: called out of line, the groups they take by reference
// would pass through memory (measured three times slower).
#define BUTTERFLY_INLINE inline __attribute__((always_inline))

// a·s + c on both parts.
inline c4 scaled_add(c4 a, v4 s, c4 c)
{
    return {mul_add(a.re, s, c.re), mul_add(a.im, s, c.im)};
}

// a + i·s·b.
inline c4 add_i_scaled(c4 a, c4 b, v4 s)
{
    return {mul_add(-s, b.im, a.re), mul_add(s, b.re, a.im)};
}

// The radix-4 butterfly, forward with −i, inverse with +i.
template <bool Inverse>
BUTTERFLY_INLINE void radix4(c4& x0, c4& x1, c4& x2, c4& x3)
{
    const c4 t0 = x0 + x2, t1 = x0 - x2, t2 = x1 + x3;
    const c4 t3 = Inverse ? times_i(x1 - x3) : times_minus_i(x1 - x3);
    x0 = t0 + t2;
    x2 = t0 - t2;
    x1 = t1 + t3;
    x3 = t1 - t3;
}

namespace butterfly_detail {

// Radix 8 forward as a radix-2 step across distance 4 with the roots ω_8^k, then two
// radix-4 transforms (even and odd outputs).
BUTTERFLY_INLINE void radix8_forward(c4* x)
{
    const v4 h = splat(0.70710678118654752440);
    c4 a[4], b[4];
    for (int k = 0; k < 4; ++k) {
        a[k] = x[k] + x[k + 4];
        b[k] = x[k] - x[k + 4];
    }
    b[1] = scale(c4{b[1].re + b[1].im, b[1].im - b[1].re}, h);      // ·(1 − i)/√2
    b[2] = times_minus_i(b[2]);
    b[3] = scale(c4{b[3].im - b[3].re, -(b[3].re + b[3].im)}, h);   // ·(−1 − i)/√2
    radix4<false>(a[0], a[1], a[2], a[3]);
    radix4<false>(b[0], b[1], b[2], b[3]);
    for (int m = 0; m < 4; ++m) {
        x[2 * m] = a[m];
        x[2 * m + 1] = b[m];
    }
}

// Its mirror: x_k = P_k + ω_8^(−k)·Q_k and x_(k+4) = P_k − ω_8^(−k)·Q_k, P and Q the
// inverse radix-4 transforms of the even and odd inputs.
BUTTERFLY_INLINE void radix8_inverse(c4* x)
{
    const v4 h = splat(0.70710678118654752440);
    c4 P[4] = {x[0], x[2], x[4], x[6]}, Q[4] = {x[1], x[3], x[5], x[7]};
    radix4<true>(P[0], P[1], P[2], P[3]);
    radix4<true>(Q[0], Q[1], Q[2], Q[3]);
    Q[1] = scale(c4{Q[1].re - Q[1].im, Q[1].re + Q[1].im}, h);      // ·(1 + i)/√2
    Q[2] = times_i(Q[2]);
    Q[3] = scale(c4{-(Q[3].re + Q[3].im), Q[3].re - Q[3].im}, h);   // ·(−1 + i)/√2
    for (int k = 0; k < 4; ++k) {
        x[k] = P[k] + Q[k];
        x[k + 4] = P[k] - Q[k];
    }
}

// cos(2πk/R) and sin(2πk/R) for k = 1 … (R−1)/2, R = 3, 5, 7.
template <int R>
struct odd_roots;
template <>
struct odd_roots<3> {
    static constexpr double c[1] = {-0.5};
    static constexpr double s[1] = {0.86602540378443864676};
};
template <>
struct odd_roots<5> {
    static constexpr double c[2] = {0.30901699437494742410, -0.80901699437494742410};
    static constexpr double s[2] = {0.95105651629515357212, 0.58778525229247312917};
};
template <>
struct odd_roots<7> {
    static constexpr double c[3] = {0.62348980185873353053, -0.22252093395631440429, -0.90096886790241912624};
    static constexpr double s[3] = {0.78183148246802980871, 0.97492791218182360702, 0.43388373911755812048};
};

// An odd radix on sums a_k = x_k + x_(R−k) and differences b_k = x_k − x_(R−k):
// output m is r_m ± i·t_m with r_m = x_0 + Σ cos(2πkm/R)·a_k and
// t_m = ∓Σ sin(2πkm/R)·b_k, the sine's sign flipping where km mod R passes R/2.
template <int R, bool Inverse>
BUTTERFLY_INLINE void radix_odd(c4* x)
{
    constexpr int half = (R - 1) / 2;
    c4 a[half], b[half];
    for (int k = 1; k <= half; ++k) {
        a[k - 1] = x[k] + x[R - k];
        b[k - 1] = x[k] - x[R - k];
    }
    const c4 x0 = x[0];
    c4 sum = x0;
    for (int k = 0; k < half; ++k) sum = sum + a[k];
    x[0] = sum;
    for (int m = 1; m <= half; ++m) {
        c4 r = x0, t = {splat(0), splat(0)};
        for (int k = 1; k <= half; ++k) {
            const int e = (k * m) % R;
            const int f = e <= half ? e : R - e;
            const double s = odd_roots<R>::s[f - 1];
            r = scaled_add(a[k - 1], splat(odd_roots<R>::c[f - 1]), r);
            t = scaled_add(b[k - 1], splat((e <= half) != Inverse ? -s : s), t);
        }
        x[m] = r + times_i(t);
        x[R - m] = r - times_i(t);
    }
}

}  // namespace butterfly_detail

template <int R, bool Inverse>
BUTTERFLY_INLINE void butterfly(c4* x)
{
    using namespace butterfly_detail;
    if constexpr (R == 2) {
        const c4 d = x[0] - x[1];
        x[0] = x[0] + x[1];
        x[1] = d;
    } else if constexpr (R == 4) {
        radix4<Inverse>(x[0], x[1], x[2], x[3]);
    } else if constexpr (R == 8) {
        if constexpr (Inverse) radix8_inverse(x);
        else radix8_forward(x);
    } else {
        radix_odd<R, Inverse>(x);
    }
}
