// Carry normalization after the second transform, in two kernels.
//
// norm1 block B has T ≥ 2 threads; thread t owns digits i0 = 2g, i1 = 2g + 1 with
// g = B·T + t. It removes the weights, rounds, measures the distance to the
// nearest integer and splits each value into digits. A rounded value X of digit i
// reaches digits i, i + 1 and i + 2 (|X| / 2^(2b) grows to thousands where digits
// are narrow), so the carries inside the block go up in three phases with a
// barrier between them, through T + 1 shared slots:
//   round:  X0 = l0 + 2^b0·h0 and X1 = l1 + 2^b1·h1 (0 ≤ l < 2^b); the odd digit
//           l1 + h0 is balanced to d1 with carry c; slot[t + 1] = h1 + c, the part
//           that belongs to the next thread's even digit.
//   carry:  the even digit l0 + slot[t] is balanced, its carry goes to d1, and d1
//           is balanced again; that last carry e (about |X| / 2^(3b), a few units)
//           goes to slot[t], for the next thread.
//   write:  d0 + e of the thread below, weights back on.
// Every digit then lies within a few units of its balanced range. The first three
// digits of the block still lack the carry from the block below and go to `pairs`
// (three entries per block), the carry out of the block to `carries` (the top
// block's wraps to entry 0: 2^p ≡ 1). norm2 adds each block's incoming carry to
// its first digit and balances the first two, carrying into the third.
//
// C is the carry arithmetic: int32_t for norm1a/norm2a (wrapping), int64_t for
// norm1b/norm2b, whose values are three times larger.
#pragma once

#include <type_traits>

#include "engine/kernels/kernel_support.h"

// Two's-complement wrap of a value computed in 64 bits.
template <class C>
TORVEL_HD C wrap(int64_t v)
{
    return static_cast<C>(static_cast<uint64_t>(v));
}

// a + b, wrapping, in the width of C.
template <class C>
TORVEL_HD C add(C a, C b)
{
    using U = typename std::make_unsigned<C>::type;
    return static_cast<C>(static_cast<U>(a) + static_cast<U>(b));
}

// Shifts by a digit width b = q + big (big is 0 or 1), in the width of I. On the
// host a shift by b is two shifts by q and q + 1, counts that are the same for
// every digit, and a choice between them by bit masks: the host vectorizes those,
// not a shift by a count that varies from digit to digit, nor a 64-bit
// arithmetic shift (absent below AVX-512), which it forms from logical ones:
// for x < 0, ~((~x) >> k) = floor(x / 2^k).
template <class I>
TORVEL_HD I shift_down_by(I x, int k)
{
#ifdef __CUDA_ARCH__
    return x >> k;
#else
    using U = typename std::make_unsigned<I>::type;
    const U sign = U(0) - (U(x) >> (8 * sizeof(I) - 1));
    return static_cast<I>(((U(x) ^ sign) >> k) ^ sign);
#endif
}

template <class I>
TORVEL_HD I choose(I big, I if_big, I if_little)
{
#ifdef __CUDA_ARCH__
    return big ? if_big : if_little;
#else
    return if_little ^ ((if_little ^ if_big) & (I(0) - big));
#endif
}

// floor(x / 2^b).
template <class I>
TORVEL_HD I shift_down(I x, int q, I big)
{
#ifdef __CUDA_ARCH__
    return x >> (q + int(big));
#else
    return choose(big, shift_down_by(x, q + 1), shift_down_by(x, q));
#endif
}

// x·2^b, wrapping.
template <class I>
TORVEL_HD I shift_up(I x, int q, I big)
{
    using U = typename std::make_unsigned<I>::type;
    const U low = U(x) << q;
    return static_cast<I>(low + (low & (U(0) - U(big))));
}

// x mod 2^b, the low b bits.
template <class I>
TORVEL_HD I low_bits(I x, int q, I big)
{
    using U = typename std::make_unsigned<I>::type;
    return static_cast<I>(U(x) & ((U(1) << q) - 1 + (U(big) << q)));
}

// Balances v to [−2^(b−1), 2^(b−1)): returns the carry c, *digit = v − c·2^b,
// wrapping in the width of C.
template <class C>
TORVEL_HD C balance(C v, int q, C big, C* digit)
{
    const C c = shift_down(add<C>(v, shift_up(C(1), q - 1, big)), q, big);
    *digit = add<C>(v, C(0) - shift_up(c, q, big));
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
    double v0, v1;    // unweighting factors V(i0) and −V(i1)
    double w1;        // W(i1)
    int64_t big0;     // 1 when digit i0 is big (width q + 1), 0 when little (width q)
    int64_t big1;     // the same for digit i1
};

// What a thread keeps from one phase to the next (registers on the GPU), besides
// its norm1_pair, which every phase is handed.
template <class C>
struct norm1_registers {
    C d0;  // even digit: its low part after the round phase, balanced after the carry phase
    C d1;  // odd digit, balanced
};

// 1 when a weight entry flags a big digit (its sign bit is set), else 0. Read from
// the bits: the host vectorizes that where a comparison's mask would not mix with
// the 64-bit arithmetic.
TORVEL_HD int64_t big_digit(double weight)
{
    uint64_t bits;
    std::memcpy(&bits, &weight, sizeof bits);
    return static_cast<int64_t>(bits >> 63);
}

// W(i0) = W(i1)·|ttp_inc[s]| with s = 0 for a big digit i0; both factors are negative.
TORVEL_HD double even_weight_factor(const weight_constants& wc, int64_t big0)
{
    return big0 ? wc.ttp_inc[0] : wc.ttp_inc[1];
}

TORVEL_HD norm1_pair norm1_pair_at(const double* weights, int i0, const weight_constants& wc)
{
    const double w0 = weights[i0];
    const double w1 = weights[i0 + 1];
    norm1_pair p;
    p.big0 = big_digit(w0);
    p.big1 = big_digit(w1);
    p.w1 = absolute(w1);
    // |w0| is V(i0); V(i1) = V(i0)·|ttp_inc[s]|, and the negative ttp_inc also
    // undoes the sign the transform pair leaves on odd positions.
    p.v0 = absolute(w0);
    p.v1 = p.v0 * even_weight_factor(wc, p.big0);
    return p;
}

// The round-off error of a pair: the larger distance of a value x from its
// rounded value r, as a float. A finite value is never more than 1/2 from its
// rounded value, so the two distances add up to at most 1; a value that is not
// finite (a NaN or an infinity out of the transform) makes the sum a NaN or
// infinite and gives an infinite error, which exceeds every threshold.
TORVEL_HD float norm1_error(double x0, double r0, double x1, double r1)
{
    const float e0 = static_cast<float>(absolute(x0 - r0));
    const float e1 = static_cast<float>(absolute(x1 - r1));
    const float e = e0 > e1 ? e0 : e1;
    return e0 + e1 <= 1.0f ? e : non_finite_error();
}

// Raises the error slot to e when e exceeds the threshold (the caller's maximum so far).
template <class C>
TORVEL_HD void norm1_record_error(const norm1_args<C>& a, float e)
{
    if (e > a.threshold) atomic_raise_error(a.err, e);
}

// x rounded to the nearest integer, ties to even: the integer in *rounded, the
// value as a double returned. The fast form holds only for |x| < 2^51 and
// raises *out_of_range otherwise; the exact form holds for every value.
template <bool fast>
TORVEL_HD double norm1_round(double x, int64_t* rounded, int64_t* out_of_range)
{
    if (fast) {
        *out_of_range |= absolute(x) < round_small_limit ? 0 : 1;
        return round_small(x, rounded);
    }
    *rounded = round_to_int64(x);
    return static_cast<double>(*rounded);
}

// Each phase is handed the thread's norm1_pair (norm1_pair_at of its first digit).
//
// Phase 1: unweight, round, the optional factor 3, the odd digit balanced, and
// slot[t + 1] set to what goes up to the next thread's even digit. Returns the
// pair's round-off error.
template <class C, bool times3, bool fast>
TORVEL_HD float norm1_round_phase(int block, int t, int T, const norm1_args<C>& a, const norm1_pair& p,
                                  norm1_registers<C>& r, C* slot, int64_t* out_of_range)
{
    const int i0 = 2 * (block * T + t);
    const int q = a.wc.q;
    const double x0 = a.data[i0] * p.v0;
    const double x1 = a.data[i0 + 1] * p.v1;
    int64_t X0, X1;
    const double f0 = norm1_round<fast>(x0, &X0, out_of_range);
    const double f1 = norm1_round<fast>(x1, &X1, out_of_range);
    const float e = norm1_error(x0, f0, x1, f1);
    if (times3) {  // wrapping, for the values of a NaN or an infinity
        X0 = static_cast<int64_t>(uint64_t(X0) * 3);
        X1 = static_cast<int64_t>(uint64_t(X1) * 3);
    }
    r.d0 = wrap<C>(low_bits(X0, q, p.big0));
    const C low1 = wrap<C>(low_bits(X1, q, p.big1));
    const C c = balance<C>(add<C>(low1, wrap<C>(shift_down(X0, q, p.big0))), q, C(p.big1), &r.d1);
    slot[t + 1] = add<C>(wrap<C>(shift_down(X1, q, p.big1)), c);
    return e;
}

// Phase 2: the even digit takes slot[t] (from thread t − 1) and is balanced, the
// odd digit takes its carry and is balanced again; slot[t] is then replaced by the
// odd digit's carry. The last thread sends the block's carry out: its own slot[t + 1]
// (written by itself in phase 1) plus that carry.
template <class C>
TORVEL_HD void norm1_carry_phase(int block, int blocks, int t, int T, const norm1_args<C>& a, const norm1_pair& p,
                                 norm1_registers<C>& r, C* slot)
{
    const int q = a.wc.q;
    const C c3 = balance<C>(add<C>(r.d0, t > 0 ? slot[t] : C(0)), q, C(p.big0), &r.d0);
    const C e = balance<C>(add<C>(r.d1, c3), q, C(p.big1), &r.d1);
    slot[t] = e;
    if (t == T - 1) a.carries[block + 1 == blocks ? 0 : block + 1] = add<C>(slot[T], e);
}

// Weights back on an even digit i0 and on an odd digit i1 = i0 + 1.
template <class C, bool save>
TORVEL_HD void norm_store_even(double* data, int32_t* digits, int i0, C d0, const norm1_pair& p,
                               const weight_constants& wc)
{
    data[i0] = -(to_double(d0) * (p.w1 * even_weight_factor(wc, p.big0)));
    if (save) digits[i0] = static_cast<int32_t>(d0);
}

template <class C, bool save>
TORVEL_HD void norm_store_odd(double* data, int32_t* digits, int i1, C d1, const norm1_pair& p)
{
    data[i1] = to_double(d1) * p.w1;
    if (save) digits[i1] = static_cast<int32_t>(d1);
}

// Phase 3: the even digit takes the carry of thread t − 1, then both digits are
// weighted and stored. The block's first three digits go to norm2 instead.
template <class C, bool save>
TORVEL_HD void norm1_write_phase(int block, int t, int T, const norm1_args<C>& a, const norm1_pair& p,
                                 const norm1_registers<C>& r, const C* slot)
{
    const int i0 = 2 * (block * T + t);
    if (t == 0) {
        a.pairs[3 * block] = r.d0;
        a.pairs[3 * block + 1] = r.d1;
        return;
    }
    const C d0 = add<C>(r.d0, slot[t - 1]);
    if (t == 1)
        a.pairs[3 * block + 2] = d0;
    else
        norm_store_even<C, save>(a.data, a.digits, i0, d0, p, a.wc);
    norm_store_odd<C, save>(a.data, a.digits, i0 + 1, r.d1, p);
}

// norm2, thread j: the first digit of norm1 block j receives the carry from block
// j − 1 (block 0 from the top block) and is balanced; its carry goes to the second
// digit, which is balanced too, and that carry to the third.
template <class C, bool save>
TORVEL_HD void norm2_kernel(int j, double* data, int32_t* digits, int n, int T, const C* pairs, const C* carries,
                            const double* block_weights, const double* weights, const weight_constants& wc)
{
    const int i = 2 * T * j;
    if (i >= n) return;
    // The block weight is W(i + 1) with the sign of digit i's flag.
    const double bw = block_weights[j];
    norm1_pair first;
    first.big0 = big_digit(bw);
    first.big1 = big_digit(weights[i + 1]);
    first.w1 = absolute(bw);
    C d0, d1;
    const C c0 = balance<C>(add<C>(carries[j], pairs[3 * j]), wc.q, C(first.big0), &d0);
    const C c1 = balance<C>(add<C>(pairs[3 * j + 1], c0), wc.q, C(first.big1), &d1);
    const C d2 = add<C>(pairs[3 * j + 2], c1);
    norm_store_even<C, save>(data, digits, i, d0, first, wc);
    norm_store_odd<C, save>(data, digits, i + 1, d1, first);
    norm_store_even<C, save>(data, digits, i + 2, d2, norm1_pair_at(weights, i + 2, wc), wc);
}
