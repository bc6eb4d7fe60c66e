// Segmented sieve of Eratosthenes over the numbers prime to 6, one segment of
// sieve_segment candidates per block, written to one byte per odd number.
//
// Candidate g stands for number(g) = 3g + 1 + (g mod 2): 1, 5, 7, 11, 13, ...
// (6k + 1 at g = 2k, 6k + 5 at g = 2k + 1), so p's own index is floor(p/3).
// Thread t of a block owns the 32 candidates of pattern word W = 256*block + t.
// The primes 5 to 19 are removed by the periodic bit patterns _step5 ... _step19
// (bit b of word w is set when q divides number(32w + b); the pattern of q repeats
// every q words, since 32q candidates span 32q/2 * 6 = 96q numbers), the larger
// primes one multiple at a time. The phases are separated by barriers: init, strides, write-out.
#pragma once

#include <cstdint>

#include "engine/kernels/kernel_support.h"

constexpr int sieve_threads = 256;
constexpr int sieve_segment = 8192;          // candidates per block, 32 per thread
constexpr int sieve_first_stride_prime = 8;  // list index of 23; 2 to 19 come before it

#ifdef __CUDACC__
#define TORVEL_SIEVE_TABLE __constant__
#else
#define TORVEL_SIEVE_TABLE static const
#endif

// Generated from the definition above; the tests check every bit.
TORVEL_SIEVE_TABLE uint32_t _step5[5] = {0x90240902, 0x24090240, 0x09024090, 0x02409024, 0x40902409};
TORVEL_SIEVE_TABLE uint32_t _step7[7] = {0x42010804, 0x04201080, 0x80420108, 0x08042010,
                                         0x10804201, 0x01080420, 0x20108042};
TORVEL_SIEVE_TABLE uint32_t _step11[11] = {0x02040008, 0x40008100, 0x08100020, 0x00020400,
                                           0x20400081, 0x00081000, 0x81000204, 0x00204000,
                                           0x04000810, 0x00810002, 0x10002040};
TORVEL_SIEVE_TABLE uint32_t _step13[13] = {0x40200010, 0x01008000, 0x00040200, 0x20001008, 0x00800040,
                                           0x04020001, 0x00100800, 0x80004020, 0x02000100, 0x10080004,
                                           0x00402000, 0x00010080, 0x08000402};
TORVEL_SIEVE_TABLE uint32_t _step17[17] = {0x10000020, 0x40000080, 0x00000200, 0x00000801, 0x00002004,
                                           0x00008010, 0x00020040, 0x00080100, 0x00200400, 0x00801000,
                                           0x02004000, 0x08010000, 0x20040000, 0x80100000, 0x00400000,
                                           0x01000002, 0x04000008};
TORVEL_SIEVE_TABLE uint32_t _step19[19] = {0x80000040, 0x00001000, 0x00040020, 0x01000800, 0x40020000,
                                           0x00800000, 0x20000010, 0x00000400, 0x00010008, 0x00400200,
                                           0x10008000, 0x00200000, 0x08000004, 0x00000100, 0x00004002,
                                           0x00100080, 0x04002000, 0x00080000, 0x02000001};

// The pattern tables as the body sees them: the block's shared copies on the GPU, the tables on the host.
struct sieve_patterns {
    const uint32_t* step5;
    const uint32_t* step7;
    const uint32_t* step11;
    const uint32_t* step13;
    const uint32_t* step17;
    const uint32_t* step19;
};

struct sieve_scratch {
    uint8_t segment[sieve_segment];
};

TORVEL_HD int64_t sieve_number(int64_t g)
{
    return 3 * g + 1 + (g & 1);
}

// Candidates below floor((limit + 1)/3) are those whose number lies below limit + 1.
// The patterns clear the multiples of 5 to 19 here already: every clear writes 0, so
// the order of the clears does not matter.
TORVEL_HD void segsieve_init_phase(int block, int t, sieve_scratch& scratch, uint32_t limit,
                                   const sieve_patterns& patterns)
{
    const int64_t candidates = (int64_t(limit) + 1) / 3;
    const int64_t W = int64_t(sieve_threads) * block + t;
    const uint32_t P = patterns.step5[W % 5] | patterns.step7[W % 7] | patterns.step11[W % 11] |
                       patterns.step13[W % 13] | patterns.step17[W % 17] | patterns.step19[W % 19];
    for (int b = 0; b < 32; b++) scratch.segment[32 * t + b] = (32 * W + b < candidates) && !((P >> b) & 1);
}

// Thread t takes the primes t + 8, t + 8 + 256, ... of the list. The multiples of p prime
// to 6 are p*c for c = 1, 5, 7, 11, ...; in candidate numbering they lie at floor(p/3)
// and then alternately a long stride p + h and a short one p - h apart (h = 2*floor((p+1)/6)),
// one period of 2p per 6p of numbers. Threads clearing one byte all write 0.
TORVEL_HD void segsieve_stride_phase(int block, int t, sieve_scratch& scratch, const uint32_t* primes, int count,
                                     int batches)
{
    const int64_t S = int64_t(sieve_segment) * block;
    for (int batch = 0; batch < batches; batch++) {
        int j = sieve_first_stride_prime + t + sieve_threads * batch;
        if (j >= count) return;
        const int64_t p = primes[j];
        const int64_t own = p / 3;
        const int64_t h = 2 * ((p + 1) / 6);
        const int64_t long_stride = p + h;
        int64_t position;
        int64_t stride;
        if (own >= S) {
            position = own + long_stride;   // 5p; p itself stays
            stride = p - h;
        } else {
            const int64_t offset = (S - own) % (2 * p);
            if (offset == 0) {
                position = S;
                stride = long_stride;
            } else if (offset <= long_stride) {
                position = S + long_stride - offset;
                stride = p - h;
            } else {
                position = S + 2 * p - offset;
                stride = long_stride;
            }
        }
        for (position -= S; position < sieve_segment; position += stride, stride = 2 * p - stride)
            scratch.segment[position] = 0;
    }
}

// Each thread writes its own 32 candidates; bytes at or past limit/2 are never touched.
TORVEL_HD void segsieve_write_phase(int block, int t, const sieve_scratch& scratch, uint32_t limit, uint8_t* out)
{
    const int64_t S = int64_t(sieve_segment) * block;
    for (int b = 0; b < 32; b++) {
        const int L = 32 * t + b;
        const int64_t byte = sieve_number(S + L) >> 1;
        if (byte < int64_t(limit / 2)) out[byte] = scratch.segment[L];
    }
}
