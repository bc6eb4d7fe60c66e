#include "stage2/poly_blocks.h"

#include <algorithm>
#include <cmath>

#include "engine/correlation.h"

namespace {

// Costs in squaring steps of the same length, measured with poly_stage2_benchmark at
// 1M on 8 threads (load 9–11, ±0.5 squarings between like cases). A value's own
// work: the next w (two products, two transforms), its inverse transform and carry,
// its transform and its product into the accumulator (value_squarings less
// sums_squarings: 5.7). The correlation of a block: a part for each residue of the
// window gathered and each value scattered, and one for the transforms over the
// residue index, per point and level of a length-L transform (four such transforms a
// unit of 8 values of n/2, about L·log2 L / log2(n/2) squarings by their arithmetic,
// 0.1 as measured: sums_squarings 1.9 a value at d = 60, m = 136, L = 256, with the
// values' inverse transforms and carries).
constexpr double value_own = 5.7;
constexpr double per_window_residue = 0.05;
constexpr double per_transform_level = 0.1;

// Blocks of at most this many values and 4d: the gain of a wider block flattens
// (the correlation's share of a value falls as (2d + m)·log L / m, and measured at
// d = 60 it rose again from m = 136 to 392 as the window outgrew the caches), while
// a stop request and the progress lines wait for a block's end.
constexpr int widest_block = 1024;

}  // namespace

int correlated_plan_buffers(int d, int m)
{
    // The kept transform (about L/2 + 1 residues, σ and on the GPU its workspace); the
    // set-up's coefficients (2d + 8), then u beside the kept transform and ρ, then the
    // window of 2d + m beside it, ρ and q; and the accumulator throughout.
    const int kept = correlation_residues(d, m);
    return 1 + std::max({2 * d + 8, d + 2 + kept, kept + 2 * d + m + 2});
}

double correlated_block_cost(int d, int m)
{
    const int L = correlation_length(d, m);
    return m * value_own + (2 * d + 2 * m) * per_window_residue + per_transform_level * L * std::log2(double(L));
}

correlated_blocks choose_correlated_blocks(int d, int values, int buffers)
{
    correlated_blocks best{0, 0};
    const int most = std::min({values, widest_block, std::max(4 * d, 16)});
    // Each transform length once, with the most values it takes: within one length the
    // plan holds one buffer more a value (the window), and a longer length holds more.
    for (int m = 1; m <= most; ++m) {
        const int L = correlation_length(d, m);
        const int widest = std::min({L - 2 * d, most, buffers - 1 - correlation_residues(d, m) - 2 * d - 2});
        if (widest < m || correlated_plan_buffers(d, widest) > buffers) break;
        m = widest;
        const int blocks = (values + m - 1) / m;
        const int even = (values + blocks - 1) / blocks;
        const double cost = blocks * correlated_block_cost(d, even);
        if (best.m == 0 || cost < best.cost) best = {even, cost};
    }
    return best;
}
