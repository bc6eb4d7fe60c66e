// The pieces of a correlation over the residue index on pre-multiplied transforms
// (engine/correlation.h), written once for both backends. Every complex point of a
// pre-multiplied transform but the self-paired ones (doubles 0, 1, n/2, n/2 + 1)
// holds the real sequence's spectrum, so a product of residues is a pointwise product
// there and each such point, a bin, carries its own correlation of complex numbers:
// the window's 2d + m values of a bin are gathered into a workspace sequence of L
// points (zeros past the window), transformed over the residue index, multiplied by
// the kept transform of u, transformed back, and the m values c_k, at d + k, are
// scattered into the outputs. The self-paired points are summed directly with their
// own product formula (accumulate_product_kernel at j = 0) before any output is written.
//
// The workspace and the kept transform hold a bin's sequence at one place of a
// lane layout: the GPU keeps bins side by side (one lane, the batch of a strided
// transform), the CPU four bins in the lanes of a four-point group ([4 re][4 im]),
// the layout of its in-cache transforms.
#pragma once

#include "engine/kernels/sum_kernels.h"

// Doubles from one bin's sequence to the next group of `lanes` bins and from one index
// of the sequence to the next; the imaginary part lies `lanes` doubles after the real one.
template <int lanes>
struct lane_layout {
    long group_stride;
    long index_stride;
};

template <int lanes>
TORVEL_HD long lane_offset(const lane_layout<lanes>& at, int bin, int index)
{
    return (bin / lanes) * at.group_stride + index * at.index_stride + bin % lanes;
}

template <int lanes>
TORVEL_HD complex_value load_lanes(const double* base, long offset)
{
    return {base[offset], base[offset + lanes]};
}

template <int lanes>
TORVEL_HD void store_lanes(double* base, long offset, const complex_value& v)
{
    base[offset] = v.re;
    base[offset + lanes] = v.im;
}

TORVEL_HD complex_value point_of(const double* buffer, int bin)
{
    return {buffer[2 * bin], buffer[2 * bin + 1]};
}

// The kept transform of u at frequency f: u is even over the residue index (u_−t = u_t),
// so its transform is too and only frequencies 0 … L/2 are kept.
TORVEL_HD int kept_frequency(int f, int L)
{
    return f < L - f ? f : L - f;
}

// Workspace index j of bin `bin` (local: its place in the chunk) ← u_|t| for t ≡ j
// (mod L), |t| ≤ d, else 0: the even sequence g whose transform is kept. L ≥ 2d + 1,
// so every j has one such t at most.
template <int lanes>
TORVEL_HD void correlation_gather_even_kernel(int local, int j, double* work, const lane_layout<lanes>& at,
                                              const double* const* u, int d, int L, int bin)
{
    const int t = j < L - j ? j : L - j;
    const complex_value v = t <= d ? point_of(u[t], bin) : complex_value{0, 0};
    store_lanes<lanes>(work, lane_offset(at, local, j), v);
}

// kept ← scale · the transformed g at storage position s, for the frequencies kept.
template <int lanes>
TORVEL_HD void correlation_keep_kernel(int local, int s, const double* work, const lane_layout<lanes>& at,
                                       double* kept, const lane_layout<lanes>& kept_at, const int* frequency_of,
                                       int L, int bin, double scale)
{
    const int f = frequency_of[s];
    if (2 * f > L) return;
    store_lanes<lanes>(kept, lane_offset(kept_at, bin, f),
                       scaled(load_lanes<lanes>(work, lane_offset(at, local, s)), scale));
}

// Workspace index j ← the window's value j at the bin (0 past its `count` values).
template <int lanes>
TORVEL_HD void correlation_gather_kernel(int local, int j, double* work, const lane_layout<lanes>& at,
                                         const double* const* window, int count, int bin)
{
    const complex_value v = j < count ? point_of(window[j], bin) : complex_value{0, 0};
    store_lanes<lanes>(work, lane_offset(at, local, j), v);
}

// The transformed window at storage position s times the kept transform of u there.
template <int lanes>
TORVEL_HD void correlation_pointwise_kernel(int local, int s, double* work, const lane_layout<lanes>& at,
                                            const double* kept, const lane_layout<lanes>& kept_at,
                                            const int* frequency_of, int L, int bin)
{
    const long o = lane_offset(at, local, s);
    const complex_value g = load_lanes<lanes>(kept, lane_offset(kept_at, bin, kept_frequency(frequency_of[s], L)));
    store_lanes<lanes>(work, o, complex_product(load_lanes<lanes>(work, o), g));
}

// Output k at the bin ← the back-transformed workspace at d + k, or at the self-paired
// bins 0 and N/2 the sums taken directly (4 doubles an output, in the order of
// accumulate_product_kernel at length 4).
template <int lanes>
TORVEL_HD void correlation_scatter_kernel(int local, int k, const double* work, const lane_layout<lanes>& at,
                                          double* const* outs, const double* self_sums, int d, int bin, int n)
{
    double* const out = outs[k];
    const double* const sums = self_sums + 4 * k;
    if (bin == 0) {
        out[0] = sums[0];
        out[1] = sums[1];
        return;
    }
    if (4 * bin == n) {
        out[n / 2] = sums[2];
        out[n / 2 + 1] = sums[3];
        return;
    }
    const complex_value v = load_lanes<lanes>(work, lane_offset(at, local, d + k));
    out[2 * bin] = v.re;
    out[2 * bin + 1] = v.im;
}

// Doubles 0, 1, n/2, n/2 + 1 of a buffer: its self-paired points, in the order
// accumulate_product_kernel reads them at length 4.
TORVEL_HD void self_paired_of(const double* buffer, double* four, int n)
{
    four[0] = buffer[0];
    four[1] = buffer[1];
    four[2] = buffer[n / 2];
    four[3] = buffer[n / 2 + 1];
}

// self_sums[4k …] ← Σ_t u_|t| w_(k+d+t) at the self-paired points, summed directly; u_self
// holds the self-paired points of u_0 … u_d.
TORVEL_HD void correlation_self_paired_kernel(int k, double* self_sums, const double* u_self,
                                              const double* const* window, int d, int n)
{
    double sum[4] = {0, 0, 0, 0};
    double w[4], wm[4];
    self_paired_of(window[k + d], w, n);
    accumulate_product_kernel(0, sum, u_self, w, nullptr, 1.0, 4);
    for (int t = 1; t <= d; ++t) {
        self_paired_of(window[k + d + t], w, n);
        self_paired_of(window[k + d - t], wm, n);
        accumulate_product_kernel(0, sum, u_self + 4 * t, w, wm, 1.0, 4);
    }
    for (int i = 0; i < 4; ++i) self_sums[4 * k + i] = sum[i];
}
