// The passes of the CPU squaring (see cpu_square.h).
//
// Layout: N = n/2 complex points z_m = (d_data[2m], d_data[2m+1]), m = m1 + M·m2 with
// m1 in [0, M), m2 in [0, R0). Pass 1 transforms each column m1 over m2 and
// multiplies by exp(−2πi·m1·k2/N); row k2 of the work buffer then holds, after its
// own M-point transform, the spectrum Z at k = k2 + R0·k1. The mirror N − k lies in
// row R0 − k2 at the mirrored position (rows 0 and R0/2 pair with themselves).
//
// Real-data squaring of a pair (k, N − k), with S = Z_k + conj Z_(N−k),
// H = Z_k − conj Z_(N−k) and ω = exp(−2πi·k/N): the packed spectrum of the squared
// sequence is Y_k = (S·(S + 2H) − ω·H²)/4 and Y_(N−k) = conj(S·(S − 2H) − ω·H²)/4.
// The inverse transforms then give N times the cyclic self-convolution of the
// weighted digits, with even digits in the real and odd digits in the imaginary parts.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cpu_square/cpu_square.h"
#include "engine/cpu_square/fft_stages.h"
#include "engine/cpu_square/roots.h"
#include "engine/cpu_square/square_passes.h"
#include "engine/device/work_pool.h"
#include "engine/engine.h"
#include "engine/kernels/kernel_support.h"

namespace {

square_plan* g_plan = nullptr;

// Buffers of many megabytes, asked for on 2 MB pages (where the system grants them):
// the column passes touch R0 rows far apart at every step, more pages than the TLB holds.
c4* allocate_groups(size_t groups)
{
    const size_t page = size_t(1) << 21;
    const size_t bytes = (groups * sizeof(c4) + page - 1) / page * page;
    void* p = std::aligned_alloc(page, bytes);
    if (!p) {
        std::fprintf(stderr, "Out of memory for the CPU squaring (%zu bytes).\n", bytes);
        std::exit(2);
    }
    madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<c4*>(p);
}

void free_plan(square_plan* s)
{
    if (!s) return;
    std::free(s->work);
    std::free(s->stored_weights);
    delete s;
}

// First pass lengths: chains enough for many work units, short columns in L1, and
// from 512K points 128 of them, which halves the rows (measured: 1M to 8M doubles).
int column_length(int points)
{
    if (points >= (1 << 19)) return 128;
    if (points >= (1 << 18)) return 64;
    if (points >= (1 << 14)) return 32;
    return 16;
}

// Whether x is 2^a·3^b·5^c·7^d with 2^a at least `power_of_two`.
bool is_smooth(int x, int power_of_two)
{
    for (int r : {7, 5, 3})
        while (x % r == 0) x /= r;
    return x % power_of_two == 0 && (x & (x - 1)) == 0;
}

// The split of N points into R0 columns (a multiple of 4, at most 128) and rows of
// M points (a multiple of 16), with R0 as near the power-of-two choice as the odd
// factors allow; 0 when there is none.
int column_count(int N)
{
    if (N < (1 << 14) || !is_smooth(N, 64)) return 0;
    int target = 1;
    while (2 * target <= N) target *= 2;
    target = column_length(target);
    int best = 0;
    double best_distance = 0;
    for (int R0 = 4; R0 <= 128; R0 += 4) {
        if (N % R0 || !is_smooth(R0, 4) || !is_smooth(N / R0, 16)) continue;
        const double distance = std::fabs(std::log2(double(R0) / target));
        if (!best || distance < best_distance) {
            best = R0;
            best_distance = distance;
        }
    }
    return best;
}

// Many more carry ranges than threads, each at least two groups long. Each range
// carries its first group apart from its strips (held, then settled alone): ranges
// laid out for many threads give few threads work a layout of their own spares, and
// ranges for few threads leave many idle in the carry pass.
void lay_out_ranges(square_plan* s, int threads)
{
    int count = 8 * threads;
    if (count > s->groups / 2) count = s->groups / 2;
    if (count < 1) count = 1;
    s->range_threads = threads;
    s->ranges.clear();
    for (int r = 0; r < count; ++r)
        s->ranges.push_back({int(int64_t(s->groups) * r / count), int(int64_t(s->groups) * (r + 1) / count)});
    s->carries.assign(size_t(count) * s->R0 / 4, splat(0));
    s->held.resize(size_t(count) * s->R0);
    s->ended.reset(new std::atomic<int>[count]);
    s->errors.assign(count, 0);
    s->magnitudes.assign(count, 0);
}

square_plan* make_plan(int n, int p, const double* weights)
{
    square_plan* s = new square_plan;
    s->n = n;
    s->p = p;
    const int N = n / 2;
    s->R0 = column_count(N);
    s->M = N / s->R0;
    s->groups = s->M / 4;
    s->row_stride = s->groups + 1;
    s->column = make_group_fft(s->R0, false);
    s->row = make_group_fft(s->M, true);
    s->column_frequency.resize(s->R0);
    for (int k = 0; k < s->R0; ++k) s->column_frequency[s->column.position_of[k]] = k;
    s->row_frequency.resize(s->M);
    for (int k = 0; k < s->M; ++k) s->row_frequency[s->row.position_of[k]] = k;
    s->roots = make_root_table(N);
    s->low_groups = 1;
    while (s->low_groups * s->low_groups < s->groups && s->groups % (2 * s->low_groups) == 0) s->low_groups *= 2;
    const int L = 4 * s->low_groups;
    const int high_count = s->M / L;
    s->twiddle_low.resize(size_t(s->R0) * s->low_groups);
    s->twiddle_high.resize(size_t(s->R0) * high_count);
    for (int k2 = 0; k2 < s->R0; ++k2) {
        for (int low = 0; low < L; ++low) {
            const complex_double z = unit_root_minus_one(int64_t(k2) * low, N);
            c4& w = s->twiddle_low[size_t(low / 4) * s->R0 + k2];
            w.re[low % 4] = z.re;
            w.im[low % 4] = z.im;
        }
        for (int h = 0; h < high_count; ++h)
            s->twiddle_high[size_t(h) * s->R0 + k2] = unit_root(int64_t(k2) * h * L, N);
    }
    s->work = allocate_groups(size_t(s->R0) * s->row_stride);
    s->weights = make_carry_weights(n, p, s->M, s->R0);
    s->stored_weights = reinterpret_cast<v4*>(allocate_groups(size_t(n) / 16));
    for (int g = 0; g < s->groups; ++g)
        for (int m2 = 0; m2 < s->R0; ++m2) {
            v4& w = s->stored_weights[size_t(g) * s->R0 + m2];
            for (int l = 0; l < 4; ++l) {
                const int64_t m = 4 * int64_t(g) + l + int64_t(s->M) * m2;
                w[l] = std::copysign(std::fabs(weights[2 * m + 1]), weights[2 * m]);
            }
        }

    s->q = p / n;
    const int c = p % n;
    s->inc_big = std::exp2((c - double(n)) / n);
    s->inc_little = std::exp2(c / double(n));
    return s;
}

// Roots exp(−2πi·m1·k2/N) of column group g at row k2.
inline c4 column_root(const square_plan& s, int g, int k2)
{
    const c4& low = s.twiddle_low[size_t(g & (s.low_groups - 1)) * s.R0 + k2];
    const complex_double& high = s.twiddle_high[size_t(g / s.low_groups) * s.R0 + k2];
    return root_product(c4{splat(high.re), splat(high.im)}, low);
}

// The R0 points of one column group, lanes along its four columns, index m2 (natural
// order) or the column transform's storage position.
typedef c4 column_group[128];

// Pass 1, first half: column groups g0 … g0 + strip_groups − 1 of a buffer in the
// engine's layout.
void read_columns(const square_plan& s, const double* data, int g0, column_group* columns)
{
    const int R0 = s.R0;
    // Each row is read as one run of the strip's groups: fewer pages and lines in
    // flight. The next strip's runs are fetched meanwhile: R0 streams are more than
    // the hardware prefetchers follow.
    const bool next = g0 + strip_groups < s.groups;
    for (int m2 = 0; m2 < R0; ++m2) {
        const double* run = data + 2 * (4 * int64_t(g0) + int64_t(s.M) * m2);
        if (next)
            for (int line = 0; line < strip_groups; ++line) __builtin_prefetch(run + 8 * (strip_groups + line));
        for (int j = 0; j < strip_groups; ++j) columns[j][m2] = load_interleaved(run + 8 * j);
    }
}

// Pass 1, second half: the forward radix-R0 pass and the twiddles of column groups
// g0 + first … g0 + end − 1, into the work rows.
void forward_into_work(const square_plan& s, column_group* columns, int g0, int first, int end)
{
    for (int j = first; j < end; ++j) fft_forward(s.column, columns[j]);
    for (int position = 0; position < s.R0; ++position) {
        const int k2 = s.column_frequency[position];
        c4* row = s.work + size_t(k2) * s.row_stride + g0;
        if (s.streaming)
            for (int j = first; j < end; ++j) stream_store(row + j, columns[j][position] * column_root(s, g0 + j, k2));
        else
            for (int j = first; j < end; ++j) row[j] = columns[j][position] * column_root(s, g0 + j, k2);
    }
}

}  // namespace

// Pass 1 on a strip of column groups: a buffer → work (entering the private form).
void forward_columns(const square_plan& s, const double* data, int strip)
{
    column_group columns[strip_groups];
    const int g0 = strip * strip_groups;
    read_columns(s, data, g0, columns);
    forward_into_work(s, columns, g0, 0, strip_groups);
    stream_fence();
}

namespace {

// The packed spectrum of the square at k (y) and the conjugate of it at N − k (ym)
// from Z_k (z), conj Z_(N−k) (zm) and ω = exp(−2πi·k/N) (root).
inline void square_fix_up(c4 z, c4 zm, c4 root, c4& y, c4& ym)
{
    const c4 S = z + zm;
    const c4 H = z - zm;
    const c4 Q = root * (H * H);
    const c4 H2 = H + H;
    const v4 quarter = splat(0.25);
    y = scale(S * (S + H2) - Q, quarter);
    ym = scale(S * (S - H2) - Q, quarter);
}

// The pointwise step on storage group t of row a and its mirror group of row b.
inline void square_pair(const square_plan& s, c4* a, c4* b, int t, int k2)
{
    const int G = s.groups;
    const int64_t R0 = s.R0;
    const int* f = s.row_frequency.data() + 4 * t;
    const c4 w = table_root(s.roots, k2 + R0 * f[0], k2 + R0 * f[1], k2 + R0 * f[2], k2 + R0 * f[3]);
    c4 y, ym;
    square_fix_up(a[t], conj(reverse(b[G - 1 - t])), w, y, ym);
    a[t] = y;
    b[G - 1 - t] = reverse(conj(ym));
}

// Row 0 pairs k1 with M − k1 in natural order, which its storage order does not
// mirror: element by element.
void square_row_zero(const square_plan& s, c4* a)
{
    const int M = s.M;
    const int64_t R0 = s.R0;
    for (int k1 = 0; k1 <= M / 2; ++k1) {
        const int j = s.row.position_of[k1];
        const int jm = s.row.position_of[(M - k1) % M];
        const double zr = element(a, j), zi = element_im(a, j);
        const double mr = element(a, jm), mi = -element_im(a, jm);
        const c4 z = {splat(zr), splat(zi)}, zm = {splat(mr), splat(mi)};
        const c4 root = table_root(s.roots, R0 * k1, R0 * k1, R0 * k1, R0 * k1);
        c4 y, ym;
        square_fix_up(z, zm, root, y, ym);
        element(a, j) = y.re[0];
        element_im(a, j) = y.im[0];
        if (jm != j) {
            element(a, jm) = ym.re[0];
            element_im(a, jm) = -ym.im[0];
        }
    }
}

}  // namespace

// Pass 2 on row pair u: u = 0 is row 0, u = R0/2 is row R0/2, others rows u and R0 − u.
void square_rows(const square_plan& s, int u)
{
    c4* work = s.work;
    c4* a = work + size_t(u) * s.row_stride;
    if (u == 0) {
        fft_forward(s.row, a);
        square_row_zero(s, a);
        fft_inverse(s.row, a);
        return;
    }
    if (2 * u == s.R0) {
        fft_forward(s.row, a);
        for (int t = 0; t < s.groups / 2; ++t) square_pair(s, a, a, t, u);
        fft_inverse(s.row, a);
        return;
    }
    c4* b = work + size_t(s.R0 - u) * s.row_stride;
    fft_forward(s.row, a);
    fft_forward(s.row, b);
    for (int t = 0; t < s.groups; ++t) square_pair(s, a, b, t, u);
    fft_inverse(s.row, a);
    fft_inverse(s.row, b);
}

normalize_constants normalize_constants_for(const square_plan& s, bool times3)
{
    normalize_constants k;
    k.power_q = splat(std::ldexp(1.0, s.q));
    k.power_q1 = splat(std::ldexp(1.0, s.q + 1));
    k.inverse_q = splat(std::ldexp(1.0, -s.q));
    k.inverse_q1 = splat(std::ldexp(1.0, -s.q - 1));
    k.inc_big = splat(s.inc_big);
    k.inc_little = splat(s.inc_little);
    k.times3 = times3;
    return k;
}

namespace {

// Balances v to a digit of width b (q + 1 where big) and returns it; carry ← v − digit over 2^b.
inline v4 balance(v4 v, v4i big, const normalize_constants& k, v4& carry)
{
    const v4 base = big ? k.power_q1 : k.power_q;
    const v4 inverse = big ? k.inverse_q1 : k.inverse_q;
    const v4 high = round_to_integer(v * inverse);
    carry = high;
    return v - high * base;
}

// Weights and widths of column 4g + l's digit pairs in chains 4c … 4c+3, lanes along the chains.
inline pair_weights weights_at(const square_plan& s, int g, int l, int c)
{
    return weights_of_pair(s.weights, s.weights.columns[4 * g + l], s.weights.chains[c]);
}

// Pass 3, first half: column groups g0 … g0 + count − 1 of the work rows, twiddles
// undone, through the inverse radix-R0 pass into natural order. `prefetch` fetches
// the next strip's runs meanwhile.
void inverse_from_work(const square_plan& s, int g0, int count, bool prefetch, column_group* columns)
{
    for (int k2 = 0; k2 < s.R0; ++k2) {
        const c4* row = s.work + size_t(k2) * s.row_stride + g0;
        if (prefetch)
            for (int line = 0; line < strip_groups; ++line) __builtin_prefetch(row + strip_groups + line);
        const int position = s.column.position_of[k2];
        for (int i = 0; i < count; ++i) columns[i][position] = mul_conj(row[i], column_root(s, g0 + i, k2));
    }
    for (int i = 0; i < count; ++i) fft_inverse(s.column, columns[i]);
}

// Pass 3, the normalization of column group g in place: unweighting, rounding, the
// round-off error, the factor 3 and the balanced carry along the R0 chains. The
// group comes as points (lanes along the columns) and leaves as digits: entry
// 4c + l holds column l's even (re) and odd (im) digits of chains 4c … 4c+3. With
// `weigh` it leaves weighted again, as weight_group leaves it, for pass 1 of the
// next step: the weights of a digit pair serve both ways.
inline void normalize_group(const square_plan& s, c4* column, int g, v4* carry, const normalize_constants& k,
                            bool weigh, v4& error, v4& magnitude)
{
    for (int c = 0; c < s.R0 / 4; ++c) {
        c4* x = column + 4 * c;
        transpose(x[0], x[1], x[2], x[3]);
        v4 cy = carry[c];
        for (int l = 0; l < 4; ++l) {
            const pair_weights w = weights_at(s, g, l, c);
            const v4i big = w.even_big;
            const v4 inc = big ? k.inc_big : k.inc_little;
            const v4 odd_inverse = w.even_inverse * inc;
            const v4 x0 = x[l].re * w.even_inverse;
            const v4 x1 = x[l].im * odd_inverse;
            v4 X0 = round_to_integer(x0);
            v4 X1 = round_to_integer(x1);
            error = maximum(error, maximum(absolute(x0 - X0), absolute(x1 - X1)));
            magnitude = maximum(magnitude, maximum(absolute(X0), absolute(X1)));
            if (k.times3) {
                X0 = X0 * splat(3);
                X1 = X1 * splat(3);
            }
            x[l].re = balance(X0 + cy, big, k, cy);
            x[l].im = balance(X1 + cy, w.odd_big, k, cy);
            if (weigh) x[l] = {x[l].re * (w.odd_weight * inc), x[l].im * w.odd_weight};
        }
        if (weigh) transpose(x[0], x[1], x[2], x[3]);
        carry[c] = cy;
    }
}

// A digit as the int the shared kernels save: its low 32 bits. Digits wider than an
// int, or not a number, come only from a length far too short for p (the round-off
// error stops the run); the clamp keeps their conversion defined.
inline int32_t saved_digit(double d)
{
    const double limit = 0x1p62;
    return int32_t(uint32_t(uint64_t(int64_t(std::fmax(std::fmin(d, limit), -limit)))));
}

// The digits of column group g (as normalize_group leaves them) into the first half of d_digits.
void save_digits_of_group(const square_plan& s, int32_t* digits, int g, const c4* d)
{
    for (int c = 0; c < s.R0 / 4; ++c)
        for (int j = 0; j < 4; ++j) {
            const int64_t m = 4 * int64_t(g) + int64_t(s.M) * (4 * c + j);
            for (int l = 0; l < 4; ++l) {
                digits[2 * (m + l)] = saved_digit(d[4 * c + l].re[j]);
                digits[2 * (m + l) + 1] = saved_digit(d[4 * c + l].im[j]);
            }
        }
}

// Digits of column group g weighted in place, back to points in the engine's
// layout: odd d1·W, even d0·W from the odd weight. For pass 1 of the next step,
// where the weights need only be the ones the carry pass unweights with.
inline void weight_group(const square_plan& s, c4* column, int g, const normalize_constants& k)
{
    for (int c = 0; c < s.R0 / 4; ++c) {
        c4* d = column + 4 * c;
        for (int l = 0; l < 4; ++l) {
            const pair_weights w = weights_at(s, g, l, c);
            const v4 inc = w.even_big ? k.inc_big : k.inc_little;
            d[l] = {d[l].re * (w.odd_weight * inc), d[l].im * w.odd_weight};
        }
        transpose(d[0], d[1], d[2], d[3]);
    }
}

// The same from d_weights for the digits that leave the private form: bit for bit
// what the shared kernels store for them (apply_weights_kernel), so that the
// weighted digits in any buffer are one thing whichever path wrote them. It reads
// half as many bytes of weights as of data, which only a step's own sweep avoids.
inline void weight_group_as_stored(const square_plan& s, c4* column, int g, const normalize_constants& k)
{
    const v4* table = s.stored_weights + size_t(g) * s.R0;
    for (int c = 0; c < s.R0 / 4; ++c) {
        c4* d = column + 4 * c;
        transpose(d[0], d[1], d[2], d[3]);
        for (int j = 0; j < 4; ++j) {
            const v4 w = table[4 * c + j];
            const v4 odd_weight = absolute(w);
            const v4 inc = w < 0 ? k.inc_big : k.inc_little;
            d[j] = {d[j].re * (odd_weight * inc), d[j].im * odd_weight};
        }
    }
}

// Column group g of points into d_data.
void write_group(const square_plan& s, double* data, int g, const c4* column)
{
    for (int m2 = 0; m2 < s.R0; ++m2) {
        double* out = data + 2 * (4 * int64_t(g) + int64_t(s.M) * m2);
        if (s.streaming)
            stream_store_interleaved(out, column[m2]);
        else
            store_interleaved(out, column[m2]);
    }
}

// Pass 3 over one carry range, into `out` or, with out null, fused with pass 1 of the
// next step: every group but the first is normalized, weighted and written to out or
// transformed back into the work rows here; the first keeps its digits until the
// carries into the range are known.
void inverse_columns(square_plan& s, int r, double* out, int32_t* digits, const normalize_constants& k)
{
    const chain_range range = s.ranges[r];
    v4* carry = s.carries.data() + size_t(r) * (s.R0 / 4);
    for (int c = 0; c < s.R0 / 4; ++c) carry[c] = splat(0);
    v4 error = splat(0), magnitude = splat(0);
    column_group columns[strip_groups];
    for (int g0 = range.first_group; g0 < range.end_group; g0 += strip_groups) {
        const int count = std::min(strip_groups, range.end_group - g0);
        inverse_from_work(s, g0, count, g0 + strip_groups < range.end_group, columns);
        for (int i = 0; i < count; ++i) {
            const bool held = g0 + i == range.first_group;
            const bool weigh = !held && !out && !digits;
            normalize_group(s, columns[i], g0 + i, carry, k, weigh, error, magnitude);
            if (held) {
                std::copy(columns[i], columns[i] + s.R0, s.held.data() + size_t(r) * s.R0);
                continue;
            }
            if (digits) save_digits_of_group(s, digits, g0 + i, columns[i]);
            if (out) {
                weight_group_as_stored(s, columns[i], g0 + i, k);
                write_group(s, out, g0 + i, columns[i]);
            } else if (!weigh) {
                weight_group(s, columns[i], g0 + i, k);
            }
        }
        if (!out) forward_into_work(s, columns, g0, g0 == range.first_group ? 1 : 0, count);
    }
    stream_fence();
    double e = 0, mag = 0;
    for (int l = 0; l < 4; ++l) {
        if (error[l] > e) e = error[l];
        if (magnitude[l] > mag) mag = magnitude[l];
    }
    s.errors[r] = e;
    s.magnitudes[r] = mag;
}

// The carries out of the range before r, chain by chain, into r's first group, which
// then goes the rest of the way (into out, or through the next pass 1). Range 0 takes those of the last
// range, one chain up: chain m2 − 1 ends where chain m2 begins, and the top of the
// last chain wraps to digit 0 (2^p ≡ 1).
void settle_range(square_plan& s, int r, double* out, int32_t* digits, const normalize_constants& k)
{
    const int R0 = s.R0;
    const int count = int(s.ranges.size());
    const v4* before = s.carries.data() + size_t(r == 0 ? count - 1 : r - 1) * (R0 / 4);
    column_group column[1];
    std::copy(s.held.data() + size_t(r) * R0, s.held.data() + size_t(r + 1) * R0, column[0]);
    const int g = s.ranges[r].first_group;
    for (int c = 0; c < R0 / 4; ++c) {
        v4 cy;
        if (r > 0) {
            cy = before[c];
        } else {
            for (int j = 0; j < 4; ++j) {
                const int from = (4 * c + j + R0 - 1) % R0;
                cy[j] = before[from / 4][from % 4];
            }
        }
        c4* d = column[0] + 4 * c;
        // The carry shrinks by 2^b a digit; what is left after seven digits (0 or ±1)
        // joins the eighth without another balance.
        for (int l = 0; l < 4; ++l) {
            const pair_weights w = weights_at(s, g, l, c);
            d[l].re = balance(d[l].re + cy, w.even_big, k, cy);
            if (l < 3) d[l].im = balance(d[l].im + cy, w.odd_big, k, cy);
        }
        d[3].im = d[3].im + cy;
    }
    if (digits) save_digits_of_group(s, digits, g, column[0]);
    if (out) {
        weight_group_as_stored(s, column[0], g, k);
        write_group(s, out, g, column[0]);
    } else {
        weight_group(s, column[0], g, k);
        forward_into_work(s, column, g, 0, 1);
    }
    stream_fence();
}

// The inverse of pass 1 on a strip: work → d_data (leaving the private form). The
// inverse pass gives R0 times the weighted digits; unweighted they lie within far
// less than 1/2 of the integer digits the last step stored, so rounding them and
// weighting again stores exactly what that step's digits weigh.
void leave_columns(const square_plan& s, double* data, int strip, const normalize_constants& k)
{
    column_group columns[strip_groups];
    const int g0 = strip * strip_groups;
    inverse_from_work(s, g0, strip_groups, g0 + strip_groups < s.groups, columns);
    const v4 rows = splat(s.M);
    for (int i = 0; i < strip_groups; ++i) {
        const int g = g0 + i;
        for (int c = 0; c < s.R0 / 4; ++c) {
            c4* x = columns[i] + 4 * c;
            transpose(x[0], x[1], x[2], x[3]);
            for (int l = 0; l < 4; ++l) {
                const pair_weights w = weights_at(s, g, l, c);
                const v4 even_inverse = w.even_inverse * rows;
                const v4 odd_inverse = even_inverse * (w.even_big ? k.inc_big : k.inc_little);
                x[l] = {round_to_integer(x[l].re * even_inverse), round_to_integer(x[l].im * odd_inverse)};
            }
        }
        weight_group_as_stored(s, columns[i], g, k);
        write_group(s, data, g, columns[i]);
    }
    stream_fence();
}

}  // namespace

void normalize_columns(square_plan& s, double* out, int32_t* digits, const normalize_constants& k)
{
    const int ranges = int(s.ranges.size());
    for (int r = 0; r < ranges; ++r) s.ended[r].store(0, std::memory_order_relaxed);
    work_pool_run(ranges, [&](int r) {
        inverse_columns(s, r, out, digits, k);
        // The carries out of r are those into r + 1 (out of the last range, into range
        // 0); a range's first group settles once both sweeps it depends on have ended,
        // on the thread that ends the second, so no second round of the pool is needed.
        for (const int waiting : {r, (r + 1) % ranges})
            if (s.ended[waiting].fetch_add(1, std::memory_order_acq_rel) == 1) settle_range(s, waiting, out, digits, k);
    });
}

bool streams_into(const square_plan& s, const void* destination)
{
    return s.n >= (1 << 22) && reinterpret_cast<uintptr_t>(destination) % 32 == 0;
}

void raise_round_off(const square_plan& s, float threshold)
{
    double e = 0, magnitude = 0;
    for (size_t r = 0; r < s.ranges.size(); ++r) {
        if (s.errors[r] > e) e = s.errors[r];
        if (s.magnitudes[r] > magnitude) magnitude = s.magnitudes[r];
    }
    // Beyond 2^51 the rounding above is no longer exact: report the step as failed.
    if (magnitude >= 2251799813685248.0) e = 0.5;
    if (float(e) > threshold) atomic_raise_error(g_transform.d_err, float(e));
}

square_plan& square_plan_for(int n)
{
    const transform_state& t = g_transform;
    if (!g_plan || g_plan->n != n || g_plan->p != t.p) {
        free_plan(g_plan);
        g_plan = make_plan(n, t.p, t.d_weights);
    }
    // The ranges follow the thread count in force, set after the plan was made too
    // (the thread measurement times every count on one plan), so that each count
    // runs as on a plan of its own. They hold nothing between steps.
    if (g_plan->range_threads != work_pool_threads()) lay_out_ranges(g_plan, work_pool_threads());
    return *g_plan;
}

bool cpu_square_covers(int n)
{
    return n % 2 == 0 && column_count(n / 2) > 0;
}

size_t cpu_square_buffer_bytes(int n)
{
    if (!cpu_square_covers(n)) return 0;
    // The work rows (a padding group per row), the carry pass's weight tables and the
    // weights of the digits that leave.
    const size_t R0 = size_t(column_count(n / 2));
    const size_t M = size_t(n / 2) / R0;
    return 8 * size_t(n) + sizeof(c4) * R0 + sizeof(column_weights) * M + sizeof(chain_weights) * R0 / 4 +
           4 * size_t(n);
}

bool cpu_square_step(int n, float threshold, bool times3, bool save_digits)
{
    if (!cpu_square_covers(n)) return false;
    transform_state& t = g_transform;
    square_plan& s = square_plan_for(n);
    s.streaming = streams_into(s, t.d_data);
    int32_t* digits = save_digits ? t.d_digits : nullptr;
    const normalize_constants k = normalize_constants_for(s, times3);

    if (!s.holds_residue) work_pool_run(s.groups / strip_groups, [&](int strip) { forward_columns(s, t.d_data, strip); });
    work_pool_run(s.R0 / 2 + 1, [&](int u) { square_rows(s, u); });
    normalize_columns(s, nullptr, digits, k);
    s.holds_residue = true;
    raise_round_off(s, threshold);
    return true;
}

void cpu_square_leave()
{
    if (!g_plan || !g_plan->holds_residue) return;
    square_plan& s = *g_plan;
    double* data = g_transform.d_data;
    s.streaming = streams_into(s, data);
    const normalize_constants k = normalize_constants_for(s, false);
    work_pool_run(s.groups / strip_groups, [&](int strip) { leave_columns(s, data, strip, k); });
    s.holds_residue = false;
}

void cpu_square_drop()
{
    if (g_plan) g_plan->holds_residue = false;
}

void cpu_square_release()
{
    free_plan(g_plan);
    g_plan = nullptr;
}
