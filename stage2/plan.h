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

// The cheapest plan, or one with d = 0 when no candidate fits the budget and the cost limit.
stage2_plan choose_stage2_plan(int b1, int b2, int d2_setting, int e2_setting, int stage2_buffer_count);
// False, after one line naming the bounds and the budget, when the plan has d = 0.
bool stage2_plan_found(const stage2_plan& plan, int d2_setting, int e2_setting, int stage2_buffer_count);
// Whether stage 2 can be planned for these inputs, said as stage2_plan_found says it.
bool stage2_plannable(int b1, int b2, int d2_setting, int e2_setting, int stage2_buffer_count);

// The largest -d2 the planner can use. Every candidate costs at least 2e(d/2 - passes)
// transforms with at most rp_est(d) <= 480d/2310 passes, so at least 1.1688d at e = 2 (the
// cheapest e, after the measured scaling); above 15,311,000 that alone reaches the cost
// limit of 17,895,697 and no plan can be found.
constexpr int max_d2 = 15300000;
// The most buffers a plan can use: the relative primes of the largest d in one pass, and
// the e + 1 = 13 table buffers of the largest e. A larger -nrp2 buys nothing.
constexpr int max_nrp2 = max_d2 / 2310 * 480 + 13;
// Transforms to set up the difference table at odd k for the base raised to s^e:
// the planner's estimate, and the count from the exact exponents.
int approx_init_cost(int k, int s, int e);
int init_cost(int k, int s, int e);
// Transforms to fill the slots of one pass of `count` relative primes from index `start`.
int pass_init_cost(int count, int start, int e, const uint8_t* rp_gaps);

// 3, 5, ..., 53 without 37 and 41, then 0. The first entries are the base primes of d,
// the entries after them the multipliers that move small primes onto multiples.
extern const int small_primes[14];

// How many base primes d has (2, 3 or 4): the planner reads it from the size of d
// (d >= 2310, >= 210, >= 30), the pairing from what d is divisible by. 0 when d < 30
// (or, by divisor, not a multiple of 30).
int base_prime_count_by_size(int d);
int base_prime_count_by_divisor(int d);
// The smallest odd prime that does not divide the base: small_primes[base_prime_count].
int next_prime_after_base(int base_prime_count);
// Odd residues below d prime to the base: floor(d / base) * phi-count of the base.
int rel_primes_for_base(int d, int base_prime_count);
// The planner's estimate rp_est (base by size) and the actual count (base by divisor).
int rp_estimate(int d);
int rel_prime_count(int d);

// Lower end of the directly covered range; the primes between B1 and it are moved to multiples.
int stage2_low_bound(int b1, int b2, int next_prime);
// First odd row index, and the limit: rows first_m, first_m + 2, ..., m_limit - 1.
int stage2_first_m(int low, int d);
int stage2_m_limit(int b2, int d);
