// Passes of radix 3, 5 or 7 for the odd part of the length first, then radix-8
// passes (after one radix-2 or radix-4 pass for the bits left over), over arrays of
// four-point groups. Forward butterfly j of a pass with span s, radix r:
// y_b = (Σ_a x_a·ω_r^(ab))·w^(j·b), w = exp(−2πi/(r·s')) with s' the span in elements.
// The inverse pass undoes it: conjugate roots first, then the conjugate butterfly.
#include "engine/cpu_square/fft_stages.h"

#include <algorithm>

#include "engine/cpu_square/roots.h"

namespace {

inline void radix4_forward(c4& x0, c4& x1, c4& x2, c4& x3)
{
    const c4 t0 = x0 + x2, t1 = x0 - x2, t2 = x1 + x3, t3 = times_minus_i(x1 - x3);
    x0 = t0 + t2;
    x2 = t0 - t2;
    x1 = t1 + t3;
    x3 = t1 - t3;
}

// Radix 8 as a radix-2 step across distance 4 with the roots ω_8^k, then two
// radix-4 transforms (even and odd outputs). x[b] ends as output b.
inline void radix8_forward(c4* x)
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
    radix4_forward(a[0], a[1], a[2], a[3]);
    radix4_forward(b[0], b[1], b[2], b[3]);
    for (int m = 0; m < 4; ++m) {
        x[2 * m] = a[m];
        x[2 * m + 1] = b[m];
    }
}

inline void radix4_inverse(c4& x0, c4& x1, c4& x2, c4& x3);

// The inverse of radix8_forward without the factor 8: x_k = P_k + ω_8^(−k)·Q_k and
// x_(k+4) = P_k − ω_8^(−k)·Q_k, P and Q the inverse radix-4 transforms of the even
// and odd inputs.
inline void radix8_inverse(c4* x)
{
    const v4 h = splat(0.70710678118654752440);
    c4 P[4] = {x[0], x[2], x[4], x[6]}, Q[4] = {x[1], x[3], x[5], x[7]};
    radix4_inverse(P[0], P[1], P[2], P[3]);
    radix4_inverse(Q[0], Q[1], Q[2], Q[3]);
    Q[1] = scale(c4{Q[1].re - Q[1].im, Q[1].re + Q[1].im}, h);      // ·(1 + i)/√2
    Q[2] = times_i(Q[2]);
    Q[3] = scale(c4{-(Q[3].re + Q[3].im), Q[3].re - Q[3].im}, h);   // ·(−1 + i)/√2
    for (int k = 0; k < 4; ++k) {
        x[k] = P[k] + Q[k];
        x[k + 4] = P[k] - Q[k];
    }
}

inline void radix4_inverse(c4& x0, c4& x1, c4& x2, c4& x3)
{
    const c4 t0 = x0 + x2, t1 = x0 - x2, t2 = x1 + x3, t3 = times_i(x1 - x3);
    x0 = t0 + t2;
    x2 = t0 - t2;
    x1 = t1 + t3;
    x3 = t1 - t3;
}

// Radix 3, 5 and 7 as the usual short transforms on sums and differences of
// mirrored inputs; sign −1 forward, +1 for the inverse.
inline void radix3(c4* x, double sign)
{
    const v4 half = splat(0.5), h = splat(sign * 0.86602540378443864676);  // sin(2π/3)
    const c4 t1 = x[1] + x[2];
    const c4 t2 = x[0] - scale(t1, half);
    const c4 t3 = times_i(scale(x[1] - x[2], h));
    x[0] = x[0] + t1;
    x[1] = t2 + t3;
    x[2] = t2 - t3;
}

inline void radix5(c4* x, double sign)
{
    const v4 c1 = splat(0.30901699437494742410), c2 = splat(-0.80901699437494742410);   // cos(2π/5), cos(4π/5)
    const v4 s1 = splat(sign * 0.95105651629515357212), s2 = splat(sign * 0.58778525229247312917);
    const c4 a1 = x[1] + x[4], a2 = x[2] + x[3], b1 = x[1] - x[4], b2 = x[2] - x[3];
    const c4 r1 = x[0] + scale(a1, c1) + scale(a2, c2);
    const c4 r2 = x[0] + scale(a1, c2) + scale(a2, c1);
    const c4 i1 = times_i(scale(b1, s1) + scale(b2, s2));
    const c4 i2 = times_i(scale(b1, s2) - scale(b2, s1));
    x[0] = x[0] + a1 + a2;
    x[1] = r1 + i1;
    x[4] = r1 - i1;
    x[2] = r2 + i2;
    x[3] = r2 - i2;
}

inline void radix7(c4* x, double sign)
{
    // cos and sin of 2πk/7, k = 1, 2, 3.
    const double c[3] = {0.623489801858733530525, -0.2225209339563144042889, -0.9009688679024191262361};
    const double s[3] = {0.7818314824680298087084, 0.9749279121818236070181, 0.4338837391175581204758};
    const c4 a[3] = {x[1] + x[6], x[2] + x[5], x[3] + x[4]};
    const c4 b[3] = {x[1] - x[6], x[2] - x[5], x[3] - x[4]};
    const c4 x0 = x[0];
    x[0] = x0 + a[0] + a[1] + a[2];
    for (int m = 1; m <= 3; ++m) {
        // Output m takes the k-th pair with the root of k·m mod 7, whose sine changes
        // sign past 7/2.
        c4 r = x0, i = {splat(0), splat(0)};
        for (int k = 1; k <= 3; ++k) {
            const int e = (k * m) % 7;
            const int f = e <= 3 ? e : 7 - e;
            r = r + scale(a[k - 1], splat(c[f - 1]));
            i = i + scale(b[k - 1], splat(e <= 3 ? sign * s[f - 1] : -sign * s[f - 1]));
        }
        x[m] = r + times_i(i);
        x[7 - m] = r - times_i(i);
    }
}

inline void odd_transform(c4* x, int r, bool inverse)
{
    const double sign = inverse ? 1 : -1;
    if (r == 3) radix3(x, sign);
    else if (r == 5) radix5(x, sign);
    else radix7(x, sign);
}

// The odd factors of a length are at most a few passes per transform.
void odd_forward_pass(const fft_pass& p, const c4* w, c4* x, int groups)
{
    const int s = p.span, r = p.radix;
    for (int base = 0; base < groups; base += r * s)
        for (int j = 0; j < s; ++j) {
            c4* y = x + base + j;
            c4 v[7];
            for (int a = 0; a < r; ++a) v[a] = y[a * s];
            odd_transform(v, r, false);
            y[0] = v[0];
            for (int b = 1; b < r; ++b) y[b * s] = v[b] * w[(r - 1) * j + b - 1];
        }
}

void odd_inverse_pass(const fft_pass& p, const c4* w, c4* x, int groups)
{
    const int s = p.span, r = p.radix;
    for (int base = 0; base < groups; base += r * s)
        for (int j = 0; j < s; ++j) {
            c4* y = x + base + j;
            c4 v[7];
            v[0] = y[0];
            for (int b = 1; b < r; ++b) v[b] = mul_conj(y[b * s], w[(r - 1) * j + b - 1]);
            odd_transform(v, r, true);
            for (int a = 0; a < r; ++a) y[a * s] = v[a];
        }
}

void forward_pass(const fft_pass& p, const c4* w, c4* x, int groups)
{
    const int s = p.span;
    if (p.radix % 2) {
        odd_forward_pass(p, w, x, groups);
        return;
    }
    if (p.radix == 8) {
        for (int base = 0; base < groups; base += 8 * s)
            for (int j = 0; j < s; ++j) {
                c4* y = x + base + j;
                c4 v[8];
                for (int a = 0; a < 8; ++a) v[a] = y[a * s];
                radix8_forward(v);
                y[0] = v[0];
                for (int b = 1; b < 8; ++b) y[b * s] = v[b] * w[7 * j + b - 1];
            }
        return;
    }
    if (p.radix == 2) {
        for (int base = 0; base < groups; base += 2 * s)
            for (int j = 0; j < s; ++j) {
                c4& a = x[base + j];
                c4& b = x[base + j + s];
                const c4 d = a - b;
                a = a + b;
                b = d * w[j];
            }
        return;
    }
    for (int base = 0; base < groups; base += 4 * s)
        for (int j = 0; j < s; ++j) {
            c4* y = x + base + j;
            c4 x0 = y[0], x1 = y[s], x2 = y[2 * s], x3 = y[3 * s];
            radix4_forward(x0, x1, x2, x3);
            y[0] = x0;
            y[s] = x1 * w[3 * j];
            y[2 * s] = x2 * w[3 * j + 1];
            y[3 * s] = x3 * w[3 * j + 2];
        }
}

void inverse_pass(const fft_pass& p, const c4* w, c4* x, int groups)
{
    const int s = p.span;
    if (p.radix % 2) {
        odd_inverse_pass(p, w, x, groups);
        return;
    }
    if (p.radix == 8) {
        for (int base = 0; base < groups; base += 8 * s)
            for (int j = 0; j < s; ++j) {
                c4* y = x + base + j;
                c4 v[8];
                v[0] = y[0];
                for (int b = 1; b < 8; ++b) v[b] = mul_conj(y[b * s], w[7 * j + b - 1]);
                radix8_inverse(v);
                for (int a = 0; a < 8; ++a) y[a * s] = v[a];
            }
        return;
    }
    if (p.radix == 2) {
        for (int base = 0; base < groups; base += 2 * s)
            for (int j = 0; j < s; ++j) {
                c4& a = x[base + j];
                c4& b = x[base + j + s];
                const c4 d = mul_conj(b, w[j]);
                b = a - d;
                a = a + d;
            }
        return;
    }
    for (int base = 0; base < groups; base += 4 * s)
        for (int j = 0; j < s; ++j) {
            c4* y = x + base + j;
            c4 x0 = y[0], x1 = mul_conj(y[s], w[3 * j]), x2 = mul_conj(y[2 * s], w[3 * j + 1]),
               x3 = mul_conj(y[3 * s], w[3 * j + 2]);
            radix4_inverse(x0, x1, x2, x3);
            y[0] = x0;
            y[s] = x1;
            y[2 * s] = x2;
            y[3 * s] = x3;
        }
}

// Last pass of a row: the four elements of each group are one butterfly. Four
// groups are transposed so that the butterflies run across registers; the result
// stays transposed.
void in_group_forward(c4* x, int groups)
{
    for (int u = 0; u < groups; u += 4) {
        c4 x0 = x[u], x1 = x[u + 1], x2 = x[u + 2], x3 = x[u + 3];
        transpose(x0, x1, x2, x3);
        radix4_forward(x0, x1, x2, x3);
        x[u] = x0;
        x[u + 1] = x1;
        x[u + 2] = x2;
        x[u + 3] = x3;
    }
}

void in_group_inverse(c4* x, int groups)
{
    for (int u = 0; u < groups; u += 4) {
        c4 x0 = x[u], x1 = x[u + 1], x2 = x[u + 2], x3 = x[u + 3];
        radix4_inverse(x0, x1, x2, x3);
        transpose(x0, x1, x2, x3);
        x[u] = x0;
        x[u + 1] = x1;
        x[u + 2] = x2;
        x[u + 3] = x3;
    }
}

int groups_of(const group_fft& f)
{
    return f.consecutive_lanes ? f.length / 4 : f.length;
}

}  // namespace

group_fft make_group_fft(int length, bool consecutive_lanes)
{
    group_fft f;
    f.length = length;
    f.consecutive_lanes = consecutive_lanes;
    const int lanes_per_group = consecutive_lanes ? 4 : 1;
    // Passes over groups take the length down to one group per butterfly input.
    int remaining = length / lanes_per_group;
    std::vector<int> radices;
    int power_of_two = remaining;
    for (int r : {7, 5, 3})
        while (power_of_two % r == 0) {
            radices.push_back(r);
            power_of_two /= r;
        }
    int log2 = 0;
    while ((1 << log2) < power_of_two) ++log2;
    if (log2 % 3 == 1) radices.push_back(2);
    if (log2 % 3 == 2) radices.push_back(4);
    for (int i = 0; i < log2 / 3; ++i) radices.push_back(8);

    int span_groups = remaining;
    for (int r : radices) {
        span_groups /= r;
        fft_pass p = {r, span_groups, int(f.twiddles.size())};
        const int64_t span_elements = int64_t(span_groups) * lanes_per_group;
        for (int j = 0; j < span_groups; ++j)
            for (int b = 1; b < r; ++b) {
                c4 w;
                for (int lane = 0; lane < 4; ++lane) {
                    const int64_t element = consecutive_lanes ? int64_t(j) * 4 + lane : j;
                    const complex_double z = unit_root(element * b, r * span_elements);
                    w.re[lane] = z.re;
                    w.im[lane] = z.im;
                }
                f.twiddles.push_back(w);
            }
        f.passes.push_back(p);
    }

    // Frequency k = b1 + r1·b2 + r1·r2·b3 + …, stored at Σ b_i·(span of pass i in elements).
    std::vector<int> all = radices;
    if (consecutive_lanes) all.push_back(4);
    f.position_of.assign(length, 0);
    for (int k = 0; k < length; ++k) {
        int rest = k, span = length, position = 0;
        for (int r : all) {
            span /= r;
            position += (rest % r) * span;
            rest /= r;
        }
        // The in-group pass leaves each run of 16 transposed: swap the two low base-4 digits.
        if (consecutive_lanes) position = (position & ~15) | ((position & 3) << 2) | ((position >> 2) & 3);
        f.position_of[k] = position;
    }
    return f;
}

// Passes whose butterflies span more than a block of this many groups (16 KB) run
// over the whole array; the later ones run block by block while the block sits in L1.
constexpr int l1_groups = 256;

int first_blocked_pass(const group_fft& f)
{
    int q = 0;
    while (q < int(f.passes.size()) && f.passes[q].radix * f.passes[q].span > l1_groups) ++q;
    return q;
}

void fft_forward(const group_fft& f, c4* x)
{
    const int groups = groups_of(f);
    const int q = first_blocked_pass(f);
    for (int i = 0; i < q; ++i) forward_pass(f.passes[i], f.twiddles.data() + f.passes[i].twiddle_offset, x, groups);
    const int block = q < int(f.passes.size()) ? f.passes[q].radix * f.passes[q].span : std::min(groups, 4);
    for (int base = 0; base < groups; base += block) {
        for (int i = q; i < int(f.passes.size()); ++i)
            forward_pass(f.passes[i], f.twiddles.data() + f.passes[i].twiddle_offset, x + base, block);
        if (f.consecutive_lanes) in_group_forward(x + base, block);
    }
}

void fft_inverse(const group_fft& f, c4* x)
{
    const int groups = groups_of(f);
    const int q = first_blocked_pass(f);
    const int block = q < int(f.passes.size()) ? f.passes[q].radix * f.passes[q].span : std::min(groups, 4);
    for (int base = 0; base < groups; base += block) {
        if (f.consecutive_lanes) in_group_inverse(x + base, block);
        for (int i = int(f.passes.size()) - 1; i >= q; --i)
            inverse_pass(f.passes[i], f.twiddles.data() + f.passes[i].twiddle_offset, x + base, block);
    }
    for (int i = q - 1; i >= 0; --i) inverse_pass(f.passes[i], f.twiddles.data() + f.passes[i].twiddle_offset, x, groups);
}
