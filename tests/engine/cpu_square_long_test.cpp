// The CPU squaring and the shared kernels at every length of the table from 48K to
// 8M doubles, at the top of each length's automatic range; stage 2's products on the
// residue at the lengths its slots stream from memory.
#include <gtest/gtest.h>

#include "engine/fft_lengths.h"
#include "tests/engine/cpu_square_cases.h"
#include "tests/engine/engine_test_support.h"

namespace {

TEST(CpuSquareStep, ExactAtTheTopOfEveryTableLength)
{
    g_fft_count = read_fft_lengths();
    for (int i = 0; i < g_fft_count; ++i) {
        const int n = g_fft_lengths[i] * 1024;
        if (n < 48 * 1024 || n > 8192 * 1024) continue;
        for_each_squaring_path(n, [&] { expect_exact_steps(n, top_of_range(n), 1); });
    }
}

TEST(CpuSquareProducts, ExactOnTheResidueAtStreamingLengths)
{
    for (const int k : {4096, 5760})
        for_each_squaring_path(k * 1024, [&] { expect_exact_products_on_the_residue(k * 1024, top_of_range(k * 1024), 1); });
}

}  // namespace
