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
    *digit = wrap<C>(int64_t(v) - int64_t(uint64_t(int64_t(c)) << b));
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

// Widths and weight factors of the digit pair i0, i0 + 1, from its two weight entries.
struct norm1_pair {
    double v0, v1;  // unweighting factors V(i0) and −V(i1)
    double w1;      // W(i1)
    int b0, b1;     // digit widths
    int s;          // 0 when digit i0 is big, 1 when little
};

// What a thread keeps from one phase to the next (registers on the GPU).
template <class C>
struct norm1_registers {
    int64_t x0, x1;  // rounded values of the even and odd digit
    C u0;            // even digit, low part plus the carry of thread t − 1
    C d1;            // balanced odd digit
    norm1_pair p;
};

TORVEL_HD norm1_pair norm1_pair_at(const double* weights, int i0, const weight_constants& wc)
{
    const double w0 = weights[i0];
    const double w1 = weights[i0 + 1];
    norm1_pair p;
    p.b0 = wc.q + (w0 < 0 ? 1 : 0);
    p.b1 = wc.q + (w1 < 0 ? 1 : 0);
    p.s = w0 < 0 ? 0 : 1;
    p.w1 = absolute(w1);
    // |w0| is V(i0); V(i1) = V(i0)·|ttp_inc[s]|, and the negative ttp_inc also
    // undoes the sign the transform pair leaves on odd positions.
    p.v0 = absolute(w0);
    p.v1 = p.v0 * (w0 < 0 ? wc.ttp_inc[0] : wc.ttp_inc[1]);
    return p;
}

// The round-off error of a pair: the larger distance of a value x from its
// rounded value r, as a float.
TORVEL_HD float norm1_error(double x0, double r0, double x1, double r1)
{
    const float e0 = static_cast<float>(absolute(x0 - r0));
    const float e1 = static_cast<float>(absolute(x1 - r1));
    return e0 > e1 ? e0 : e1;
}

// After rounding: the optional factor 3, then the part of the odd digit above its
// width, which belongs to the next thread's even digit.
template <class C, bool times3>
TORVEL_HD C norm1_high_part(int64_t& x0, int64_t& x1, int b1)
{
    if (times3) {
        x0 *= 3;
        x1 *= 3;
    }
    return wrap<C>(x1 >> b1);
}

// The even digit takes the high part of the odd digit below it (carry_in); the odd
// digit takes the high part of the even one and is balanced. Returns its carry.
template <class C>
TORVEL_HD C norm1_pair_carry(int64_t x0, int64_t x1, int b0, int b1, C carry_in, C& u0, C& d1)
{
    const C low0 = wrap<C>(x0 & ((int64_t(1) << b0) - 1));
    u0 = wrap<C>(int64_t(low0) + carry_in);
    const C low1 = wrap<C>(x1 & ((int64_t(1) << b1) - 1));
    const C s1 = wrap<C>(int64_t(low1) + wrap<C>(x0 >> b0));
    return balance<C>(s1, b1, &d1);
}

// The block's outgoing carry: the last thread's own carry plus the high part of
// its odd digit.
template <class C>
TORVEL_HD void norm1_block_carry(int block, int blocks, int T, const norm1_args<C>& a, const C* slot)
{
    a.carries[block + 1 == blocks ? 0 : block + 1] = wrap<C>(int64_t(slot[T - 1]) + slot[T]);
}

// Balances the even digit; its carry goes to the odd one.
template <class C>
TORVEL_HD void norm1_balance_even(C u0, int b0, C& d0, C& d1)
{
    const C c3 = balance<C>(u0, b0, &d0);
    d1 = wrap<C>(int64_t(d1) + c3);
}

// Final digits d0 (with the carry of the thread below added) and d1, weights back on.
template <class C, bool save>
TORVEL_HD void norm1_store(const norm1_args<C>& a, int i0, C d0, C d1, const norm1_pair& p)
{
    a.data[i0 + 1] = to_double(d1) * p.w1;
    a.data[i0] = -(to_double(d0) * (p.w1 * (p.s == 0 ? a.wc.ttp_inc[0] : a.wc.ttp_inc[1])));
    if (save) {
        a.digits[i0] = static_cast<int32_t>(d0);
        a.digits[i0 + 1] = static_cast<int32_t>(d1);
    }
}

// Phase 1: unweight, round, error, optional factor 3; slot[t + 1] gets the part of
// the odd digit above its width.
template <class C, bool times3, bool measure>
TORVEL_HD void norm1_round_phase(int block, int t, int T, const norm1_args<C>& a, norm1_registers<C>& r, C* slot)
{
    const int i0 = 2 * (block * T + t);
    r.p = norm1_pair_at(a.weights, i0, a.wc);
    const double x0 = a.data[i0] * r.p.v0;
    const double x1 = a.data[i0 + 1] * r.p.v1;
    r.x0 = round_to_int64(x0);
    r.x1 = round_to_int64(x1);
    if (measure) {
        const float e = norm1_error(x0, static_cast<double>(r.x0), x1, static_cast<double>(r.x1));
        if (e > a.threshold) atomic_raise_error(a.err, e);
    }
    slot[t + 1] = norm1_high_part<C, times3>(r.x0, r.x1, r.p.b1);
}

// Phase 2: slot[t] (the high part from thread t − 1) is read, then replaced by
// this thread's carry.
template <class C>
TORVEL_HD void norm1_carry_phase(int t, norm1_registers<C>& r, C* slot)
{
    slot[t] = norm1_pair_carry<C>(r.x0, r.x1, r.p.b0, r.p.b1, t > 0 ? slot[t] : C(0), r.u0, r.d1);
}

// Phase 3: carry out of the block, final digits, weights back on. Thread 0's
// digits still lack the carry from the block below and go to norm2.
template <class C, bool save>
TORVEL_HD void norm1_write_phase(int block, int blocks, int t, int T, const norm1_args<C>& a, norm1_registers<C>& r,
                                 const C* slot)
{
    if (t == T - 1) norm1_block_carry<C>(block, blocks, T, a, slot);
    C d0;
    norm1_balance_even<C>(r.u0, r.p.b0, d0, r.d1);
    if (t == 0) {
        a.pairs[2 * block] = d0;
        a.pairs[2 * block + 1] = r.d1;
        return;
    }
    norm1_store<C, save>(a, 2 * (block * T + t), wrap<C>(int64_t(d0) + slot[t - 1]), r.d1, r.p);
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
    data[i + 1] = a * to_double(d1);
    data[i] = -((wc.ttp_inc[bw < 0 ? 0 : 1] * a) * to_double(d));
    if (save) {
        digits[i] = static_cast<int32_t>(d);
        digits[i + 1] = static_cast<int32_t>(d1);
    }
}
