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
// The workspace and the kept transform hold a group of bins' sequences at one place
// of a lane layout: the GPU keeps bins side by side (one lane, the batch of a strided
// transform), the CPU four bins in the lanes of a four-point group ([4 re][4 im]),
// the layout of its in-cache transforms.
#pragma once

#include "engine/kernels/sum_kernels.h"

// Doubles from one group of bins' sequence to the next group's and from one index of
// the sequence to the next.
struct lane_layout {
    long group_stride;
    long index_stride;
};

// The bodies work on a group of Lanes::count consecutive bins at once (`bin` the first,
// a multiple of the count; `local` the same in the chunk), with the values of the group
// as Lanes::value and its operations as static members: one bin a GPU thread
// (one_lane), four in the vectors of the CPU. A group's values lie at
// [count re][count im] of a lane layout.
struct one_lane {
    static constexpr int count = 1;
    using value = complex_value;
    TORVEL_HD static value zero() { return {0, 0}; }
    // The bins of a transform (interleaved re, im).
    TORVEL_HD static value point(const double* buffer, int bin) { return {buffer[2 * bin], buffer[2 * bin + 1]}; }
    TORVEL_HD static void store_point(double* buffer, int bin, const value& v)
    {
        buffer[2 * bin] = v.re;
        buffer[2 * bin + 1] = v.im;
    }
    TORVEL_HD static value load(const double* base, long offset) { return {base[offset], base[offset + 1]}; }
    TORVEL_HD static void store(double* base, long offset, const value& v)
    {
        base[offset] = v.re;
        base[offset + 1] = v.im;
    }
    TORVEL_HD static value product(const value& a, const value& b) { return complex_product(a, b); }
    TORVEL_HD static value scaled(const value& a, double s) { return ::scaled(a, s); }
};

template <class Lanes>
TORVEL_HD long lane_offset(const lane_layout& at, int bin, int index)
{
    return (bin / Lanes::count) * at.group_stride + index * at.index_stride;
}

// u is even over the residue index (u_−t = u_t), so its transform is too and only the
// frequencies 0 … L/2 are kept, each in a slot. slot_of[s] names the slot of the
// transform's storage position s: slot e where s is the first position of its slot
// (e ≥ 0), ~e at the other (correlation_kept_slots).
TORVEL_HD int kept_slot(int entry)
{
    return entry < 0 ? ~entry : entry;
}

// Workspace index j of the group ← u_|t| for t ≡ j (mod L), |t| ≤ d, else 0: the even
// sequence g whose transform is kept. L ≥ 2d + 1, so every j has one such t at most.
template <class Lanes>
TORVEL_HD void correlation_gather_even_kernel(int local, int j, double* work, const lane_layout& at,
                                              const double* const* u, int d, int L, int bin)
{
    const int t = j < L - j ? j : L - j;
    Lanes::store(work, lane_offset<Lanes>(at, local, j), t <= d ? Lanes::point(u[t], bin) : Lanes::zero());
}

// kept ← scale · the transformed g at storage position s, once a slot.
template <class Lanes>
TORVEL_HD void correlation_keep_kernel(int local, int s, const double* work, const lane_layout& at, double* kept,
                                       const lane_layout& kept_at, const int* slot_of, int bin, double scale)
{
    const int slot = slot_of[s];
    if (slot < 0) return;
    Lanes::store(kept, lane_offset<Lanes>(kept_at, bin, slot),
                 Lanes::scaled(Lanes::load(work, lane_offset<Lanes>(at, local, s)), scale));
}

// Workspace index j ← the window's value j at the group (0 past its `count` values).
template <class Lanes>
TORVEL_HD void correlation_gather_kernel(int local, int j, double* work, const lane_layout& at,
                                         const double* const* window, int count, int bin)
{
    Lanes::store(work, lane_offset<Lanes>(at, local, j), j < count ? Lanes::point(window[j], bin) : Lanes::zero());
}

// The transformed window at storage position s times the kept transform of u there.
template <class Lanes>
TORVEL_HD void correlation_pointwise_kernel(int local, int s, double* work, const lane_layout& at,
                                            const double* kept, const lane_layout& kept_at, const int* slot_of, int bin)
{
    const long o = lane_offset<Lanes>(at, local, s);
    const long g = lane_offset<Lanes>(kept_at, bin, kept_slot(slot_of[s]));
    Lanes::store(work, o, Lanes::product(Lanes::load(work, o), Lanes::load(kept, g)));
}

// Output k at the group ← the back-transformed workspace at d + k, and at the self-paired
// bins 0 and N/2 (each the first of its group: n/4 is a multiple of the count) the sums
// taken directly (4 doubles an output, in the order of accumulate_product_kernel at
// length 4).
template <class Lanes>
TORVEL_HD void correlation_scatter_kernel(int local, int k, const double* work, const lane_layout& at,
                                          double* const* outs, const double* self_sums, int d, int bin, int n)
{
    double* const out = outs[k];
    const double* const sums = self_sums + 4 * k;
    Lanes::store_point(out, bin, Lanes::load(work, lane_offset<Lanes>(at, local, d + k)));
    if (bin == 0) {
        out[0] = sums[0];
        out[1] = sums[1];
    }
    if (4 * bin == n) {
        out[n / 2] = sums[2];
        out[n / 2 + 1] = sums[3];
    }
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
