// The passes of the CPU squaring (see cpu_square.h and square_passes_cpu.cpp), for
// the operations built from them: the squaring step and stage 2's products.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cpu_square/carry_weights.h"
#include "engine/cpu_square/fft_stages.h"
#include "engine/cpu_square/roots.h"
#include "engine/cpu_square/vector4.h"

struct chain_range {
    int first_group;
    int end_group;
};

struct square_plan {
    int n = 0;
    int p = 0;
    int R0 = 0;                       // columns' transform length, chains of the carry
    int M = 0;                        // row length in points
    int groups = 0;                   // M/4 column groups of four columns
    int row_stride = 0;               // groups per row, one more than M/4 against set conflicts
    group_fft column;
    group_fft row;
    std::vector<int> column_frequency;    // column storage position → k2
    std::vector<int> row_frequency;       // row storage position → k1
    root_table roots;                     // exp(−2πi·e/N)
    // Column twiddles exp(−2πi·m1·k2/N) with m1 = h·L + low: lane groups of
    // exp(−2πi·k2·low/N) − 1 at [low/4][k2] and exp(−2πi·k2·h·L/N) at [h][k2]. A visit
    // of a column group walks k2 with low and h fixed: ordered [k2][low/4], its R0
    // entries lay L/4 groups (a power of two, up to 4 KB) apart, all in the same few
    // sets of the first-level cache, and missed there at every visit.
    int low_groups = 0;                   // L/4
    std::vector<c4> twiddle_low;
    std::vector<complex_double> twiddle_high;
    c4* work = nullptr;                   // R0 rows of row_stride groups
    carry_weights weights;
    // For the digits that leave the private form: d_weights' odd entries (the weights)
    // in the carry pass's order, for group g and chain m2 at g·R0 + m2 with lanes along
    // the columns, each with the sign of the even entry before it (its digit big).
    v4* stored_weights = nullptr;
    std::vector<chain_range> ranges;
    int range_threads = 0;                // the thread count the ranges are laid out for
    std::vector<v4> carries;              // per range: R0/4 groups of chain carries out
    std::vector<c4> held;                 // per range: the first group's digits, awaiting the carry in
    // Per range: how many of the two sweeps its first group waits for (its own and
    // the one before) have ended; the second to end settles it.
    std::unique_ptr<std::atomic<int>[]> ended;
    std::vector<double> errors;           // per range: the largest round-off error
    std::vector<double> magnitudes;       // per range: the largest rounded magnitude
    int q = 0;
    bool streaming = false;               // column passes store past the caches
    // The residue is in the private form: `work` holds pass 1 of the next step,
    // d_data is stale.
    bool holds_residue = false;
    double inc_big = 0;                   // |g_ttp_inc[0]|: odd/even weight ratio after a big digit
    double inc_little = 0;                // |g_ttp_inc[1]|
};


struct normalize_constants {
    v4 power_q, power_q1, inverse_q, inverse_q1;
    v4 inc_big, inc_little;
    bool times3;
};

// Column groups a visit of the column passes reads side by side.
constexpr int strip_groups = 4;

// Element j of a row and its imaginary part.
inline double& element(c4* row, int j)
{
    return reinterpret_cast<double*>(&row[j / 4])[j % 4];
}

inline double& element_im(c4* row, int j)
{
    return reinterpret_cast<double*>(&row[j / 4])[4 + j % 4];
}

// The plan of length n for the live exponent, made (or remade) on first use.
square_plan& square_plan_for(int n);

// Constants of the carry pass.
normalize_constants normalize_constants_for(const square_plan& s, bool times3);

// Pass 1 on a strip of column groups: a buffer in the engine's layout → work.
void forward_columns(const square_plan& s, const double* data, int strip);
// Pass 2 of the squaring on row pair u (0 ≤ u ≤ R0/2).
void square_rows(const square_plan& s, int u);
// Pass 3 over every carry range: work → out in the engine's layout, or, with out
// null, fused with pass 1 of the next step back into work; the balanced digits also
// into `digits` when it is not null.
void normalize_columns(square_plan& s, double* out, int32_t* digits, const normalize_constants& k);

// Whether stores into `destination` bypass the caches: from 8 MB of data the
// buffers no longer stay in cache between passes (and the stores need 32-byte alignment).
bool streams_into(const square_plan& s, const void* destination);

// The largest error of the last pass 3 into the error slot when above threshold
// (0.5 where a rounded value left the exact range).
void raise_round_off(const square_plan& s, float threshold);
