// What the kernel bodies need from the machine they run on, with one branch for
// the GPU and one for the host, so that every body is written once.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __CUDACC__
#define TORVEL_HD __host__ __device__ __forceinline__
#else
// Forced, so that the CPU launchers' loops see the whole body and can vectorize it.
#define TORVEL_HD inline __attribute__((always_inline))
#endif

TORVEL_HD double absolute(double x)
{
    return x < 0 ? -x : x;
}

// a*b + c with a single rounding.
TORVEL_HD double fused_multiply_add(double a, double b, double c)
{
#ifdef __CUDA_ARCH__
    return __fma_rn(a, b, c);
#else
    return std::fma(a, b, c);
#endif
}

// Nearest integer, ties to even (the default rounding mode on the host). A value
// beyond the int64 range or not a number gives INT64_MIN, as on the GPU.
TORVEL_HD int64_t round_to_int64(double x)
{
#ifdef __CUDA_ARCH__
    return __double2ll_rn(x);
#else
    return absolute(x) < 9223372036854775808.0 ? static_cast<int64_t>(std::rint(x)) : INT64_MIN;
#endif
}

// For |x| < 2^51, x + 1.5·2^52 lies in [2^52, 2^53), where the doubles are the
// integers, so the addition itself rounds x to nearest, ties to even (1.5·2^52 is
// even), and the sum's bit pattern is that of 1.5·2^52 plus the integer. Unlike a
// conversion to int64, which has no vector form on the host below AVX-512, this
// vectorizes. Returns the rounded value as a double, the integer in *rounded. Beyond
// 2^51 the integer is meaningless (the caller rounds such values again the exact way),
// and the bits are subtracted unsigned so that it is at least defined.
constexpr double round_small_shift = 6755399441055744.0;
constexpr double round_small_limit = 2251799813685248.0;

TORVEL_HD double round_small(double x, int64_t* rounded)
{
    const double shift = round_small_shift;
    const double shifted = x + shift;
    int64_t shifted_bits, shift_bits;
    std::memcpy(&shifted_bits, &shifted, sizeof shifted_bits);
    std::memcpy(&shift_bits, &shift, sizeof shift_bits);
    *rounded = static_cast<int64_t>(static_cast<uint64_t>(shifted_bits) - static_cast<uint64_t>(shift_bits));
    return shifted - shift;
}

TORVEL_HD double to_double(int32_t v)
{
    return static_cast<double>(v);
}

// Correctly rounded, as a cast.
TORVEL_HD double to_double(int64_t v)
{
#ifdef __CUDA_ARCH__
    return static_cast<double>(v);
#else
    // Without AVX-512 there is no vector conversion from int64, so the host splits v
    // into its high half (signed) and low half (offset to signed): 2^32·high and low
    // are exact, and the single rounding of their sum is that of the cast.
    const double high = static_cast<double>(static_cast<int32_t>(v >> 32)) * 4294967296.0;
    const double low =
        static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u)) + 2147483648.0;
    return high + low;
#endif
}

// The error recorded for a value that is not finite: +infinity, above every threshold.
TORVEL_HD float non_finite_error()
{
    return INFINITY;
}

// Raises the error slot to e. A non-negative float orders like its bit pattern
// read as a signed integer, so an integer maximum is a float maximum. A NaN,
// whose pattern lies above that of +infinity but which compares false with
// every threshold, is recorded as +infinity.
TORVEL_HD void atomic_raise_error(float* slot, float e)
{
    if (!(e <= non_finite_error())) e = non_finite_error();
#ifdef __CUDA_ARCH__
    atomicMax(reinterpret_cast<int*>(slot), __float_as_int(e));
#else
    int32_t bits;
    std::memcpy(&bits, &e, sizeof bits);
    int32_t* target = reinterpret_cast<int32_t*>(slot);
    int32_t seen = __atomic_load_n(target, __ATOMIC_RELAXED);
    while (seen < bits &&
           !__atomic_compare_exchange_n(target, &seen, bits, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
#endif
}

// Weight-table constants handed to the bodies: g_ttp_inc (both negative) and q = g_qn[0].
struct weight_constants {
    double ttp_inc[2];
    int q;
};
