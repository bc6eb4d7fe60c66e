// Correlations over the residue index (correlation.h) on the CPU backend. On the
// shared path the pre-multiplied transforms run the steps both backends share
// (correlation_shared.h). On the CPU squaring's path every residue's transform is cut
// into units of 8 complex values at the same places of every residue; a unit's values
// form two four-lane sequences over the residue index in which a product of residues
// is a pointwise product, so each lane correlates on its own: the window's 2d + m
// values of the unit gathered, a transform over the residue index (group_fft, four
// lanes at once), a product with the kept transform of u, the inverse, and the m
// values back in place.
//
// There a spectrum is packed (spectral_products.h): bins k and
// N − k hold z = Z_k and zm = conj Z_(N−k), and with S = z + zm, H = z − zm (T, G of
// the other factor) the product has
//   S' = (S·T − ω·H·G)/2,  H' = (S·G + H·T)/2,   y = (S' + H')/2,  ym = (S' − H')/2,
// a product in C[h]/(h² + ω) with h ↦ H/S. With σ² = −ω (σ = i·exp(−πi·k/N)) it
// splits into two pointwise ones: P = S + σH and Q = S − σH multiply as numbers, and
// from the sums of P·P' and Q·Q'
//   y = (ΣPP' + ΣQQ' + conj σ·(ΣPP' − ΣQQ'))/8,  ym = (ΣPP' + ΣQQ' − conj σ·(ΣPP' − ΣQQ'))/8,
// with |σ| = 1; the 1/8 goes into the kept transform of u.
//
// The window's sequence x_j = w_j, padded with zeros to L, and g_i = u_i for
// |i| ≤ d (mod L) give the cyclic convolution (g ⊛ x)_(k+d) = Σ_t u_t x_(k+d+t) = c_k
// for k < m without wrap-around, since k + d ± d stays inside the window. g is even,
// so its transform is too (ĝ_f = ĝ_(L−f)) and only L/2 + 1 values a lane are kept.
#include "engine/correlation.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cpu_square/cpu_square.h"
#include "engine/cpu_square/fft_stages.h"
#include "engine/cpu_square/roots.h"
#include "engine/cpu_square/square_passes.h"
#include "engine/device/work_pool.h"
#include "engine/correlation_shared.h"
#include "engine/engine.h"

// One unit's place: row pair u (rows u and R0 − u) and group t of row u (row 0: the
// quad of k1 = 4t … 4t + 3).
struct unit_place {
    int u;
    int t;
};

struct correlation_bins {
    shared_correlation* shared;  // the pre-multiplied transforms' steps, else the CPU squaring's spectra
    group_fft index_fft;         // length L, independent lanes
    std::vector<int> kept_of;    // storage position of frequency f → min(f, L − f)
    std::vector<unit_place> units;
    std::vector<c4> sigma;  // σ of each unit's four lanes
    // Per unit, two sequences of L/2 + 1 groups: ĝ/(8L).
    std::vector<c4> kernel;
};

namespace {

bool on_spectral_path()
{
    return g_use_cpu_square && cpu_square_covers(g_transform.n);
}

inline c4 load_group(const double* p)
{
    const v4u* q = reinterpret_cast<const v4u*>(p);
    return {q[0], q[1]};
}

inline void store_group(double* p, c4 a)
{
    v4u* q = reinterpret_cast<v4u*>(p);
    q[0] = a.re;
    q[1] = a.im;
}

// Element j of row 0 (four-point groups): its real part, the imaginary one 4 doubles on.
inline size_t row_zero_offset(int j) { return 8 * size_t(j / 4) + j % 4; }

// k1 of lane l of row 0's quad t: up to M/2, the last quad repeating M/2.
inline int row_zero_k1(const square_plan& s, int t, int l) { return std::min(4 * t + l, s.M / 2); }

// The CPU squaring's spectra: gather as (P, Q), scatter from the sums of P·P' and Q·Q'.
struct spectral_layout {
    const square_plan& s;
    const correlation_bins& b;

    void gather(int unit, const double* buffer, c4& P, c4& Q) const
    {
        const unit_place at = b.units[size_t(unit)];
        c4 z, zm;
        if (at.u == 0) {
            for (int l = 0; l < 4; ++l) {
                const int k1 = row_zero_k1(s, at.t, l);
                const double* x = buffer + row_zero_offset(s.row.position_of[k1]);
                const double* xm = buffer + row_zero_offset(s.row.position_of[(s.M - k1) % s.M]);
                z.re[l] = x[0];
                z.im[l] = x[4];
                zm.re[l] = xm[0];
                zm.im[l] = -xm[4];
            }
        } else {
            const int G = s.groups, v = s.R0 - at.u;
            z = load_group(buffer + 8 * (size_t(at.u) * G + at.t));
            zm = conj(reverse(load_group(buffer + 8 * (size_t(v) * G + G - 1 - at.t))));
        }
        const c4 S = z + zm;
        const c4 sH = b.sigma[size_t(unit)] * (z - zm);
        P = S + sH;
        Q = S - sH;
    }

    void scatter(int unit, double* buffer, c4 P, c4 Q) const
    {
        const unit_place at = b.units[size_t(unit)];
        const c4 A = P + Q;
        const c4 B = mul_conj(P - Q, b.sigma[size_t(unit)]);
        const c4 y = A + B, ym = A - B;
        if (at.u == 0) {
            for (int l = 0; l < 4; ++l) {
                const int k1 = row_zero_k1(s, at.t, l);
                const int j = s.row.position_of[k1], jm = s.row.position_of[(s.M - k1) % s.M];
                double* x = buffer + row_zero_offset(j);
                x[0] = y.re[l];
                x[4] = y.im[l];
                if (jm == j) continue;
                double* xm = buffer + row_zero_offset(jm);
                xm[0] = ym.re[l];
                xm[4] = -ym.im[l];
            }
            return;
        }
        const int G = s.groups, v = s.R0 - at.u;
        store_group(buffer + 8 * (size_t(at.u) * G + at.t), y);
        store_group(buffer + 8 * (size_t(v) * G + G - 1 - at.t), reverse(conj(ym)));
    }
};

// Units a job of the pool takes at once.
constexpr int units_per_job = 32;

std::vector<c4>& scratch_of_thread(int L)
{
    thread_local std::vector<c4> scratch;
    if (scratch.size() < size_t(2 * L)) scratch.resize(size_t(2 * L));
    return scratch;
}

template <class Body>
void for_each_unit(const correlation_bins& b, Body body)
{
    const int units = int(b.units.size());
    work_pool_run((units + units_per_job - 1) / units_per_job, [&](int job) {
        const int end = std::min(units, (job + 1) * units_per_job);
        for (int unit = job * units_per_job; unit < end; ++unit) body(unit);
    });
}

template <class Layout>
void build_kernel(const Layout& layout, correlation_bins& b, const double* const* u, int d, double scale_by)
{
    const int L = b.index_fft.length, kept = L / 2 + 1;
    b.kernel.assign(b.units.size() * size_t(2 * kept), c4{});
    const v4 factor = splat(scale_by);
    for_each_unit(b, [&](int unit) {
        c4* const g = scratch_of_thread(L).data();
        std::memset(static_cast<void*>(g), 0, sizeof(c4) * size_t(2 * L));
        for (int t = 0; t <= d; ++t) {
            layout.gather(unit, u[t], g[t], g[L + t]);
            g[(L - t) % L] = g[t];
            g[L + (L - t) % L] = g[L + t];
        }
        for (int i = 0; i < 2; ++i) {
            fft_forward(b.index_fft, g + size_t(i) * L);
            c4* const out = b.kernel.data() + (size_t(unit) * 2 + i) * kept;
            for (int s = 0; s < L; ++s) out[b.kept_of[size_t(s)]] = scale(g[size_t(i) * L + s], factor);
        }
    });
}

template <class Layout>
void correlate_units(const Layout& layout, const correlation_kernel& k, double* const* window, double* const* outs)
{
    const correlation_bins& b = *k.bins;
    const int L = k.length, kept = L / 2 + 1, W = 2 * k.half + k.values;
    for_each_unit(b, [&](int unit) {
        c4* const x = scratch_of_thread(L).data();
        c4* const y = x + L;
        for (int j = 0; j < W; ++j) layout.gather(unit, window[j], x[j], y[j]);
        for (int j = W; j < L; ++j) x[j] = y[j] = c4{};
        fft_forward(b.index_fft, x);
        fft_forward(b.index_fft, y);
        const c4* const gx = b.kernel.data() + size_t(unit) * 2 * kept;
        const c4* const gy = gx + kept;
        for (int s = 0; s < L; ++s) {
            const int f = b.kept_of[size_t(s)];
            x[s] = x[s] * gx[f];
            y[s] = y[s] * gy[f];
        }
        fft_inverse(b.index_fft, x);
        fft_inverse(b.index_fft, y);
        for (int i = 0; i < k.values; ++i) layout.scatter(unit, outs[i], x[k.half + i], y[k.half + i]);
    });
}

// The sums' spectra, rows side by side in each output, back to weighted digits: the
// rows' inverse transforms, then pass 3 in place with the output as its work rows
// (a column group is read whole before it is written).
void finish_spectral(square_plan& s, double* const* outs, int count, float threshold)
{
    const int G = s.groups;
    work_pool_run(count * s.R0, [&](int i) {
        fft_inverse(s.row, reinterpret_cast<c4*>(outs[i / s.R0]) + size_t(i % s.R0) * G);
    });
    c4* const work = s.work;
    const int stride = s.row_stride;
    s.row_stride = G;
    for (int k = 0; k < count; ++k) {
        s.work = reinterpret_cast<c4*>(outs[k]);
        s.streaming = streams_into(s, outs[k]);
        normalize_columns(s, outs[k], nullptr, normalize_constants_for(s, false));
        raise_round_off(s, threshold);
    }
    s.work = work;
    s.row_stride = stride;
}

// σ = i·exp(−πi·e/N) for the four frequencies e of a unit.
c4 sigma_of(const int64_t e[4], int64_t N)
{
    c4 r;
    for (int l = 0; l < 4; ++l) {
        const complex_double z = unit_root(e[l], 2 * N);
        r.re[l] = -z.im;
        r.im[l] = z.re;
    }
    return r;
}

void place_spectral_units(const square_plan& s, correlation_bins& b)
{
    const int G = s.groups, R0 = s.R0;
    const int64_t N = int64_t(R0) * s.M;
    for (int t = 0; 4 * t <= s.M / 2; ++t) b.units.push_back({0, t});
    for (int u = 1; 2 * u <= R0; ++u)
        for (int t = 0; t < (2 * u == R0 ? G / 2 : G); ++t) b.units.push_back({u, t});
    for (const unit_place& at : b.units) {
        int64_t e[4];
        for (int l = 0; l < 4; ++l)
            e[l] = at.u == 0 ? int64_t(R0) * row_zero_k1(s, at.t, l)
                             : at.u + int64_t(R0) * s.row_frequency[size_t(4 * at.t + l)];
        b.sigma.push_back(sigma_of(e, N));
    }
}

}  // namespace

bool engine_correlates()
{
    return true;
}

bool engine_correlation_start(correlation_kernel& k, const double* const* u, int d, int m)
{
    const int L = correlation_length(d, m);
    k = {d, m, L, new correlation_bins{}};
    correlation_bins& b = *k.bins;
    if (!on_spectral_path()) {
        b.shared = shared_correlation_start(u, d, m, L);
        return true;
    }
    b.index_fft = make_group_fft(L, false);
    b.kept_of.resize(size_t(L));
    for (int f = 0; f < L; ++f) b.kept_of[size_t(b.index_fft.position_of[size_t(f)])] = std::min(f, L - f);
    cpu_square_leave();
    square_plan& s = square_plan_for(g_transform.n);
    place_spectral_units(s, b);
    build_kernel(spectral_layout{s, b}, b, u, d, 1.0 / (8.0 * L));
    return true;
}

void engine_correlate(const correlation_kernel& k, double* const* window, double* const* outs, float threshold)
{
    const correlation_bins& b = *k.bins;
    if (b.shared) {
        shared_correlate(b.shared, k, window, outs, threshold);
        return;
    }
    cpu_square_leave();
    square_plan& s = square_plan_for(g_transform.n);
    correlate_units(spectral_layout{s, b}, k, window, outs);
    finish_spectral(s, outs, k.values, threshold);
}

void engine_correlation_release(correlation_kernel& k)
{
    if (k.bins) shared_correlation_release(k.bins->shared);
    delete k.bins;
    k = {};
}
