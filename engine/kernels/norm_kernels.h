// Carry normalization after the second transform, in two kernels.
//
// norm1 block B has T threads; thread t owns digits i0 = 2g, i1 = 2g + 1 with
// g = B·T + t. It removes the weights, rounds, measures the distance to the
// nearest integer and splits each value into its digit and the carry above it.
// The carries inside the block move one thread up through T + 1 shared slots in
// three phases with a barrier between them; the first two digits of the block,
// which still lack the carry from the block below, go to `pairs`, and the carry
// out of the block to `carries` (the top block's wraps to entry 0: 2^p ≡ 1).
// norm2 adds each block's incoming carry to those two digits and weights them.
//
// C is the carry arithmetic: int32_t for norm1a/norm2a (wrapping), int64_t for
// norm1b/norm2b, whose values are three times larger.
#pragma once

#include "engine/kernels/kernel_support.h"

// Two's-complement wrap of a sum or product computed in 64 bits.
template <class C>
TORVEL_HD C wrap(int64_t v)
{
    return static_cast<C>(static_cast<uint64_t>(v));
}

// Balances v to [−2^(b−1), 2^(b−1)): returns the carry c, *digit = v − c·2^b.
template <class C>
TORVEL_HD C balance(C v, int b, C* digit)
{
    const C c = wrap<C>(int64_t(v) + (int64_t(1) << (b - 1))) >> b;
    *digit = wrap<C>(int64_t(v) - int64_t(c) * (int64_t(1) << b));
    return c;
}

template <class C>
struct norm1_args {
    double* data;
    C* pairs;
    int32_t* digits;
    const double* weights;
    C* carries;
    float* err;
    float threshold;
    weight_constants wc;
};

// What a thread keeps from one phase to the next (registers on the GPU).
template <class C>
struct norm1_registers {
    int64_t x0, x1;  // rounded values of the even and odd digit
    C u0;            // even digit, low part plus the carry of thread t − 1
    C d1;            // balanced odd digit
    double w1;       // |weights[i1]| = W(i1)
    int b0, b1;      // digit widths
    int s;           // 0 when digit i0 is big, 1 when little
};

// Phase 1: unweight, round, error, optional factor 3; slot[t + 1] gets the part of
// the odd digit above its width.
template <class C, bool times3, bool measure>
TORVEL_HD void norm1_round_phase(int block, int t, int T, const norm1_args<C>& a, norm1_registers<C>& r, C* slot)
{
    const int i0 = 2 * (block * T + t);
    const double w0 = a.weights[i0];
    const double w1 = a.weights[i0 + 1];
    r.b0 = a.wc.q + (w0 < 0 ? 1 : 0);
    r.b1 = a.wc.q + (w1 < 0 ? 1 : 0);
    r.s = w0 < 0 ? 0 : 1;
    r.w1 = absolute(w1);
    // |w0| is V(i0); V(i1) = V(i0)·|ttp_inc[s]|, and the negative ttp_inc also
    // undoes the sign the transform pair leaves on odd positions.
    const double a0 = absolute(w0);
    const double a1 = a0 * a.wc.ttp_inc[r.s];
    const double x0 = a.data[i0] * a0;
    const double x1 = a.data[i0 + 1] * a1;
    r.x0 = round_to_int64(x0);
    r.x1 = round_to_int64(x1);
    if (measure) {
        const float e0 = static_cast<float>(absolute(x0 - static_cast<double>(r.x0)));
        const float e1 = static_cast<float>(absolute(x1 - static_cast<double>(r.x1)));
        const float e = e0 > e1 ? e0 : e1;
        if (e > a.threshold) atomic_raise_error(a.err, e);
    }
    if (times3) {
        r.x0 *= 3;
        r.x1 *= 3;
    }
    slot[t + 1] = wrap<C>(r.x1 >> r.b1);
}

// Phase 2: the even digit takes the high part of thread t − 1's odd digit; the odd
// digit takes the high part of the even one and is balanced; slot[t] gets its carry.
template <class C>
TORVEL_HD void norm1_carry_phase(int t, norm1_registers<C>& r, C* slot)
{
    const C low0 = wrap<C>(r.x0 & ((int64_t(1) << r.b0) - 1));
    r.u0 = t > 0 ? wrap<C>(int64_t(low0) + slot[t]) : low0;
    const C low1 = wrap<C>(r.x1 & ((int64_t(1) << r.b1) - 1));
    const C s1 = wrap<C>(int64_t(low1) + wrap<C>(r.x0 >> r.b0));
    slot[t] = balance<C>(s1, r.b1, &r.d1);
}

// Phase 3: carry out of the block, final digits, weights back on.
template <class C, bool save>
TORVEL_HD void norm1_write_phase(int block, int blocks, int t, int T, const norm1_args<C>& a, norm1_registers<C>& r,
                                 const C* slot)
{
    if (t == T - 1) a.carries[block + 1 == blocks ? 0 : block + 1] = wrap<C>(int64_t(slot[t]) + slot[t + 1]);
    C d0;
    const C c3 = balance<C>(r.u0, r.b0, &d0);
    const C d1 = wrap<C>(int64_t(r.d1) + c3);
    const int i0 = 2 * (block * T + t);
    if (t == 0) {
        a.pairs[2 * block] = d0;
        a.pairs[2 * block + 1] = d1;
        return;
    }
    d0 = wrap<C>(int64_t(d0) + slot[t - 1]);
    a.data[i0 + 1] = static_cast<double>(d1) * r.w1;
    a.data[i0] = -(static_cast<double>(d0) * (r.w1 * a.wc.ttp_inc[r.s]));
    if (save) {
        a.digits[i0] = static_cast<int32_t>(d0);
        a.digits[i0 + 1] = static_cast<int32_t>(d1);
    }
}

// norm2, thread j: the first two digits of norm1 block j receive the carry from
// block j − 1 (block 0 from the top block).
template <class C, bool save>
TORVEL_HD void norm2_kernel(int j, double* data, int32_t* digits, int n, int T, const C* pairs, const C* carries,
                            const double* block_weights, const weight_constants& wc)
{
    const int i = 2 * T * j;
    if (i >= n) return;
    const C v = wrap<C>(int64_t(carries[j]) + pairs[2 * j]);
    const double bw = block_weights[j];
    const int b = wc.q + (bw < 0 ? 1 : 0);
    const double a = absolute(bw);
    C d;
    const C c = balance<C>(v, b, &d);
    const C d1 = wrap<C>(int64_t(c) + pairs[2 * j + 1]);
    data[i + 1] = a * static_cast<double>(d1);
    data[i] = -((wc.ttp_inc[bw < 0 ? 0 : 1] * a) * static_cast<double>(d));
    if (save) {
        digits[i] = static_cast<int32_t>(d);
        digits[i + 1] = static_cast<int32_t>(d1);
    }
}
