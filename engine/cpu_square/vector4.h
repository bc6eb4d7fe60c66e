// Four doubles as one value, and four complex numbers held as [4 re][4 im]: the
// unit every kernel of the CPU squaring works on. With AVX2 and FMA each is one
// register (two for a complex group); a portable build splits them into SSE2
// halves, same arithmetic, same results except where a multiply-add is fused.
#pragma once

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

// Without AVX, GCC notes that passing these types changes the calling convention;
// every function that takes them is built by the same compiler with the same flags.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double v4 __attribute__((vector_size(32)));
typedef long long v4i __attribute__((vector_size(32)));
// The same four doubles at any 8-byte address (the engine's buffers need not be 32-byte aligned).
typedef double v4u __attribute__((vector_size(32), aligned(8)));

// Four complex numbers, a cache line of 64 bytes when aligned.
struct c4 {
    v4 re;
    v4 im;
};

inline v4 splat(double x)
{
    return v4{x, x, x, x};
}

// a·b + c, fused where the processor has it.
inline v4 mul_add(v4 a, v4 b, v4 c)
{
#if defined(__AVX2__) && defined(__FMA__)
    return (v4)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
#else
    return a * b + c;
#endif
}

// a·b − c, fused where the processor has it.
inline v4 mul_sub(v4 a, v4 b, v4 c)
{
#if defined(__AVX2__) && defined(__FMA__)
    return (v4)_mm256_fmsub_pd((__m256d)a, (__m256d)b, (__m256d)c);
#else
    return a * b - c;
#endif
}

inline c4 operator+(c4 a, c4 b)
{
    return {a.re + b.re, a.im + b.im};
}

inline c4 operator-(c4 a, c4 b)
{
    return {a.re - b.re, a.im - b.im};
}

inline c4 scale(c4 a, v4 s)
{
    return {a.re * s, a.im * s};
}

inline c4 operator*(c4 a, c4 b)
{
    return {mul_sub(a.re, b.re, a.im * b.im), mul_add(a.re, b.im, a.im * b.re)};
}

// a·conj(b).
inline c4 mul_conj(c4 a, c4 b)
{
    return {mul_add(a.re, b.re, a.im * b.im), mul_sub(a.im, b.re, a.re * b.im)};
}

inline c4 conj(c4 a)
{
    return {a.re, -a.im};
}

// a·(−i) and a·i.
inline c4 times_minus_i(c4 a)
{
    return {a.im, -a.re};
}

inline c4 times_i(c4 a)
{
    return {-a.im, a.re};
}

inline v4 reverse(v4 a)
{
    return __builtin_shuffle(a, v4i{3, 2, 1, 0});
}

inline c4 reverse(c4 a)
{
    return {reverse(a.re), reverse(a.im)};
}

inline v4 absolute(v4 a)
{
    return (v4)((v4i)a & v4i{0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                             0x7fffffffffffffffLL});
}

inline v4 maximum(v4 a, v4 b)
{
    return a > b ? a : b;
}

// Nearest integer, ties to even, for |a| < 2^51: adding and removing 1.5·2^52
// leaves no fraction bits.
inline v4 round_to_integer(v4 a)
{
    const v4 magic = splat(6755399441055744.0);
    return (a + magic) - magic;
}

// Rows become columns: r[j][i] = a[i][j].
inline void transpose(v4& a, v4& b, v4& c, v4& d)
{
    const v4 t0 = __builtin_shuffle(a, b, v4i{0, 4, 2, 6});
    const v4 t1 = __builtin_shuffle(a, b, v4i{1, 5, 3, 7});
    const v4 t2 = __builtin_shuffle(c, d, v4i{0, 4, 2, 6});
    const v4 t3 = __builtin_shuffle(c, d, v4i{1, 5, 3, 7});
    a = __builtin_shuffle(t0, t2, v4i{0, 1, 4, 5});
    b = __builtin_shuffle(t1, t3, v4i{0, 1, 4, 5});
    c = __builtin_shuffle(t0, t2, v4i{2, 3, 6, 7});
    d = __builtin_shuffle(t1, t3, v4i{2, 3, 6, 7});
}

inline void transpose(c4& a, c4& b, c4& c, c4& d)
{
    transpose(a.re, b.re, c.re, d.re);
    transpose(a.im, b.im, c.im, d.im);
}

// Four complex numbers stored interleaved (re, im, re, im, ...) and as a group.
inline c4 load_interleaved(const double* p)
{
    const v4 x = *reinterpret_cast<const v4u*>(p);
    const v4 y = *reinterpret_cast<const v4u*>(p + 4);
    return {__builtin_shuffle(x, y, v4i{0, 2, 4, 6}), __builtin_shuffle(x, y, v4i{1, 3, 5, 7})};
}

inline void store_interleaved(double* p, c4 a)
{
    *reinterpret_cast<v4u*>(p) = __builtin_shuffle(a.re, a.im, v4i{0, 4, 1, 5});
    *reinterpret_cast<v4u*>(p + 4) = __builtin_shuffle(a.re, a.im, v4i{2, 6, 3, 7});
}

// Stores that bypass the caches, for buffers far larger than they are (p 32-byte
// aligned); a plain store where the processor has none. stream_fence orders them
// before what the thread does next.
inline void stream_store(c4* p, c4 a)
{
#if defined(__AVX2__) && defined(__FMA__)
    _mm256_stream_pd(reinterpret_cast<double*>(p), (__m256d)a.re);
    _mm256_stream_pd(reinterpret_cast<double*>(p) + 4, (__m256d)a.im);
#else
    *p = a;
#endif
}

inline void stream_store_interleaved(double* p, c4 a)
{
#if defined(__AVX2__) && defined(__FMA__)
    _mm256_stream_pd(p, (__m256d)__builtin_shuffle(a.re, a.im, v4i{0, 4, 1, 5}));
    _mm256_stream_pd(p + 4, (__m256d)__builtin_shuffle(a.re, a.im, v4i{2, 6, 3, 7}));
#else
    store_interleaved(p, a);
#endif
}

inline void stream_fence()
{
#if defined(__AVX2__) && defined(__FMA__)
    _mm_sfence();
#endif
}
