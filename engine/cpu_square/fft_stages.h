// In-cache transforms on arrays of four-point groups (c4), of lengths 2^a·3^b·5^c·7^d, forward with the root
// exp(−2πi/L) in decimation in frequency, inverse as its exact mirror (decimation
// in time, roots conjugated, unnormalized). The forward output is in a digit-reversed
// order given by position_of; the inverse takes that order back to natural order.
//
// Two shapes:
// - independent lanes: `length` groups are `length`-point transforms of four
//   independent sequences, one per lane (the columns of the squaring);
// - consecutive lanes: `length`/4 groups hold one `length`-point sequence, element e
//   in group e/4, lane e%4 (the rows); the last radix-4 pass then works inside each
//   group and leaves each run of 16 elements transposed.
//
// Every root is a single long double evaluation rounded once, or, in passes whose
// table would be as large as the data, one product of two such (root_product).
#pragma once

#include <vector>

#include "engine/cpu_square/roots.h"
#include "engine/cpu_square/vector4.h"

struct fft_pass {
    int radix;                // 2, 3, 4, 5, 7 or 8
    int span;                 // distance between the inputs of one butterfly, in groups
    int twiddle_offset;       // (radix − 1)·span groups of roots, root of output b of butterfly j at (radix−1)·j + b − 1
    // Where low_groups = J is not 0: the root of butterfly j = h·J + l is
    // root_product(high, low), the low root minus one at twiddle_offset + (radix−1)·l + b − 1
    // and the high one in twiddle_high at high_offset + (radix−1)·h + b − 1.
    int low_groups;
    int high_offset;
};

struct group_fft {
    int length;               // points of each transform
    bool consecutive_lanes;
    std::vector<fft_pass> passes;
    std::vector<c4> twiddles;
    std::vector<complex_double> twiddle_high;
    std::vector<int> position_of;   // frequency → storage position (element index)
};

// Rows need a length with at least 16 as its power-of-two part.
group_fft make_group_fft(int length, bool consecutive_lanes);
void fft_forward(const group_fft& f, c4* x);
void fft_inverse(const group_fft& f, c4* x);
