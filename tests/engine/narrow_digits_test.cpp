// Every default length up to 128K at both edges of its range (see narrow_digits.h).
#include "tests/engine/narrow_digits.h"

TEST(NarrowDigits, EdgesOfEveryDefaultLengthUpTo128K)
{
    narrow_digits::expect_range_edges(0, 128);
}
