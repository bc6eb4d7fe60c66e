// Passes of radix 3, 5 or 7 for the odd part of the length first, then radix-8
// passes (after one radix-2, one radix-4 or two radix-4 passes for the bits left
// over), over arrays of four-point groups. Forward butterfly j of a pass with span s, radix r:
// y_b = (Σ_a x_a·ω_r^(ab))·w^(j·b), w = exp(−2πi/(r·s')) with s' the span in elements.
// The inverse pass undoes it: conjugate roots first, then the conjugate butterfly.
// Each radix has its own pass, built from one template, so that the butterflies
// unroll with their constants in registers.
#include "engine/cpu_square/fft_stages.h"

#include <algorithm>
#include <array>

#include "engine/cpu_square/butterflies.h"
#include "engine/cpu_square/roots.h"

namespace {

template <int R>
void forward_pass(const c4* w, c4* x, int groups, int s)
{
    for (int base = 0; base < groups; base += R * s)
        for (int j = 0; j < s; ++j) {
            c4* y = x + base + j;
            const c4* root = w + (R - 1) * j;
            c4 v[R];
            for (int a = 0; a < R; ++a) v[a] = y[a * s];
            butterfly<R, false>(v);
            y[0] = v[0];
            for (int b = 1; b < R; ++b) y[b * s] = v[b] * root[b - 1];
        }
}

template <int R>
void inverse_pass(const c4* w, c4* x, int groups, int s)
{
    for (int base = 0; base < groups; base += R * s)
        for (int j = 0; j < s; ++j) {
            c4* y = x + base + j;
            const c4* root = w + (R - 1) * j;
            c4 v[R];
            v[0] = y[0];
            for (int b = 1; b < R; ++b) v[b] = mul_conj(y[b * s], root[b - 1]);
            butterfly<R, true>(v);
            for (int a = 0; a < R; ++a) y[a * s] = v[a];
        }
}

typedef void (*pass_function)(const c4* w, c4* x, int groups, int span);

struct pass_functions {
    int radix;
    pass_function forward;
    pass_function inverse;
};

template <int R>
constexpr pass_functions functions_of()
{
    return {R, forward_pass<R>, inverse_pass<R>};
}

const pass_functions pass_table[] = {functions_of<2>(), functions_of<3>(), functions_of<4>(),
                                     functions_of<5>(), functions_of<7>(), functions_of<8>()};

void run_pass(const group_fft& f, const fft_pass& p, c4* x, int groups, bool inverse)
{
    const pass_functions* run = pass_table;
    while (run->radix != p.radix) ++run;
    (inverse ? run->inverse : run->forward)(f.twiddles.data() + p.twiddle_offset, x, groups, p.span);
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
