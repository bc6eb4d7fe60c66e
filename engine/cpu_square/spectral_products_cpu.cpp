// Stage 2's products on the CPU squaring's passes (see spectral_products.h): pass 1
// and the rows' forward transforms make a spectrum, a product of stored spectra
// runs row pair by row pair into the squaring's work buffer and back through the
// rows' inverse transforms, and pass 3 normalizes into the destination.
#include "engine/cpu_square/spectral_products.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cpu_square/cpu_square.h"
#include "engine/cpu_square/square_passes.h"
#include "engine/device/work_pool.h"

namespace {

// The operands of a product's rows: a (null: the work buffer's rows after pass 1,
// whose spectrum is also stored into `kept` when that is not null), b and c (null:
// none) spectra.
struct product_operands {
    const c4* a;
    const c4* b;
    const c4* c;
    c4* kept;
};

// A group of a stored spectrum, at any 8-byte address.
inline c4 load_group(const c4* p)
{
    const v4u* q = reinterpret_cast<const v4u*>(p);
    return {q[0], q[1]};
}

// b + sign·c (b alone when c is null): sign −1 for the products' a·(b − c), +1 for sums.
inline c4 operand_group(const c4* b, const c4* c, v4 sign, int t)
{
    return c ? load_group(b + t) + scale(load_group(c + t), sign) : load_group(b + t);
}

// The packed spectrum of the product at k (y) and the conjugate of it at N − k (ym)
// from the two operands' values at k and N − k (zm, wm already conjugated).
inline void product_pair(c4 z, c4 zm, c4 w, c4 wm, c4 root, c4& y, c4& ym)
{
    const c4 S = z + zm, H = z - zm;
    const c4 T = w + wm, G = w - wm;
    const c4 P = S * T;
    const c4 Q = S * G + H * T;
    const c4 R = root * (H * G);
    const v4 quarter = splat(0.25);
    y = scale(P + Q - R, quarter);
    ym = scale(P - Q - R, quarter);
}

// The root ω of storage group t of row k2.
inline c4 pair_root(const square_plan& s, int t, int k2)
{
    const int64_t R0 = s.R0;
    const int* f = s.row_frequency.data() + 4 * t;
    return table_root(s.roots, k2 + R0 * f[0], k2 + R0 * f[1], k2 + R0 * f[2], k2 + R0 * f[3]);
}

// a·(b + sign·c) at storage group t of row k2 (y) and at the mirror group of row
// k2's mirror, in the form stored there (ym); a, b, c spectra rows or work rows;
// root that of the group (pair_root).
inline void pair_product(const square_plan& s, const c4* a, const c4* am, const c4* b, const c4* bm, const c4* c,
                         const c4* cm, v4 sign, int t, c4 root, c4& y, c4& ym)
{
    const int G = s.groups;
    product_pair(load_group(a + t), conj(reverse(load_group(am + G - 1 - t))), operand_group(b, c, sign, t),
                 conj(reverse(operand_group(bm, cm, sign, G - 1 - t))), root, y, ym);
    ym = reverse(conj(ym));
}

// Storage group t of row a (row k2) and its mirror group of row am, times the same
// of b − c, into the same groups of out and out_mirror (which may be a and am).
inline void multiply_pair(const square_plan& s, const c4* a, const c4* am, const c4* b, const c4* bm, const c4* c,
                          const c4* cm, c4* out, c4* out_mirror, int t, int k2)
{
    c4 y, ym;
    pair_product(s, a, am, b, bm, c, cm, splat(-1.0), t, pair_root(s, t, k2), y, ym);
    out[t] = y;
    out_mirror[s.groups - 1 - t] = ym;
}

inline complex_double load_element(const c4* row, int j)
{
    const double* group = reinterpret_cast<const double*>(row + j / 4);
    return {group[j % 4], group[4 + j % 4]};
}

inline c4 splat_complex(complex_double z)
{
    return {splat(z.re), splat(z.im)};
}

// Row 0 pairs k1 with M − k1 in natural order, which its storage order does not
// mirror: element by element, as the squaring does. out ← a·(b + sign·c), or with
// `accumulate` out += scale·a·(b + sign·c); out may be a when it does not accumulate.
template <bool accumulate>
void row_zero_products(const square_plan& s, c4* out, const c4* a, const c4* b, const c4* c, double sign,
                       double scale)
{
    const int M = s.M;
    const int64_t R0 = s.R0;
    for (int k1 = 0; k1 <= M / 2; ++k1) {
        const int j = s.row.position_of[k1];
        const int jm = s.row.position_of[(M - k1) % M];
        complex_double w = load_element(b, j), wm = load_element(b, jm);
        if (c) {
            const complex_double v = load_element(c, j), vm = load_element(c, jm);
            w = {w.re + sign * v.re, w.im + sign * v.im};
            wm = {wm.re + sign * vm.re, wm.im + sign * vm.im};
        }
        const c4 root = table_root(s.roots, R0 * k1, R0 * k1, R0 * k1, R0 * k1);
        c4 y, ym;
        product_pair(splat_complex(load_element(a, j)), conj(splat_complex(load_element(a, jm))), splat_complex(w),
                     conj(splat_complex(wm)), root, y, ym);
        const double values[4] = {y.re[0], y.im[0], ym.re[0], -ym.im[0]};
        double* targets[4] = {&element(out, j), &element_im(out, j), &element(out, jm), &element_im(out, jm)};
        const int count = jm != j ? 4 : 2;
        for (int i = 0; i < count; ++i) *targets[i] = accumulate ? *targets[i] + scale * values[i] : values[i];
    }
}

// Row k2 of the work buffer into a stored spectrum.
void store_row(const square_plan& s, c4* spectrum, int k2, const c4* row)
{
    c4* destination = spectrum + size_t(k2) * s.groups;
    if (streams_into(s, spectrum)) {
        for (int t = 0; t < s.groups; ++t) stream_store(destination + t, row[t]);
        stream_fence();
    } else {
        std::memcpy(destination, row, sizeof(c4) * size_t(s.groups));
    }
}

// Stored spectra come from buffers far larger than the caches, in streams half of
// which walk backwards, and the hardware prefetchers fall behind them: each is
// fetched this many groups ahead (measured at 1M and 5760K, 1 and 8 threads).
constexpr int operand_lead = 16;

// Row pair u (rows u and R0 − u; rows 0 and R0/2 alone) of a product: the first
// operand's rows times b − c into the work buffer (a stored spectrum read where it
// lies, no copy), and the rows' inverse.
void multiply_rows(const square_plan& s, int u, const product_operands& o)
{
    const int G = s.groups;
    const int v = (s.R0 - u) % s.R0;
    c4* rows[2] = {s.work + size_t(u) * s.row_stride, s.work + size_t(v) * s.row_stride};
    const int count = v == u ? 1 : 2;
    const c4* a[2];
    for (int i = 0; i < count; ++i) {
        const int k2 = i == 0 ? u : v;
        if (o.a) {
            a[i] = o.a + size_t(k2) * G;
        } else {
            fft_forward(s.row, rows[i]);
            if (o.kept) store_row(s, o.kept, k2, rows[i]);
            a[i] = rows[i];
        }
    }
    if (count == 1) a[1] = a[0];
    const c4* b = o.b + size_t(u) * G;
    const c4* bm = o.b + size_t(v) * G;
    const c4* c = o.c ? o.c + size_t(u) * G : nullptr;
    const c4* cm = o.c ? o.c + size_t(v) * G : nullptr;
    if (u == 0) {
        row_zero_products<false>(s, rows[0], a[0], b, c, -1.0, 1.0);
    } else {
        // Stored operands walked forwards at t and backwards at their mirrors.
        const c4* stored[3][2] = {{o.a ? a[0] : nullptr, a[1]}, {b, bm}, {c, cm}};
        const int end = count == 1 ? G / 2 : G;
        for (int t = 0; t < end; ++t) {
            if (t + operand_lead < end)
                for (const auto& rows_of : stored)
                    if (rows_of[0]) {
                        __builtin_prefetch(rows_of[0] + t + operand_lead);
                        __builtin_prefetch(rows_of[1] + G - 1 - t - operand_lead);
                    }
            multiply_pair(s, a[0], a[1], b, bm, c, cm, rows[0], rows[1], t, u);
        }
    }
    for (int i = 0; i < count; ++i) fft_inverse(s.row, rows[i]);
}

// Where the sums of products accumulate: sum k's row k2 at base[k] + k2·stride.
struct sum_rows_at {
    c4* const* base;
    int stride;
};

// Column groups a visit of the sums takes at once: every operand's rows of a chunk,
// both rows of the pair, stay in the caches while all the sums use them.
constexpr int sum_chunk_groups = 8;

// Row pair u of `sums` sums of `per_sum` terms each (sum k's terms at k·per_sum): the
// rows cleared, every term's product added there, chunk by chunk of groups, then the
// rows' inverse.
void sum_rows(const square_plan& s, int u, const product_term* terms, int per_sum, int sums, sum_rows_at at)
{
    const int G = s.groups;
    const int v = (s.R0 - u) % s.R0;
    const int row_count = v == u ? 1 : 2;
    const auto row_of = [&](const double* spectrum, int k2) {
        return spectrum ? reinterpret_cast<const c4*>(spectrum) + size_t(k2) * G : nullptr;
    };
    for (int k = 0; k < sums; ++k)
        for (const int k2 : {u, v})
            std::memset(static_cast<void*>(at.base[k] + size_t(k2) * at.stride), 0, sizeof(c4) * size_t(G));
    const v4 plus = splat(1.0);
    const int end = row_count == 1 ? G / 2 : G;
    c4 roots[sum_chunk_groups];
    for (int c0 = 0; c0 < (u == 0 ? 1 : end); c0 += sum_chunk_groups) {
        const int c1 = std::min(end, c0 + sum_chunk_groups);
        if (u != 0)
            for (int t = c0; t < c1; ++t) roots[t - c0] = pair_root(s, t, u);
        for (int k = 0; k < sums; ++k) {
            c4* const out = at.base[k] + size_t(u) * at.stride;
            c4* const out_mirror = at.base[k] + size_t(v) * at.stride;
            for (int i = 0; i < per_sum; ++i) {
                const product_term& term = terms[size_t(k) * per_sum + i];
                if (term.scale == 0) continue;
                const c4 *a = row_of(term.a, u), *am = row_of(term.a, v);
                const c4 *b = row_of(term.b, u), *bm = row_of(term.b, v);
                const c4 *c = row_of(term.c, u), *cm = row_of(term.c, v);
                if (u == 0) {
                    row_zero_products<true>(s, out, a, b, c, 1.0, term.scale);
                    continue;
                }
                const v4 weight = splat(term.scale);
                for (int t = c0; t < c1; ++t) {
                    c4 y, ym;
                    pair_product(s, a, am, b, bm, c, cm, plus, t, roots[t - c0], y, ym);
                    out[t] = out[t] + scale(y, weight);
                    out_mirror[G - 1 - t] = out_mirror[G - 1 - t] + scale(ym, weight);
                }
            }
        }
    }
    for (int k = 0; k < sums; ++k)
        for (int i = 0; i < row_count; ++i) fft_inverse(s.row, at.base[k] + size_t(i == 0 ? u : v) * at.stride);
}

// The plan of length n, its work rows free for a product: a residue the squaring
// keeps there between its steps goes back to d_data first.
square_plan& product_plan(int n)
{
    cpu_square_leave();
    return square_plan_for(n);
}

void choose_streaming(square_plan& s, const double* destination)
{
    s.streaming = streams_into(s, destination);
}

// Pass 3 of the work buffer into out.
void normalize_into(square_plan& s, double* out, float threshold, int32_t* digits)
{
    normalize_columns(s, out, digits, normalize_constants_for(s, false));
    raise_round_off(s, threshold);
}

void forward_columns_of(square_plan& s, const double* x)
{
    work_pool_run(s.groups / strip_groups, [&](int strip) { forward_columns(s, x, strip); });
}

// The residue in d_data times b − c, kept in the squaring's private form as its steps
// keep it: pass 3 runs fused with the next product's pass 1, so a run of products on
// the residue costs the squaring's two sweeps plus the operands' rows, and d_data is
// written back only when something else needs it (cpu_square_leave).
void multiply_resident(int n, const double* b, const double* c, float threshold, int32_t* digits)
{
    square_plan& s = square_plan_for(n);
    s.streaming = streams_into(s, g_transform.d_data);
    if (!s.holds_residue) forward_columns_of(s, g_transform.d_data);
    const product_operands o = {nullptr, reinterpret_cast<const c4*>(b), reinterpret_cast<const c4*>(c), nullptr};
    work_pool_run(s.R0 / 2 + 1, [&](int u) { multiply_rows(s, u, o); });
    normalize_columns(s, nullptr, digits, normalize_constants_for(s, false));
    s.holds_residue = true;
    raise_round_off(s, threshold);
}

}  // namespace

void cpu_forward(int n, const double* digits, double* spectrum)
{
    square_plan& s = product_plan(n);
    // Pass 1 stores only into the work buffer.
    s.streaming = streams_into(s, s.work);
    forward_columns_of(s, digits);
    c4* out = reinterpret_cast<c4*>(spectrum);
    work_pool_run(s.R0, [&](int k2) {
        c4* row = s.work + size_t(k2) * s.row_stride;
        fft_forward(s.row, row);
        store_row(s, out, k2, row);
    });
}

void cpu_multiply(int n, double* out, const double* a, const double* b, const double* c, float threshold,
                  int32_t* digits)
{
    square_plan& s = product_plan(n);
    choose_streaming(s, out);
    const product_operands o = {reinterpret_cast<const c4*>(a), reinterpret_cast<const c4*>(b),
                                reinterpret_cast<const c4*>(c), nullptr};
    work_pool_run(s.R0 / 2 + 1, [&](int u) { multiply_rows(s, u, o); });
    normalize_into(s, out, threshold, digits);
}

void cpu_multiply_in_place(int n, double* x, const double* b, const double* c, float threshold, int32_t* digits)
{
    if (x == g_transform.d_data) {
        multiply_resident(n, b, c, threshold, digits);
        return;
    }
    square_plan& s = product_plan(n);
    choose_streaming(s, x);
    forward_columns_of(s, x);
    const product_operands o = {nullptr, reinterpret_cast<const c4*>(b), reinterpret_cast<const c4*>(c), nullptr};
    work_pool_run(s.R0 / 2 + 1, [&](int u) { multiply_rows(s, u, o); });
    normalize_into(s, x, threshold, digits);
}

void cpu_forward_and_multiply(int n, double* a, const double* b, double* out, float threshold)
{
    square_plan& s = product_plan(n);
    choose_streaming(s, out);
    forward_columns_of(s, a);
    const product_operands o = {nullptr, reinterpret_cast<const c4*>(b), nullptr, reinterpret_cast<c4*>(a)};
    work_pool_run(s.R0 / 2 + 1, [&](int u) { multiply_rows(s, u, o); });
    normalize_into(s, out, threshold, nullptr);
}

void cpu_square_in_place(int n, double* x, float threshold)
{
    square_plan& s = product_plan(n);
    choose_streaming(s, x);
    forward_columns_of(s, x);
    work_pool_run(s.R0 / 2 + 1, [&](int u) { square_rows(s, u); });
    normalize_into(s, x, threshold, nullptr);
}

void cpu_sum_of_products(int n, double* out, const product_term* terms, int count, float threshold)
{
    square_plan& s = product_plan(n);
    choose_streaming(s, out);
    c4* const work[1] = {s.work};
    work_pool_run(s.R0 / 2 + 1, [&](int u) { sum_rows(s, u, terms, count, 1, {work, s.row_stride}); });
    normalize_into(s, out, threshold, nullptr);
}

bool cpu_sums_of_products(int n, double* const* outs, const product_term* terms, int per_sum, int sums,
                          float threshold)
{
    for (int k = 0; k < sums; ++k)
        if (reinterpret_cast<uintptr_t>(outs[k]) % alignof(c4) != 0) return false;
    square_plan& s = product_plan(n);
    std::vector<c4*> rows(static_cast<size_t>(sums));
    for (int k = 0; k < sums; ++k) rows[size_t(k)] = reinterpret_cast<c4*>(outs[k]);
    work_pool_run(s.R0 / 2 + 1, [&](int u) { sum_rows(s, u, terms, per_sum, sums, {rows.data(), s.groups}); });
    // Each sum's rows sit where pass 3 writes its digits: a column group is read whole
    // before it is written, so pass 3 runs in place with the sum as its work rows.
    c4* const work = s.work;
    const int stride = s.row_stride;
    s.row_stride = s.groups;
    for (int k = 0; k < sums; ++k) {
        s.work = rows[size_t(k)];
        choose_streaming(s, outs[k]);
        normalize_into(s, outs[k], threshold, nullptr);
    }
    s.work = work;
    s.row_stride = stride;
    return true;
}
