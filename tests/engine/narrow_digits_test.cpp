// Every default length up to 128K at both edges of its range (see narrow_digits.h).
#include "tests/engine/narrow_digits.h"

TEST(NarrowDigits, EdgesOfEveryDefaultLengthUpTo128K)
{
    narrow_digits::expect_range_edges(0, 128);
}

// Block sizes from the smallest (the third digit of a block is the last thread's
// even digit) to a single block, whose carry comes back into itself.
TEST(NarrowDigits, EveryBlockSizeAtTheNarrowestDigits)
{
    omp_set_num_threads(1);
    for (const int T : {2, 32, 1024})
        for (const int p : {8009, 12497}) narrow_digits::expect_stage1_residue(p, 2048, T);
}
