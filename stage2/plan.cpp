#include "stage2/plan.h"

#include <gmp.h>

#include <cmath>
#include <cstdio>

const int small_primes[14] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 43, 47, 53, 0};

namespace {

// The wheels of d by base prime count: modulus 2*3*5..., and the odd residues below it
// prime to the modulus (phi(modulus)/2).
const int base_modulus[5] = {1, 1, 30, 210, 2310};
const int base_rel_primes[5] = {0, 0, 8, 48, 480};

// Transforms of the warm-up of a difference table, by exponent e (index e/2 - 1),
// and of the warm-up steps to an odd k < 2e (index (k - 1)/2).
const int table_init_cost[6] = {10, 38, 102, 196, 346, 534};
const int warmup_cost[12] = {0, 2, 8, 18, 32, 50, 72, 96, 120, 144, 168, 192};

// Set-up transforms of a complete table at large k, a straight line in log2(k), by e.
struct cost_line {
    double slope;
    double intercept;
};
const cost_line init_cost_fit[6] = {
    {9.108, 10.7}, {30.349, 50.5}, {64.56, 137.6}, {110.224, 265.2}, {168.206, 478.6}, {237.888, 731.5},
};

// Measured correction of the model per exponent; 1 where none applies.
const double cost_scale[6] = {1.0, 0.87, 0.82, 1.0, 1.0, 0.75};

// A candidate must cost less than this to be chosen at all.
constexpr double initial_best_cost = 17895697.0;

const int exponent_candidates[] = {2, 4, 6, 8, 10, 12};

// Squarings plus multiplications of a left-to-right square-and-multiply power with exponent |v|.
int power_chain_length(const mpz_t v)
{
    int ones = mpz_sgn(v) ? int(mpn_popcount(mpz_limbs_read(v), mpz_size(v))) : 0;
    return int(mpz_sizeinbase(v, 2)) - 2 + ones;
}

int next_block_candidate(int d)
{
    if (d > 2310) return d - 2310;
    if (d > 210) return d - 210;
    return d - 30;
}

}  // namespace

int base_prime_count_by_size(int d)
{
    for (int count = 4; count >= 2; count--)
        if (d >= base_modulus[count]) return count;
    return 0;
}

int base_prime_count_by_divisor(int d)
{
    if (d <= 0) return 0;
    for (int count = 4; count >= 2; count--)
        if (d % base_modulus[count] == 0) return count;
    return 0;
}

int next_prime_after_base(int base_prime_count)
{
    return small_primes[base_prime_count];
}

int rel_primes_for_base(int d, int base_prime_count)
{
    return d / base_modulus[base_prime_count] * base_rel_primes[base_prime_count];
}

int rp_estimate(int d)
{
    return rel_primes_for_base(d, base_prime_count_by_size(d));
}

int rel_prime_count(int d)
{
    return rel_primes_for_base(d, base_prime_count_by_divisor(d));
}

int stage2_low_bound(int b1, int b2, int next_prime)
{
    // Each prime q in (B1, low) keeps a multiple q*s in [low, B2] for some s from
    // next_prime to 53: q*53 > 53*B1 reaches low, q*next_prime stays within B2.
    int64_t q = next_prime;
    if (q * b1 * 53 < b2) return 53 * b1 + 1;
    if (q * b1 < b2) return b2 / next_prime + 1;
    return b1 + 1;
}

int stage2_first_m(int low, int d)
{
    return 2 * (((low >> 1) - 1) / d) + 1;
}

int stage2_m_limit(int b2, int d)
{
    int64_t half = (int64_t(b2) + 1) >> 1;
    return int(2 * ((half + d - 1) / d));
}

int approx_init_cost(int k, int s, int e)
{
    int cost = int(std::floor(3.0 * e * std::log2(double(s))));
    int index = e / 2 - 1;
    if (k < 2 * e) return cost + warmup_cost[(k - 1) / 2] + table_init_cost[index];
    return cost + int(std::floor(init_cost_fit[index].slope * std::log2(double(k)) + init_cost_fit[index].intercept));
}

int init_cost(int k, int s, int e)
{
    mpz_t power;
    mpz_init(power);
    mpz_ui_pow_ui(power, unsigned(s), unsigned(e));
    int acc = power_chain_length(power);
    mpz_clear(power);
    if (k < 2 * e) return table_init_cost[e / 2 - 1] + warmup_cost[(k - 1) / 2] + 2 * acc + 1;

    // v_j = (k - 2j)^e, then in place the backward differences with step 2: v_j = nabla^j k^e.
    mpz_t v[13];
    for (int j = 0; j <= e; j++) {
        mpz_init(v[j]);
        mpz_ui_pow_ui(v[j], unsigned(k - 2 * j), unsigned(e));
    }
    for (int i = 0; i < e; i++)
        for (int j = e; j > i; j--) mpz_sub(v[j], v[j - 1], v[j]);
    for (int j = 0; j <= e; j++) {
        acc += power_chain_length(v[j]);
        mpz_clear(v[j]);
    }
    return 2 * acc + 2 * e + 3;
}

int pass_init_cost(int count, int start, int e, const uint8_t* rp_gaps)
{
    int r_first = 1;
    for (int k = 1; k <= start; k++) r_first += 2 * rp_gaps[k];
    int base = r_first == 1 ? table_init_cost[e / 2 - 1] + 1 - e * e / 2 : init_cost(r_first, 1, e);
    int r_last = r_first;
    for (int k = start + 1; k < start + count; k++) r_last += 2 * rp_gaps[k];
    return base + (r_last - r_first) * e;
}

stage2_plan choose_stage2_plan(int b1, int b2, int d2_setting, int e2_setting, int stage2_buffer_count)
{
    stage2_plan best_plan = {b1, b2, 0, 0, 0};
    double best_cost = initial_best_cost;
    int exponent_count = e2_setting ? 1 : int(sizeof exponent_candidates / sizeof exponent_candidates[0]);
    const int* exponents = e2_setting ? &e2_setting : exponent_candidates;

    for (int d = d2_setting ? d2_setting : 9240; d >= 2; d = d2_setting ? 0 : next_block_candidate(d)) {
        int rp_est = rp_estimate(d);
        if (rp_est == 0) continue;
        int low = stage2_low_bound(b1, b2, next_prime_after_base(base_prime_count_by_size(d)));
        int first_m = stage2_first_m(low, d);
        int m_limit = stage2_m_limit(b2, d);
        double O = double(m_limit) * d;
        for (int c = 0; c < exponent_count; c++) {
            int e = exponents[c];
            // The e + 1 difference-table buffers come first; the rest hold relative primes.
            int f0 = stage2_buffer_count - e - 1;
            if (f0 <= 0) break;
            // More buffers than relative primes give the same single pass; the count
            // stays small enough for the sums below.
            if (f0 > rp_est) f0 = rp_est;
            int passes = (rp_est + f0 - 1) / f0;
            int nrp = f0;
            while (nrp > 1 && (rp_est + nrp - 2) / (nrp - 1) == passes) nrp--;

            int64_t P = int64_t(passes) * approx_init_cost(first_m, d, e);
            for (int j = 0; j < passes; j++)
                P += approx_init_cost(int(int64_t(j) * d * nrp / rp_est) | 1, 1, e);

            // Multiplications: primes up to O less those up to B1, less the expected
            // number of pairs in which both numbers are prime.
            double I = O / (std::log(O) - 1) - b1 / (std::log(double(b1)) - 1);
            I -= 0.5 * I * I / (double(m_limit - first_m) * rp_est);
            double J = double(m_limit - first_m) * passes * e;
            int64_t K = int64_t(2 * e) * (d / 2 - passes) + P - e * e / 2;
            double cost = std::trunc(std::trunc(I) * 2.2 + J + double(K));
            cost = std::trunc(cost * cost_scale[e / 2 - 1]);
            if (cost < best_cost) {
                best_cost = cost;
                best_plan.d = d;
                best_plan.e = e;
                best_plan.nrp = nrp;
            }
        }
    }
    return best_plan;
}

bool stage2_plan_found(const stage2_plan& plan, int d2_setting, int e2_setting, int stage2_buffer_count)
{
    if (plan.d != 0) return true;
    std::printf("No stage 2 plan fits B1 = %d, B2 = %d with %d buffers", plan.b1, plan.b2, stage2_buffer_count);
    if (d2_setting) std::printf(", d = %d", d2_setting);
    if (e2_setting) std::printf(", e = %d", e2_setting);
    std::printf(": lower B2 or give stage 2 more memory.\n");
    std::fflush(stdout);
    return false;
}

bool stage2_plannable(int b1, int b2, int d2_setting, int e2_setting, int stage2_buffer_count)
{
    const stage2_plan plan = choose_stage2_plan(b1, b2, d2_setting, e2_setting, stage2_buffer_count);
    return stage2_plan_found(plan, d2_setting, e2_setting, stage2_buffer_count);
}
