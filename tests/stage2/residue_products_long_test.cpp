// Stage 2's product forms against GMP on both product paths at the long lengths users
// run, where the CPU path's stores bypass the caches: 4M and 5760K doubles at the
// widest digits the automatic choice gives them.
#include <gtest/gtest.h>

#include "engine/cpu_square/cpu_square.h"
#include "tests/engine/narrow_digits.h"
#include "tests/stage2/product_forms.h"

namespace {

TEST(ResidueProductsLong, EveryFormAtLongLengthsAgainstGmp)
{
    narrow_digits::default_lengths_up_to(0);  // the length table the edges are read from
    for (const int n : {4096 * 1024, 5760 * 1024}) {
        ASSERT_TRUE(cpu_square_covers(n)) << n;
        const int p = narrow_digits::top_exponent(n);
        for_each_squaring_path(n, [&] { product_forms::expect_products(n, p, 1, 1); });
    }
}

}  // namespace
