#include "stage2/poly_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "common/checkpoint_record.h"
#include "common/run_settings.h"
#include "engine/correlation.h"
#include "engine/fft_lengths.h"
#include "stage2/poly_blocks.h"
#include "stage2/stored_plan.h"

namespace {

// D with many small prime factors: the most numbers covered (D per value) for the
// fewest baby steps (d = φ(D)/2). From 30 to 4620; a larger D only pays with more
// memory than a GPU has at the lengths users run.
const int candidate_D[] = {30,  60,  90,  120, 150, 180, 210, 330, 390,  420,  462,  510,  630, 660,
                           690, 770, 840, 924, 990, 1050, 1260, 1470, 1540, 1680, 1890, 2100, 2310,
                           2730, 3150, 3570, 3990, 4620};

// Costs in squaring steps of the same length, measured with poly_stage2_benchmark at
// 1M and 5760K on 1 and 8 threads (a loaded machine): a value costs a fixed part
// (the next w: two products and two transforms; c_K's transform and its product
// into the accumulator; 5.4–6.0) and a pointwise term of its sum: 0.12–0.18 in
// blocks of 8 values, whose sums read their operands once, but 0.4–0.9 alone (whole
// runs at 1M, 8 threads, blocks of one value), so most of a term is the reading of
// its operands, which a block's m sums share. A pairing product costs about 1.3–1.7
// squarings and the pairing spends about 0.85 of them a prime.
constexpr double value_fixed = 5.7;
constexpr double term_compute = 0.08;
constexpr double term_operands = 0.56;
constexpr double pairing_product = 1.6;
constexpr double pairing_products_per_prime = 0.85;

// A term of one of m sums that share their operands.
double term_cost(int m) { return term_compute + term_operands / m; }

// Round-off of a sum of t products about √t times one product's; this much of the
// limit of 0.40 is allowed.
constexpr double sum_error_allowed = 0.30;

// About π(x), as the pairing route's plan counts them.
double primes_below(double x) { return x < 3 ? 0 : x / (std::log(x) - 1); }

// φ(D)/2 from D's prime factors (the bounds model plans thousands of times).
int baby_step_count(int D)
{
    int phi = D, rest = D;
    for (int f = 2; f <= rest; ++f)
        if (rest % f == 0) {
            phi = phi / f * (f - 1);
            while (rest % f == 0) rest /= f;
        }
    return phi / 2;
}

// P's coefficients by the product tree of poly_coefficients.cpp: d sums for the
// factors' middle coefficients, then per product of half-degrees a and b, a + b + 1
// sums (one transform each way) that share their a + b + 2 operands, of about
// (a + 1)(b + 1) terms in all.
double tree_cost(int d)
{
    std::vector<int> level(size_t(d), 1);
    double sums = d, cost = d * term_cost(1);
    while (level.size() > 1) {
        std::vector<int> next;
        for (size_t i = 0; i + 1 < level.size(); i += 2) {
            const int a = level[i], b = level[i + 1];
            sums += a + b + 1;
            cost += double(a + 1) * (b + 1) * term_compute + (a + b + 2) * term_operands;
            next.push_back(a + b);
        }
        if (level.size() % 2 == 1) next.push_back(level.back());
        level = next;
    }
    return sums + cost;
}

// The bounds model plans thousands of times: each d's tree is costed once.
double coefficients_cost(int d)
{
    static std::vector<double> known;
    if (size_t(d) >= known.size()) known.resize(size_t(d) + 1, -1);
    if (known[size_t(d)] < 0) known[size_t(d)] = tree_cost(d);
    return known[size_t(d)];
}

double set_up_cost(const poly_plan& plan)
{
    const double d = plan.d;
    // P's coefficients, x^r and x^2r (x^r by steps of x² over the odd numbers below
    // D/2, then a square), the u powers, and the first window: w_K by powering and
    // the chirp over 2d + m values.
    const double coefficients = coefficients_cost(plan.d) + 2 * d;
    const double baby_powers = plan.D / 4.0 + 2 * d;
    const double u_powers = (d + 1) * (1.5 * std::log2(plan.D * d * d / 2 + 2) + 1.5);
    const double window = 1.5 * std::log2(double(plan.D) * plan.first_K * plan.first_K + 2) + 2 * (2 * d + plan.m);
    return coefficients + baby_powers + u_powers + window;
}

}  // namespace

std::vector<int> poly_baby_steps(int D)
{
    std::vector<int> steps;
    for (int r = 1; 2 * r < D; ++r)
        if (std::gcd(r, D) == 1) steps.push_back(r);
    return steps;
}

int poly_buffers(int d, int m)
{
    return (d + 1) + (2 * d + m) + 2 + m;
}

bool poly_sums_fit(float product_error, int d)
{
    return product_error <= 0 ||
           product_error * std::sqrt(2.0 * d + 1) * correlation_error_growth() <= sum_error_allowed;
}

int poly_plan_buffers(int d, int m)
{
    if (engine_correlates()) return correlated_plan_buffers(d, m);
    // u, the window, ρ, q and the block's values, and the accumulator; the set-up's
    // P (d + 1 buffers, ρ and at most 2d + 4 for its product tree) fits in the same
    // count (m ≥ 1).
    return poly_buffers(d, m) + 1;
}

void poly_plan_range(poly_plan& plan, int b1, int b2)
{
    const long long D = plan.D;
    // A prime q coprime to D is KD ± r with K the multiple of D nearest to q.
    plan.first_K = int((b1 + 1 + D / 2) / D);
    const int last_K = int((b2 + D / 2) / D);
    const int values = last_K - plan.first_K + 1;
    const int blocks = (values + plan.m - 1) / plan.m;
    plan.end_K = plan.first_K + blocks * plan.m;
    plan.covered_b2 = int((plan.end_K - 1) * D + D / 2 - 1);
}

poly_plan choose_poly_plan(int b1, int b2, int buffers, float product_error)
{
    poly_plan best{};
    for (const int D : candidate_D) {
        // Every prime factor of D must lie at or below B1: stage 2 never sees them.
        int largest = 1, rest = D;
        for (int f = 2; f <= rest; ++f)
            while (rest % f == 0) {
                largest = f;
                rest /= f;
            }
        if (largest > b1) continue;
        poly_plan plan{};
        plan.D = D;
        plan.d = baby_step_count(D);
        if (!poly_sums_fit(product_error, plan.d)) continue;
        if (engine_correlates()) {
            plan.m = 1;
            poly_plan_range(plan, b1, b2);
            const correlated_blocks blocks = choose_correlated_blocks(plan.d, plan.end_K - plan.first_K, buffers);
            if (blocks.m == 0) continue;
            plan.m = blocks.m;
            poly_plan_range(plan, b1, b2);
            plan.cost = set_up_cost(plan) + blocks.cost;
            if (best.D == 0 || plan.cost < best.cost) best = plan;
            continue;
        }
        // Blocks of up to 16 values (two buffers each, in the window and as a value),
        // as even as the values allow: a block's sums read their operands once, and
        // the last block's values past B2 are wasted.
        const int room = (buffers - poly_plan_buffers(plan.d, 0)) / 2;
        if (room < 1) continue;
        plan.m = 1;
        poly_plan_range(plan, b1, b2);
        const int values = plan.end_K - plan.first_K;
        const int widest = room < 16 ? room : 16;
        const int blocks = (values + widest - 1) / widest;
        plan.m = (values + blocks - 1) / blocks;
        poly_plan_range(plan, b1, b2);
        plan.cost = set_up_cost(plan) + double(plan.end_K - plan.first_K) * (value_fixed + term_cost(plan.m) * (plan.d + 1));
        if (best.D == 0 || plan.cost < best.cost) best = plan;
    }
    return best;
}

double pairing_cost(int b1, int b2)
{
    const double primes = primes_below(b2) - primes_below(b1 > 2 ? b1 : 2);
    return primes * pairing_products_per_prime * pairing_product;
}

bool poly_shape_usable(int D, int m)
{
    for (const int c : candidate_D)
        if (c == D) return m >= 1 && m <= 1 << 20;
    return false;
}

bool stored_poly_fields_usable(const checkpoint_trailer& trailer, char* reason, size_t size)
{
    const int b1 = trailer.b1, b2 = trailer.b2;
    const int D = trailer.d, m = trailer.nrp, K = trailer.resume_row;
    if (b1 <= 0 || b2 <= b1) {
        std::snprintf(reason, size, "its B2 %d is not above its B1 %d", b2, b1);
        return false;
    }
    if (!poly_shape_usable(D, m)) {
        std::snprintf(reason, size, "its D %d and m %d are no plan's", D, m);
        return false;
    }
    poly_plan plan{};
    plan.D = D;
    plan.m = m;
    poly_plan_range(plan, b1, b2);
    if (K < plan.first_K || K > plan.end_K || (K - plan.first_K) % m != 0) {
        std::snprintf(reason, size, "its next K %d is no block start from %d to %d", K, plan.first_K, plan.end_K);
        return false;
    }
    if (trailer.pass_start != 0 || trailer.pair_index != 0) {
        std::snprintf(reason, size, "it holds a pass start or pair index");
        return false;
    }
    return stored_counters_usable(trailer, reason, size);
}

int headroom_length(int p, int n)
{
    const int longer = next_longer_fft_length(n);
    return longer == 0 || p < 0.8 * longer * std::log(double(longer)) ? 0 : longer;
}

int buffers_at(int buffers, int n, int longer) { return int((long long)buffers * n / longer); }

float product_error_at(float error, int p, int n, int target)
{
    // The largest error of a product grows with the square of the digits' size and
    // about the square root of the length; at a fixed p a length of b bits a digit
    // against b' changes it by 4^(b' − b)·√(target/n).
    return float(error * std::pow(4.0, double(p) / target - double(p) / n) * std::sqrt(double(target) / n));
}

std::vector<int> stage2_lengths(int p, int n, bool may_lengthen)
{
    std::vector<int> lengths = {n};
    // The next length, and others up to a third longer: past that the products cost
    // more than wider sums save.
    for (int longer = may_lengthen ? headroom_length(p, n) : 0;
         longer != 0 && (lengths.size() == 1 || 3LL * longer <= 4LL * n); longer = headroom_length(p, longer))
        lengths.push_back(longer);
    return lengths;
}

namespace {

// The cheapest plan at `length` for a stage 2 that starts at n: the same memory in
// buffers of that length, the round-off estimated there from `error` at n, and the
// cost in squarings at n (a product at the longer length costs about the ratio of
// the lengths more).
poly_length_choice plan_at_length(int p, int n, int length, int b1, int b2, int buffers, float error)
{
    const poly_plan plan =
        choose_poly_plan(b1, b2, buffers_at(buffers, n, length), product_error_at(error, p, n, length));
    return {length, plan, plan.D != 0 ? plan.cost * length / n : HUGE_VAL};
}

}  // namespace

poly_length_choice choose_poly_length(int p, int n, int b1, int b2, int buffers, float error, bool may_lengthen)
{
    poly_length_choice best{n, poly_plan{}, HUGE_VAL};
    for (const int length : stage2_lengths(p, n, may_lengthen)) {
        const poly_length_choice here = plan_at_length(p, n, length, b1, b2, buffers, error);
        if (here.cost < best.cost) best = here;
    }
    return best;
}

float expected_product_error(int p, int n)
{
    // Measured at the end of stage 1: 0.1016 at p = 103,914,803 on 5760K (17.62 bits a
    // digit); the same rule gives 0.165 for p = 19,500,017 on 1024K, measured 0.159.
    constexpr double measured = 0.1016, measured_bits = 103914803.0 / 5898240, measured_n = 5898240;
    return float(measured * std::pow(4.0, double(p) / n - measured_bits) * std::sqrt(n / measured_n));
}

namespace {

// The length the sums' headroom takes a stage 2 of p to from n, chosen once for the
// bounds model's thousands of plans at bounds of the size it weighs (about 10^6 and
// 10^8: the choice depends on the buffers and the round-off, little on the bounds).
int modelled_stage2_length(int p, int n, int buffers)
{
    static int known_p = 0, known_n = 0, known_buffers = 0, known_length = 0;
    if (p != known_p || n != known_n || buffers != known_buffers) {
        const poly_length_choice chosen =
            choose_poly_length(p, n, 1000000, 100000000, buffers, expected_product_error(p, n), true);
        known_p = p, known_n = n, known_buffers = buffers;
        known_length = chosen.plan.D != 0 ? chosen.n : n;
    }
    return known_length;
}

}  // namespace

double stage2_route_cost(int p, int n, int b1, long long b2, int stage2_buffer_count, double pairing)
{
    const int route = g_settings.Stage2Route;
    if ((route != 1 && route != 2) || b2 > 2000000000 || n <= 0) return pairing;
    const poly_length_choice chosen = plan_at_length(p, n, modelled_stage2_length(p, n, stage2_buffer_count), b1,
                                                     int(b2), stage2_buffer_count, expected_product_error(p, n));
    if (chosen.plan.D == 0) return pairing;
    return route == 1 ? chosen.cost : std::min(chosen.cost, pairing);
}
