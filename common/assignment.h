// One unit of work: a P-1 run on the Mersenne number 2^exponent - 1.
#pragma once

#include <cstdint>

constexpr int assignment_text_max = 131;

// Limits of the values an assignment may carry, checked where they are read.
// B1: its stage 1 exponent, about 1.44 B1 bits, builds in a few seconds (ten times that B1
// takes a minute, in single products of GMP that no stop request can cut short), and its
// iteration count stays far inside the signed 32-bit counter.
constexpr int max_b1 = 100000000;
// B2: above this no stage 2 plan fits the planner's cost limit for any B1 up to 10^9,
// any -d2, -e2 or buffer count (the largest that fits is about 1.284e9, at B1 = 10^9).
constexpr int max_b2 = 1300000000;
// Trial-factoring depth in bits: the bounds model weighs factors from 2^tf up.
constexpr int max_tf_depth = 99;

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
