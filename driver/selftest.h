// Built-in self-test: exponents whose P-1 factors are known.
#pragma once

#include <cstdint>

enum selftest_kind { selftest_tests_saved = 1, selftest_bounds = 2 };

struct selftest_case {
    int level;          // 1: run by -selftest and -selftest2; 2: by -selftest2 only
    int kind;
    int exponent;
    int fft_length;     // in doubles; the FFT length setting for the run
    int tests_saved;    // kind selftest_tests_saved only
    int b1;
    int b2;             // 0 lets the bounds selection choose
    uint64_t expected;  // low 64 bits of the factor the GCD must report
    float estimate;     // seconds, for the help text
};

extern const selftest_case selftest_cases[];
extern const int selftest_case_count;

void run_selftest(int level);
// Whole seconds the level is expected to take.
int selftest_eta(int level);
