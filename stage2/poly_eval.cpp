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

double* new_buffer()
{
    void* p = nullptr;
    DEVICE_CHECK(device_malloc(&p, sizeof(double) * size_t(g_transform.n)));
    return static_cast<double*>(p);
}

void free_buffers(std::vector<double*>& buffers)
{
    for (double* b : buffers)
        if (b) DEVICE_CHECK(device_free(b));
    buffers.clear();
}

void to_product_form(poly_state& s, double* buffer)
{
    engine_forward(buffer, buffer);
    engine_premultiply(buffer);
    s.count += 1;
}

// dst ← x^E as weighted digits.
void power(poly_state& s, double* dst, const mpz_class& E, float* err)
{
    s.count = power_of_base(dst, E.get_mpz_t(), s.count, err);
}

// The error slot into *err; false when it reached the limit (g_quitting then 2).
bool error_sound(float* err)
{
    *err = engine_read_error();
    if (roundoff_too_large(*err)) g_quitting = 2;
    return g_quitting != 2;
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

}  // namespace

bool poly_start(poly_state& s, const poly_shape& shape, int K, float* err)
{
    s = poly_state{};
    s.shape = shape;
    const int D = shape.D;
    const int d = half_d(s);
    std::vector<double*> half(size_t(d) + 1, nullptr);
    for (double*& b : half) b = new_buffer();
    s.rho = new_buffer();
    if (!build_poly_coefficients(shape.steps, half, &s.count, err)) {
        s.u = half;
        poly_release(s);
        return false;
    }
    // u_t = p_(d+t) · q^((d² − t²)/2), p_(d+t) = p_(d−t), in the buffer of p_(d−t).
    for (int t = 0; t <= d; ++t) {
        double* const p = half[size_t(d - t)];
        power(s, s.rho, chirp_exponent(D, d) - chirp_exponent(D, t), err);
        engine_multiply_digits(s.rho, p, nullptr, *err, nullptr);
        engine_forward(s.rho, p);
        engine_premultiply(p);
        s.count += 3;
        s.u.push_back(p);
    }
    s.q = new_buffer();
    s.values.assign(size_t(shape.m), nullptr);
    for (double*& b : s.values) b = new_buffer();
    power(s, s.q, D, err);
    to_product_form(s, s.q);
    s.window.assign(size_t(2 * d + shape.m), nullptr);
    for (double*& b : s.window) b = new_buffer();
    start_window(s, K, err);
    if (!still_sound(err)) {
        poly_release(s);
        return false;
    }
    return true;
}

bool poly_block(poly_state& s, double* acc, int32_t* digits, float* err)
{
    const int d = half_d(s);
    const int m = s.shape.m;
    // Value k of the block: u_0 w_(K+k) + Σ_t u_t (w_(K+k+t) + w_(K+k−t)), where
    // w_(K+k+t) has window index k + d + t.
    std::vector<product_term> terms(size_t(m) * size_t(d + 1));
    for (int k = 0; k < m; ++k) {
        product_term* sum_terms = terms.data() + size_t(k) * size_t(d + 1);
        const auto w = [&](int t) { return s.window[size_t(k + d + t)]; };
        sum_terms[0] = {s.u[0], w(0), nullptr, 1.0};
        for (int t = 1; t <= d; ++t) sum_terms[t] = {s.u[size_t(t)], w(t), w(-t), 1.0};
    }
    engine_sums_of_products(s.values.data(), terms.data(), d + 1, m, *err);
    s.count += m;
    for (int k = 0; k < m; ++k) {
        to_product_form(s, s.values[size_t(k)]);
        engine_multiply_digits(acc, s.values[size_t(k)], nullptr, *err, k == m - 1 ? digits : nullptr);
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
    free_buffers(s.u);
    free_buffers(s.window);
    free_buffers(s.values);
    std::vector<double*> single = {s.rho, s.q};
    free_buffers(single);
    s.rho = s.q = nullptr;
}
