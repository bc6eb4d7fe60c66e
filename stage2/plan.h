// Choice of the stage 2 block size d, Brent-Suyama exponent e and pass size nrp
// by a transform-count cost model, and the estimators of stage 2 transforms.
#pragma once

#include <cstdint>

struct stage2_plan {
    int b1;
    int b2;
    int d;
    int e;
    int nrp;
};

// Ends the process with status 3 when no candidate fits the budget.
stage2_plan choose_stage2_plan(int b1, int b2, int d2_setting, int e2_setting, int stage2_buffer_count);
int approx_init_cost(int k, int s, int e);
int init_cost(int k, int s, int e);
int pass_init_cost(int count, int start, int e, const uint8_t* rp_gaps);

// Rows of stage 2 for a plan: first odd row index and the limit (rows first_m, first_m+2, ..., m_limit-1).
// next_prime is the smallest odd prime not dividing the base of d.
int stage2_low_bound(int b1, int b2, int next_prime);
