// Pointwise kernels in the transform domain: the squaring of a step and the
// products of stage 2.
//
// n real values x travel as N = n/2 complex points z[m] = x[2m] + i·x[2m+1], so the
// half-length transform Z holds two interleaved spectra. With w = e^(2πi·j/n) the
// spectrum of x itself at j and at N − j is recovered from the pair Z[j], Z[N − j]:
//   X[j] = (Z[j] + conj Z[N−j])/2 + w·(Z[j] − conj Z[N−j])/(2i),
// which, with wr = (1 − sin θ)/2 and wi = (cos θ)/2 (θ = 2πj/n), is the unpack step
// below; repack is its inverse for the product spectra. Repack writes the conjugate,
// so the second transform can run in the same (+1) direction as the first.
// Thread j handles the pair (j, N − j); thread 0 the self-paired points 0 and N/2,
// which need no twiddles. Every thread reads all its inputs before it writes, and
// threads touch disjoint positions, so out may alias an input.
#pragma once

#include "engine/kernels/kernel_support.h"

struct complex_value {
    double re;
    double im;
};

struct point_pair {
    complex_value at_j;       // point j
    complex_value at_mirror;  // point N − j
};

struct twiddle_pair {
    double wr;
    double wi;
};

TORVEL_HD twiddle_pair twiddles_for(int j, int n, const double* twiddle)
{
    return {0.5 - twiddle[n / 4 - j], twiddle[j]};
}

TORVEL_HD point_pair load_pair(const double* buffer, int j, int n)
{
    return {{buffer[2 * j], buffer[2 * j + 1]}, {buffer[n - 2 * j], buffer[n - 2 * j + 1]}};
}

TORVEL_HD void store_pair(double* buffer, int j, int n, const point_pair& v)
{
    buffer[2 * j] = v.at_j.re;
    buffer[2 * j + 1] = v.at_j.im;
    buffer[n - 2 * j] = v.at_mirror.re;
    buffer[n - 2 * j + 1] = v.at_mirror.im;
}

// Packed transform values Z[j], Z[N − j] to the real sequence's spectrum A, B.
TORVEL_HD point_pair unpack_pair(const point_pair& z, const twiddle_pair& w)
{
    const double dr = z.at_j.re - z.at_mirror.re;
    const double si = z.at_j.im + z.at_mirror.im;
    const double tr = w.wr * dr - w.wi * si;
    const double ti = fused_multiply_add(w.wi, dr, w.wr * si);
    return {{z.at_j.re - tr, z.at_j.im - ti}, {z.at_mirror.re + tr, z.at_mirror.im - ti}};
}

// Spectrum values P (at j), Q (at N − j) back to conjugated packed form.
TORVEL_HD point_pair repack_pair(const point_pair& pq, const twiddle_pair& w)
{
    const complex_value& p = pq.at_j;
    const complex_value& q = pq.at_mirror;
    const double dr2 = p.re - q.re;
    const double si2 = p.im + q.im;
    const double tr2 = fused_multiply_add(w.wr, dr2, w.wi * si2);
    const double ti2 = w.wr * si2 - w.wi * dr2;
    return {{p.re - tr2, ti2 - p.im}, {q.re + tr2, ti2 - q.im}};
}

TORVEL_HD complex_value complex_product(const complex_value& x, const complex_value& y)
{
    return {x.re * y.re - x.im * y.im, fused_multiply_add(x.re, y.im, x.im * y.re)};
}

TORVEL_HD complex_value complex_difference(const complex_value& x, const complex_value& y)
{
    return {x.re - y.re, x.im - y.im};
}

// Thread 0 of the products: points 0 and N/2 of a (packed) times (b0, b1) and (bh, bh1).
// The b values are read by the caller before anything is written, so out may alias b.
TORVEL_HD void self_paired_product(double* out, const double* a, double b0, double b1, double bh, double bh1, int n)
{
    const double a0 = a[0], a1 = a[1];
    const double ah = a[n / 2], ah1 = a[n / 2 + 1];
    out[0] = fused_multiply_add(a0, b0, a1 * b1);
    out[1] = -(a0 * b1) - a1 * b0;
    out[n / 2] = ah * bh - ah1 * bh1;
    out[n / 2 + 1] = -(ah * bh1) - ah1 * bh;
}

TORVEL_HD void square_kernel(int j, int n, double* data, const double* twiddle)
{
    if (j == 0) {
        double x = data[0], y = data[1];
        data[0] = fused_multiply_add(x, x, y * y);
        data[1] = (x * -2.0) * y;
        x = data[n / 2];
        y = data[n / 2 + 1];
        data[n / 2] = x * x - y * y;
        data[n / 2 + 1] = y * (x * -2.0);
        return;
    }
    const twiddle_pair w = twiddles_for(j, n, twiddle);
    const point_pair ab = unpack_pair(load_pair(data, j, n), w);
    const complex_value& a = ab.at_j;
    const complex_value& b = ab.at_mirror;
    const point_pair squares = {{a.re * a.re - a.im * a.im, a.im * (a.re + a.re)},
                                {b.re * b.re - b.im * b.im, b.im * (b.re + b.re)}};
    store_pair(data, j, n, repack_pair(squares, w));
}

// Packed to pre-multiplied form: positions of pair j hold the unpacked A_j, B_j;
// positions 0, 1, n/2, n/2 + 1 keep their packed values.
TORVEL_HD void pre_mul_kernel(int j, int n, double* buffer, const double* twiddle)
{
    if (j == 0) return;
    store_pair(buffer, j, n, unpack_pair(load_pair(buffer, j, n), twiddles_for(j, n, twiddle)));
}

// out = a·b, a packed, b pre-multiplied.
TORVEL_HD void mult2_kernel(int j, double* out, const double* a, const double* b, const double* twiddle, int n)
{
    if (j == 0) {
        self_paired_product(out, a, b[0], b[1], b[n / 2], b[n / 2 + 1], n);
        return;
    }
    const twiddle_pair w = twiddles_for(j, n, twiddle);
    const point_pair x = unpack_pair(load_pair(a, j, n), w);
    const point_pair y = load_pair(b, j, n);
    const point_pair pq = {complex_product(x.at_j, y.at_j), complex_product(x.at_mirror, y.at_mirror)};
    store_pair(out, j, n, repack_pair(pq, w));
}

// out = a·b, both packed.
TORVEL_HD void mult3_kernel(int j, double* out, const double* a, const double* b, const double* twiddle, int n)
{
    if (j == 0) {
        self_paired_product(out, a, b[0], b[1], b[n / 2], b[n / 2 + 1], n);
        return;
    }
    const twiddle_pair w = twiddles_for(j, n, twiddle);
    const point_pair x = unpack_pair(load_pair(a, j, n), w);
    const point_pair y = unpack_pair(load_pair(b, j, n), w);
    const point_pair pq = {complex_product(x.at_j, y.at_j), complex_product(x.at_mirror, y.at_mirror)};
    store_pair(out, j, n, repack_pair(pq, w));
}

// out = a², a pre-multiplied.
TORVEL_HD void square1_kernel(int j, int n, double* out, const double* a, const double* twiddle)
{
    if (j == 0) {
        const double x = a[0], y = a[1];
        const double u = a[n / 2], v = a[n / 2 + 1];
        out[0] = fused_multiply_add(x, x, y * y);
        out[1] = -(x * y) - x * y;
        out[n / 2] = u * u - v * v;
        out[n / 2 + 1] = -(u * v) - u * v;
        return;
    }
    const point_pair x = load_pair(a, j, n);
    const complex_value& p = x.at_j;
    const complex_value& q = x.at_mirror;
    const point_pair squares = {{(p.re - p.im) * (p.re + p.im), (p.re + p.re) * p.im},
                                {(q.re - q.im) * (q.re + q.im), (q.re + q.re) * q.im}};
    store_pair(out, j, n, repack_pair(squares, twiddles_for(j, n, twiddle)));
}

// out = a·(b − c), a packed, b and c pre-multiplied.
TORVEL_HD void sub_mul_kernel(int j, double* out, const double* a, const double* b, const double* c,
                              const double* twiddle, int n)
{
    if (j == 0) {
        self_paired_product(out, a, b[0] - c[0], b[1] - c[1], b[n / 2] - c[n / 2], b[n / 2 + 1] - c[n / 2 + 1], n);
        return;
    }
    const twiddle_pair w = twiddles_for(j, n, twiddle);
    const point_pair x = unpack_pair(load_pair(a, j, n), w);
    const point_pair y = load_pair(b, j, n);
    const point_pair z = load_pair(c, j, n);
    const point_pair pq = {complex_product(x.at_j, complex_difference(y.at_j, z.at_j)),
                           complex_product(x.at_mirror, complex_difference(y.at_mirror, z.at_mirror))};
    store_pair(out, j, n, repack_pair(pq, w));
}
