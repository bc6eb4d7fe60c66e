// Passes of radix 3, 5 or 7 for the odd part of the length first, then radix-8
// passes (after one radix-2, one radix-4 or two radix-4 passes for the bits left
// over), over arrays of four-point groups. Forward butterfly j of a pass with span
// s, radix r: y_b = (Σ_a x_a·ω_r^(ab))·w^(j·b), w = exp(−2πi/(r·s')) with s' the
// span in elements.
// The inverse pass undoes it: conjugate roots first, then the conjugate butterfly.
// Each radix has its own pass, built from one template, so that the butterflies
// unroll with their constants in registers.
#include "engine/cpu_square/fft_stages.h"

#include <algorithm>

#include "engine/cpu_square/butterflies.h"
#include "engine/cpu_square/roots.h"

namespace {

// Butterfly j of a pass on y = x + base + j with its roots w^(j·b), b = 1 … R−1.
template <int R, bool Inverse>
BUTTERFLY_INLINE void twiddled_butterfly(c4* y, int s, const c4* root)
{
    c4 v[R];
    if constexpr (Inverse) {
        v[0] = y[0];
        for (int b = 1; b < R; ++b) v[b] = mul_conj(y[b * s], root[b - 1]);
        butterfly<R, true>(v);
        for (int a = 0; a < R; ++a) y[a * s] = v[a];
    } else {
        for (int a = 0; a < R; ++a) v[a] = y[a * s];
        butterfly<R, false>(v);
        y[0] = v[0];
        for (int b = 1; b < R; ++b) y[b * s] = v[b] * root[b - 1];
    }
}

// A pass with one table entry per root: (R−1)·span groups of roots.
template <int R, bool Inverse>
void pass_with_table(const group_fft& f, const fft_pass& p, c4* x, int groups)
{
    const int s = p.span;
    const c4* w = f.twiddles.data() + p.twiddle_offset;
    for (int base = 0; base < groups; base += R * s)
        for (int j = 0; j < s; ++j) twiddled_butterfly<R, Inverse>(x + base + j, s, w + (R - 1) * j);
}

// A pass of wide span, whose table would be as large as the data it multiplies: the
// root of butterfly j = h·J + l is the product of a high root for h (one number,
// every lane) and a low root minus one for l (see root_product), two tables of
// (R−1)·(span/J) and (R−1)·J entries.
template <int R, bool Inverse>
void pass_with_split_roots(const group_fft& f, const fft_pass& p, c4* x, int groups)
{
    const int s = p.span, J = p.low_groups;
    const c4* low = f.twiddles.data() + p.twiddle_offset;
    const complex_double* high = f.twiddle_high.data() + p.high_offset;
    for (int base = 0; base < groups; base += R * s)
        for (int h = 0; h < s / J; ++h) {
            c4 high_root[R - 1];
            for (int b = 1; b < R; ++b) {
                const complex_double& z = high[(R - 1) * h + b - 1];
                high_root[b - 1] = {splat(z.re), splat(z.im)};
            }
            for (int l = 0; l < J; ++l) {
                c4 root[R - 1];
                for (int b = 1; b < R; ++b) root[b - 1] = root_product(high_root[b - 1], low[(R - 1) * l + b - 1]);
                twiddled_butterfly<R, Inverse>(x + base + h * J + l, s, root);
            }
        }
}

typedef void (*pass_function)(const group_fft& f, const fft_pass& p, c4* x, int groups);

struct pass_functions {
    int radix;
    pass_function forward, inverse;
    pass_function forward_split, inverse_split;
};

template <int R>
constexpr pass_functions functions_of()
{
    return {R, pass_with_table<R, false>, pass_with_table<R, true>, pass_with_split_roots<R, false>,
            pass_with_split_roots<R, true>};
}

const pass_functions pass_table[] = {functions_of<2>(), functions_of<3>(), functions_of<4>(),
                                     functions_of<5>(), functions_of<7>(), functions_of<8>()};

void run_pass(const group_fft& f, const fft_pass& p, c4* x, int groups, bool inverse)
{
    const pass_functions* run = pass_table;
    while (run->radix != p.radix) ++run;
    if (p.low_groups)
        (inverse ? run->inverse_split : run->forward_split)(f, p, x, groups);
    else
        (inverse ? run->inverse : run->forward)(f, p, x, groups);
}

// Last pass of a row: the four elements of each group are one butterfly. Four
// groups are transposed so that the butterflies run across registers; the result
// stays transposed.
void in_group_forward(c4* x, int groups)
{
    for (int u = 0; u < groups; u += 4) {
        c4 x0 = x[u], x1 = x[u + 1], x2 = x[u + 2], x3 = x[u + 3];
        transpose(x0, x1, x2, x3);
        radix4<false>(x0, x1, x2, x3);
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
        radix4<true>(x0, x1, x2, x3);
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

// Passes whose table of roots would hold more groups than this (128 KB: the first
// pass of the widest rows, whose table is then as large as the row) take their roots
// as products from two small tables. The products cost little in a pass that waits
// for memory; in the squaring's rows at 5760K and 8M they save 3-8 % of a step.
constexpr int split_roots_above = 2048;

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
    // Radix-2 passes are slow for their work: 2·8 goes as 4·4.
    if (log2 % 3 == 1 && log2 >= 4) {
        radices.push_back(4);
        radices.push_back(4);
        log2 -= 4;
    }
    if (log2 % 3 == 1) radices.push_back(2);
    if (log2 % 3 == 2) radices.push_back(4);
    for (int i = 0; i < log2 / 3; ++i) radices.push_back(8);

    int span_groups = remaining;
    for (int r : radices) {
        span_groups /= r;
        fft_pass p = {r, span_groups, int(f.twiddles.size()), 0, int(f.twiddle_high.size())};
        const int64_t lanes = lanes_per_group;
        const int64_t L = r * int64_t(span_groups) * lanes;   // the roots are exp(−2πi·e·b/L), e the element
        // Split where the full table would exceed split_roots_above groups: J the
        // least power of two with J² ≥ span that divides it, at most a quarter of it
        // (the low roots then stay below half a turn).
        if ((r - 1) * span_groups > split_roots_above) {
            int J = 1;
            while (J * J < span_groups && span_groups % (2 * J) == 0 && 4 * J <= span_groups) J *= 2;
            p.low_groups = J;
            for (int l = 0; l < J; ++l)
                for (int b = 1; b < r; ++b) {
                    c4 w;
                    for (int lane = 0; lane < 4; ++lane) {
                        const int64_t element = consecutive_lanes ? l * lanes + lane : l;
                        const complex_double z = unit_root_minus_one(element * b, L);
                        w.re[lane] = z.re;
                        w.im[lane] = z.im;
                    }
                    f.twiddles.push_back(w);
                }
            for (int h = 0; h < span_groups / J; ++h)
                for (int b = 1; b < r; ++b) f.twiddle_high.push_back(unit_root(int64_t(h) * J * lanes * b, L));
        } else {
            for (int j = 0; j < span_groups; ++j)
                for (int b = 1; b < r; ++b) {
                    c4 w;
                    for (int lane = 0; lane < 4; ++lane) {
                        const int64_t element = consecutive_lanes ? int64_t(j) * 4 + lane : j;
                        const complex_double z = unit_root(element * b, L);
                        w.re[lane] = z.re;
                        w.im[lane] = z.im;
                    }
                    f.twiddles.push_back(w);
                }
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
    const int count = int(f.passes.size());
    for (int i = 0; i < q; ++i) run_pass(f, f.passes[i], x, groups, false);
    const int block = q < count ? f.passes[q].radix * f.passes[q].span : std::min(groups, 4);
    for (int base = 0; base < groups; base += block) {
        for (int i = q; i < count; ++i) run_pass(f, f.passes[i], x + base, block, false);
        if (f.consecutive_lanes) in_group_forward(x + base, block);
    }
}

void fft_inverse(const group_fft& f, c4* x)
{
    const int groups = groups_of(f);
    const int q = first_blocked_pass(f);
    const int count = int(f.passes.size());
    const int block = q < count ? f.passes[q].radix * f.passes[q].span : std::min(groups, 4);
    for (int base = 0; base < groups; base += block) {
        if (f.consecutive_lanes) in_group_inverse(x + base, block);
        for (int i = count - 1; i >= q; --i) run_pass(f, f.passes[i], x + base, block, true);
    }
    for (int i = q - 1; i >= 0; --i) run_pass(f, f.passes[i], x, groups, true);
}
