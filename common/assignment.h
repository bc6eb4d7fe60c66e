// One unit of work: a P-1 run on the Mersenne number 2^exponent - 1.
#pragma once

#include <cstdint>

constexpr int assignment_text_max = 131;

// The largest B1. Its stage 1 exponent, about 1.44 B1 bits, builds in a few seconds
// (ten times that B1 takes a minute, in single products of GMP that no stop request
// can cut short), and its iteration count stays far inside the signed 32-bit counter.
constexpr int max_b1 = 100000000;

enum assignment_kind { kind_none = 0, kind_pfactor = 1, kind_pminus1 = 2 };

struct assignment {
    int kind;
    uint32_t exponent;
    int fft_length;      // in doubles; 0 when not given
    int tf_depth;
    double tests_saved;  // assignment tools write decimals such as 0.5 or 1.3
    int b1;
    int b2;
    char aid[assignment_text_max + 1];
    char comment[assignment_text_max + 1];
};
