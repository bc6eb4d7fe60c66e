#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bounds/bounds.h"
#include "common/assignment.h"
#include "common/run_settings.h"
#include "engine/fft_lengths.h"
#include "stage2/poly_plan.h"

namespace {

// Trial-factoring depths beyond this many bits are taken as this many: 2^tf stays finite
// in a double, and from a few hundred bits on no term of the chance reaches the cut-off.
constexpr int tf_model_limit = 1000;
// B2 above 10^9 draws the run's warning of an expected failure: the search offers none.
constexpr int64_t b2_model_limit = 1000000000;
// The grid of B1: steps of 5000 up to the first limit, coarser above, so that the search
// visits at most a few hundred values of B1 per decade (a step is at most 2.5 % of B1).
const struct {
    int below;
    int step;
} b1_grid[] = {{2000000, 5000}, {20000000, 50000}, {max_b1, 500000}};

int b1_step(int b1)
{
    for (const auto& g : b1_grid)
        if (b1 < g.below) return g.step;
    return b1_grid[sizeof b1_grid / sizeof b1_grid[0] - 1].step;
}

struct bounds_inputs {
    int p;
    int tf;
    int nrp;
    int n;  // the length p runs at
};

// Chance of a factor for B1 and B2 = x. A factor q of 2^p - 1 is 2kp + 1; factors of j bits
// exist with chance about 1/j, and (q - 1)/(2p) is then about 1.5 * 2^(j-1)/(2p). Each term
// is the chance that this number is B1-smooth, or B1-smooth apart from one prime up to x
// (judged at that prime's average size A). Factors below 2^tf are known not to exist.
double success_probability(const bounds_inputs& in, int b1, int64_t x)
{
    double d = std::log(double(b1));
    double g = std::log(double(x));
    double size = std::pow(2.0, in.tf) * 1.5 * 0.5 / in.p;
    int64_t average = (x + b1) / 2;
    double k = std::log(size);
    double i = std::log(size / average);
    double sum = 0;
    int bits = in.tf;
    for (;;) {
        if (i > 0) {
            double n = dickman_rho(d / k);
            double r = dickman_rho(g / k);
            double o = dickman_rho(d / i);
            double pr = dickman_rho(g / i);
            double q = n + (r - n) * o / pr;
            // Far out, every rho underflows to 0 and q is 0/0: no chance is left there either.
            if (!(q >= 0.0001)) break;
            bits++;
            sum += q / bits;
        } else {
            bits++;
        }
        k += std::log(2.0);
        i += std::log(2.0);
    }
    return sum;
}

// Stage 2 transforms for B1 and B2 = x: about one product per prime between them plus
// the row set-ups, whose count falls with the number of buffers; the polynomial
// route's plan cost instead where that route will run.
double stage2_cost(const bounds_inputs& in, int b1, int64_t x)
{
    if (x == b1) return 0;
    double delta = double(x - b1);
    double primes = x / (std::log(double(x)) - 1) - b1 / (std::log(double(b1)) - 1);
    double primes_low = static_cast<uint32_t>(static_cast<int64_t>(primes));
    double h;
    if (in.nrp <= 8) {
        double rows = static_cast<uint32_t>(std::ceil(48.0 / (in.nrp - 3)));
        h = rows * std::ceil(delta / 210) + 1.1 * primes_low;
    } else {
        double j = std::ceil(delta / 4620);
        double rows = static_cast<uint32_t>(std::ceil(480.0 / (in.nrp - 3)));
        double paired = static_cast<uint32_t>(0.5 * primes_low * primes_low / (delta * 480 / 2310));
        h = primes_low - paired + 2 * j * rows + 90 * rows + 2400;
    }
    return stage2_route_cost(in.p, in.n, b1, x, in.nrp, 1.09 * h);
}

}  // namespace

// Net value = chance * (squarings the saved tests would cost) - squarings spent. For each
// B1 the B2 search climbs while the value grows and stops once it falls below 90% of the
// best; the B1 search does the same over the best pair per B1. Inputs outside what the
// model means are taken at its edges, and the grids end at the largest bounds a run
// takes, so the search ends on every input; a stop request ends it early.
bounds_choice choose_bounds(int p, int tf, double ts, int nrp)
{
    const bounds_choice fallback = {10000, 250000, 0};
    if (p < 2) return fallback;
    build_rho_table();
    const bounds_inputs in = {p, std::min(std::max(tf, 0), tf_model_limit), std::max(nrp, 4),
                              choose_fft_length(p, 0, {length_automatic, 0})};
    // Not a number counts as none saved.
    double f = (ts > 0 ? std::min(ts, 10.0) : 0) + 0.036;

    bounds_choice best = {0, 0, 0};
    double best_stage1 = 0, best_stage2 = 0;
    for (int b1 = 10000; b1 <= max_b1 && g_quitting == 0; b1 += b1_step(b1)) {
        double o = 0, r = 0;
        int64_t m = b1;
        const int64_t x_limit = std::min(int64_t(100) * b1, b2_model_limit);
        for (int64_t x = b1; x <= x_limit; x += b1 / 4) {
            double s = success_probability(in, b1, x);
            double h = stage2_cost(in, b1, x);
            if (x == b1) {
                o = s, r = h, m = x;
                continue;
            }
            double value = s * f * p - h;
            double best_value = o * f * p - r;
            if (value > best_value)
                o = s, r = h, m = x;
            else if (value < 0.9 * best_value)
                break;
        }
        double stage1 = std::ceil(1.44 * b1);
        double value = o * 1.15 * f * p - (r + stage1);
        double best_value = best.probability * 1.15 * f * p - (best_stage1 + best_stage2);
        if (b1 == 10000 || value > best_value) {
            best = {b1, static_cast<int>(m), o};
            best_stage1 = stage1;
            best_stage2 = r;
        } else if (value < 0.9 * best_value) {
            break;
        }
    }
    if (best.probability * 1.15 * f * p > best_stage1 + best_stage2) return best;
    return fallback;
}
