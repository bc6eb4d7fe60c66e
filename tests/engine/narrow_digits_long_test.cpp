// Every default length from 144K to 1M at both edges of its range (see
// narrow_digits.h); minutes of GMP squarings of up to 20 million bits.
#include "tests/engine/narrow_digits.h"

TEST(NarrowDigits, EdgesOfEveryDefaultLengthFrom144KTo1M)
{
    narrow_digits::expect_range_edges(144, 1024);
}
