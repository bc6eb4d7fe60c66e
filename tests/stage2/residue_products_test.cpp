// Stage 2's product forms against GMP on both product paths, at lengths the CPU
// squaring covers (a power of two and one with the factor 3), at the narrowest and
// the widest digits each length admits.
#include <gtest/gtest.h>
#include <omp.h>

#include "engine/cpu_square/cpu_square.h"
#include "tests/engine/narrow_digits.h"
#include "tests/stage2/product_forms.h"

namespace {

TEST(ResidueProducts, EveryFormOnBothPathsAgainstGmp)
{
    // One thread: the results do not depend on it, and on a loaded machine teams of
    // threads wait on each other far longer than these lengths take.
    omp_set_num_threads(1);
    narrow_digits::default_lengths_up_to(0);  // the length table the edges are read from
    for (const int n : {65536, 49152}) {
        ASSERT_TRUE(cpu_square_covers(n)) << n;
        for (const int p : {narrow_digits::floor_exponent(n), narrow_digits::top_exponent(n)})
            for_each_squaring_path(n, [&] { product_forms::expect_products(n, p, 2, 5); });
    }
}

}  // namespace
