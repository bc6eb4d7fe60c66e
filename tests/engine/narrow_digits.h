// Stage 1 squarings against GMP at the edges of a default length's range: the
// narrowest digits the size rule admits (where the carries of a value reach two
// digits up and beyond a digit's own range) and the widest the automatic choice
// gives the length (where the round-off error is largest), on every squaring path.
#pragma once

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/primality.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"
#include "tests/engine/engine_test_support.h"

namespace narrow_digits {

constexpr int iterations = 100;

// Squarings from 1, times 3 where a fixed pattern of exponent bits is set, as stage 1
// runs them, on every squaring path: the residue must be 3^e mod M for the exponent
// e those bits spell, and the error must stay below the 0.40 at which the stage
// driver stops.
inline void expect_stage1_residue(int p, int n, int norm1_threads = 256)
{
    SCOPED_TRACE("p=" + std::to_string(p) + " n=" + std::to_string(n) + " norm1 threads " +
                 std::to_string(norm1_threads));
    const auto times3 = [](int i) { return (i * 0x9e3779b1u >> 29) % 3 != 0; };
    mpz_class expected = 1;
    for (int i = 0; i < iterations; ++i) expected = mod_mersenne(expected * expected * (times3(i) ? 3 : 1), p);
    for_each_squaring_path(n, [&] {
        engine_open({p, n, norm1_threads, 128, 128});
        load_residue(1);
        float max_err = 0;
        for (int i = 0; i < iterations; ++i) {
            const bool last = i == iterations - 1;
            engine_square_step(n, i, &max_err, last, times3(i), last);
        }
        const mpz_class result = read_residue();
        EXPECT_TRUE(result == expected) << "got " << hex(result) << "\nwant " << hex(expected);
        EXPECT_LT(max_err, 0.40f);
        // Digits stay within a few units of their balanced range, or the next squaring's
        // values grow and the run diverges.
        std::vector<int32_t> digits(n);
        engine_read_digits(digits.data());
        for (int i = 0; i < n; ++i) {
            const int32_t half = 1 << (p / n + g_transform.bit_flags[i] - 1);
            ASSERT_TRUE(digits[i] >= -half - 8 && digits[i] < half + 8) << "digit " << i << " = " << digits[i];
        }
        engine_close();
    });
}

inline int next_prime(int v)
{
    while (!is_prime(static_cast<uint32_t>(v))) ++v;
    return v;
}

inline int previous_prime(int v)
{
    while (!is_prime(static_cast<uint32_t>(v))) --v;
    return v;
}

// The smallest prime from 8000 (the smallest exponent the assignment checks take)
// that the size rule admits at length n; the rule holds from there on.
inline int floor_exponent(int n)
{
    int low = 7999, high = 2000000000;
    testing::internal::CaptureStderr();  // the refusals
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        (fft_length_fits_exponent(mid, n) ? high : low) = mid;
    }
    testing::internal::GetCapturedStderr();
    return next_prime(high);
}

// The largest prime the automatic choice gives length n (the choice grows with p).
inline int top_exponent(int n)
{
    int low = floor_exponent(n), high = 2000000000;
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        (choose_fft_length(mid, 0, {length_automatic, 0}) <= n ? low : high) = mid;
    }
    return previous_prime(low);
}

inline std::vector<int> default_lengths_up_to(int limit_k)
{
    testing::internal::CaptureStdout();  // the hint about the missing FFT file
    g_fft_count = read_fft_lengths();
    testing::internal::GetCapturedStdout();
    std::vector<int> lengths;
    for (int i = 0; i < g_fft_count && g_fft_lengths[i] <= limit_k; ++i) lengths.push_back(g_fft_lengths[i] * 1024);
    return lengths;
}

inline void expect_range_edges(int low_k, int high_k)
{
    // One thread: the results do not depend on it, and on a loaded machine teams of
    // threads wait on each other far longer than these short lengths take.
    omp_set_num_threads(1);
    for (const int n : default_lengths_up_to(high_k)) {
        if (n < low_k * 1024) continue;
        const int floor = floor_exponent(n), top = top_exponent(n);
        ASSERT_LE(floor, top) << "n=" << n << ": the automatic choice gives no exponent the size rule admits";
        expect_stage1_residue(floor, n);
        expect_stage1_residue(top, n);
    }
}

}  // namespace narrow_digits
