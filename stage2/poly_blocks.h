// The blocks of a polynomial stage 2 whose sums the engine correlates over the residue
// index (engine/correlation.h): the buffers such an evaluation holds and the cost of
// its values, from which the plan takes the block size m.
#pragma once

// Buffers of n doubles an evaluation of d baby steps in blocks of m holds at once,
// the kept transform of u and the accumulator included.
int correlated_plan_buffers(int d, int m);

// Squaring equivalents of one block of m values (the correlation and every value's own
// work) with d baby steps.
double correlated_block_cost(int d, int m);

struct correlated_blocks {
    int m;        // 0 when no block fits
    double cost;  // squaring equivalents of all the blocks
};

// The cheapest m for `values` values with d baby steps within `buffers`, the blocks as
// even as the values allow (the last block's values past B2 are wasted).
correlated_blocks choose_correlated_blocks(int d, int values, int buffers);
