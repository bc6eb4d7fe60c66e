#include "stage2/poly_eval.h"

#include <gmpxx.h>

#include <algorithm>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/roundoff.h"
#include "stage2/poly_coefficients.h"
#include "stage2/residue_products.h"

namespace {

void to_product_form(poly_state& s, double* buffer)
{
    engine_forward(buffer, buffer);
    engine_premultiply(buffer);
    s.count += 1;
}

// dst ← x^E as weighted digits.
void power(poly_state& s, double* dst, const mpz_class& E, float* err)
{
    s.count = power_of_base(dst, s.base, E.get_mpz_t(), s.count, err);
}

// The error slot into *err; false when it reached the limit.
bool error_sound(float* err)
{
    *err = engine_read_error();
    return !roundoff_too_large(*err);
}

// As error_sound, and false on a stop request too.
bool still_sound(float* err) { return error_sound(err) && g_quitting == 0; }

int half_d(const poly_state& s) { return int(s.shape.steps.size()); }

mpz_class chirp_exponent(int D, long j) { return mpz_class(D / 2) * j * j; }

// w_(j+1) = w_j · ρ_j into dst, ρ ← ρ_j · q.
void chirp_step(poly_state& s, double* dst, const double* w, const float* err)
{
    engine_forward(s.rho, s.rho);
    engine_multiply(dst, s.rho, w, true, *err);
    engine_multiply(s.rho, s.rho, s.q, true, *err);
    to_product_form(s, dst);
    s.count += 3;
}

// The window of the block at K: w_j for j = K − d … K + m − 1 + d, from the larger of
// K − d and 0 by the chirp; below 0 as w_−j.
void start_window(poly_state& s, int K, float* err)
{
    const int D = s.shape.D;
    const int d = half_d(s);
    const int low = K - d;
    const int high = K + s.shape.m - 1 + d;
    const int first = std::max(low, 0);
    double* const w_first = s.window[size_t(first - low)];
    power(s, w_first, chirp_exponent(D, first), err);
    to_product_form(s, w_first);
    power(s, s.rho, mpz_class(D / 2) * (2 * first + 1), err);
    for (int j = first; j < high; ++j) chirp_step(s, s.window[size_t(j + 1 - low)], s.window[size_t(j - low)], err);
    for (int j = low; j < 0; ++j) copy_residue(s.window[size_t(j - low)], s.window[size_t(-j - low)]);
    s.K = K;
}

// The block's m sums, directly: value k is u_0 w_(K+k) + Σ_t u_t (w_(K+k+t) + w_(K+k−t)),
// where w_(K+k+t) has window index k + d + t.
void sum_block(poly_state& s, const float* err)
{
    const int d = half_d(s);
    const int m = s.shape.m;
    std::vector<product_term> terms(size_t(m) * size_t(d + 1));
    for (int k = 0; k < m; ++k) {
        product_term* sum_terms = terms.data() + size_t(k) * size_t(d + 1);
        const auto w = [&](int t) { return s.window[size_t(k + d + t)]; };
        sum_terms[0] = {s.u[0], w(0), nullptr, 1.0};
        for (int t = 1; t <= d; ++t) sum_terms[t] = {s.u[size_t(t)], w(t), w(-t), 1.0};
    }
    engine_sums_of_products(s.values.data(), terms.data(), d + 1, m, *err);
}

// u_t = p_(d+t) · v_t with v_t = q^((d² − t²)/2), p_(d+t) = p_(d−t), in the buffer of
// p_(d−t), pre-multiplied. From v_d = 1 down, v_(t−1) = v_t · r_t with the ratios
// r_t = q^((2t−1)/2) = x^(D(2t−1)/2), made upwards first (r_(t+1) = r_t · q): three
// products a t instead of a power of about log2(D·d²) squarings each.
void make_u(poly_state& s, std::vector<double*>& half, float* err)
{
    const int d = half_d(s);
    std::vector<double*> ratio(size_t(d), nullptr);
    for (double*& b : ratio) b = new_residue_buffer();
    double* const v = new_residue_buffer();
    power(s, v, s.shape.D / 2, err);
    for (int t = 1; t <= d; ++t) {
        copy_residue(ratio[size_t(t - 1)], v);
        to_product_form(s, ratio[size_t(t - 1)]);
        if (t < d) engine_multiply_digits(v, s.q, nullptr, *err, nullptr);
        s.count += 2;
    }
    power(s, v, 0, err);
    s.u.assign(size_t(d) + 1, nullptr);
    for (int t = d; t >= 0; --t) {
        double* const p = half[size_t(d - t)];
        copy_residue(s.rho, v);
        engine_multiply_digits(s.rho, p, nullptr, *err, nullptr);
        engine_forward(s.rho, p);
        engine_premultiply(p);
        s.count += 3;
        s.u[size_t(t)] = p;
        if (t > 0) engine_multiply_digits(v, ratio[size_t(t - 1)], nullptr, *err, nullptr);
        s.count += 2;
    }
    free_residue_buffers(ratio);
    std::vector<double*> single = {v};
    free_residue_buffers(single);
}

}  // namespace

bool poly_start(poly_state& s, const double* base, const poly_shape& shape, int K, float* err)
{
    s = poly_state{};
    s.shape = shape;
    s.base = base;
    const int D = shape.D;
    const int d = half_d(s);
    std::vector<double*> half(size_t(d) + 1, nullptr);
    for (double*& b : half) b = new_residue_buffer();
    s.rho = new_residue_buffer();
    if (!build_poly_coefficients(s.base, shape.steps, half, &s.count, err)) {
        s.u = half;
        poly_release(s);
        return false;
    }
    s.q = new_residue_buffer();
    power(s, s.q, D, err);
    to_product_form(s, s.q);
    make_u(s, half, err);
    if (!shape.sum_directly && engine_correlation_start(s.correlation, s.u.data(), d, shape.m)) free_residue_buffers(s.u);
    if (!s.correlation.bins) {
        s.values.assign(size_t(shape.m), nullptr);
        for (double*& b : s.values) b = new_residue_buffer();
    }
    s.window.assign(size_t(2 * d + shape.m), nullptr);
    for (double*& b : s.window) b = new_residue_buffer();
    start_window(s, K, err);
    if (!still_sound(err)) {
        poly_release(s);
        return false;
    }
    return true;
}

bool poly_block(poly_state& s, double* acc, int32_t* digits, float* err)
{
    const int m = s.shape.m;
    double* const* values = s.window.data();
    if (s.correlation.bins) {
        engine_correlate(s.correlation, s.window.data(), s.window.data(), *err);
    } else {
        sum_block(s, err);
        values = s.values.data();
    }
    s.count += m;
    for (int k = 0; k < m; ++k) {
        to_product_form(s, values[k]);
        engine_multiply_digits(acc, values[k], nullptr, *err, k == m - 1 ? digits : nullptr);
        s.count += 2;
    }
    if (!error_sound(err)) return false;
    // The block at K + m keeps the last 2d values and makes m new ones in the
    // buffers of the first m.
    std::rotate(s.window.begin(), s.window.begin() + m, s.window.end());
    const size_t keep = s.window.size() - size_t(m);
    for (size_t i = keep; i < s.window.size(); ++i) chirp_step(s, s.window[i], s.window[i - 1], err);
    s.K += m;
    return error_sound(err);
}

void poly_release(poly_state& s)
{
    engine_correlation_release(s.correlation);
    free_residue_buffers(s.u);
    free_residue_buffers(s.window);
    free_residue_buffers(s.values);
    std::vector<double*> single = {s.rho, s.q};
    free_residue_buffers(single);
    s.rho = s.q = nullptr;
}
