#include "stage2/poly_coefficients.h"

#include <gmpxx.h>

#include <algorithm>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/roundoff.h"
#include "stage2/residue_products.h"

namespace {

// A palindromic polynomial of degree 2k by its coefficients p_0 … p_k, pre-multiplied.
using half_polynomial = std::vector<double*>;

struct tree_work {
    const double* base;  // x, pre-multiplied
    int* count;
    float* err;
    double* one;  // 1, pre-multiplied
};

void to_product_form(tree_work& w, double* buffer)
{
    engine_forward(buffer, buffer);
    engine_premultiply(buffer);
    *w.count += 1;
}

// out ← Σ terms as weighted digits, then in product form.
void sum_into(tree_work& w, double* out, const std::vector<product_term>& terms)
{
    engine_sum_of_products(out, terms.data(), int(terms.size()), *w.err);
    *w.count += 1;
    to_product_form(w, out);
}

// The error slot into *err; false when it reached the limit or a stop was asked.
bool still_sound(float* err)
{
    *err = engine_read_error();
    return !roundoff_too_large(*err) && g_quitting == 0;
}

// The factors x^r X² − (x^2r + 1) X + x^r as (x^r, −(x^2r + 1)), x^r by steps of x² over
// the odd numbers below the largest r and x^2r its square.
std::vector<half_polynomial> quadratic_factors(tree_work& w, const std::vector<int>& steps)
{
    std::vector<half_polynomial> factors;
    double* const x2 = new_residue_buffer();
    double* const odd = new_residue_buffer();
    double* const x2r = new_residue_buffer();
    *w.count = power_of_base(x2, w.base, mpz_class(2).get_mpz_t(), *w.count, w.err);
    to_product_form(w, x2);
    *w.count = power_of_base(odd, w.base, mpz_class(1).get_mpz_t(), *w.count, w.err);
    int j = 1;
    for (const int r : steps) {
        for (; j < r; j += 2) {
            engine_multiply_digits(odd, x2, nullptr, *w.err, nullptr);
            *w.count += 2;
        }
        half_polynomial f = {new_residue_buffer(), new_residue_buffer()};
        copy_residue(f[0], odd);
        copy_residue(x2r, odd);
        engine_square_digits(x2r, *w.err);
        *w.count += 2;
        to_product_form(w, f[0]);
        to_product_form(w, x2r);
        sum_into(w, f[1], {{w.one, x2r, w.one, -1.0}});
        factors.push_back(f);
    }
    std::vector<double*> scratch = {x2, odd, x2r};
    free_residue_buffers(scratch);
    return factors;
}

// C = A·B into `out` (a + b + 1 buffers for degrees 2a and 2b). c_k = Σ_i A_i B_(k−i);
// the terms of i and 2a − i share A_i and become one term A_i (B_(k−i) + B_(k−2a+i)).
// All a + b + 1 sums go to the engine at once, so that each operand is read once for
// all of them (the sums are bound by reading their operands, not by the products);
// sums with fewer terms than the widest are padded with terms of scale 0, which the
// engine skips.
void multiply(tree_work& w, const half_polynomial& A, const half_polynomial& B, const half_polynomial& out)
{
    const int a = int(A.size()) - 1, b = int(B.size()) - 1;
    const auto coefficient = [](const half_polynomial& P, int i) {
        const int k = int(P.size()) - 1;
        return P[size_t(std::min(i, 2 * k - i))];
    };
    std::vector<std::vector<product_term>> sums(size_t(a + b + 1));
    size_t widest = 0;
    for (int k = 0; k <= a + b; ++k) {
        const int low = std::max(0, k - 2 * b), high = std::min(k, 2 * a);
        for (int i = low; i <= high; ++i) {
            const int mirror = 2 * a - i;
            const bool paired = mirror > i && mirror <= high && mirror >= low;
            if (mirror < i && mirror >= low) continue;  // taken with its mirror
            sums[size_t(k)].push_back(
                {coefficient(A, i), coefficient(B, k - i), paired ? coefficient(B, k - mirror) : nullptr, 1.0});
        }
        widest = std::max(widest, sums[size_t(k)].size());
    }
    std::vector<product_term> terms;
    for (std::vector<product_term>& sum : sums) {
        sum.resize(widest, {w.one, w.one, nullptr, 0.0});
        terms.insert(terms.end(), sum.begin(), sum.end());
    }
    engine_sums_of_products(out.data(), terms.data(), int(widest), a + b + 1, *w.err);
    *w.count += a + b + 1;
    for (double* c : out) to_product_form(w, c);
}

}  // namespace

bool build_poly_coefficients(const double* base, const std::vector<int>& steps, std::vector<double*>& half,
                             int* count, float* err)
{
    std::vector<double*> one = {new_residue_buffer()};
    tree_work w{base, count, err, one[0]};
    *count = power_of_base(w.one, w.base, mpz_class(0).get_mpz_t(), *count, err);
    to_product_form(w, w.one);
    std::vector<half_polynomial> level = quadratic_factors(w, steps);
    bool sound = still_sound(err);
    // Pairs of neighbours multiply, an odd one out goes up as it is; the last product
    // goes into `half`. Each product's operands are freed once it is made, so a level
    // holds about 2d buffers and the product being made.
    while (sound && level.size() > 1) {
        std::vector<half_polynomial> next;
        for (size_t i = 0; i + 1 < level.size(); i += 2) {
            half_polynomial product = level.size() == 2 ? half : half_polynomial{};
            if (product.empty())
                for (size_t k = 0; k < level[i].size() + level[i + 1].size() - 1; ++k) product.push_back(new_residue_buffer());
            multiply(w, level[i], level[i + 1], product);
            free_residue_buffers(level[i]);
            free_residue_buffers(level[i + 1]);
            next.push_back(product);
        }
        if (level.size() % 2 == 1) next.push_back(level.back());
        level = next;
        sound = still_sound(err);
    }
    if (sound && level.size() == 1 && level[0] != half) {
        for (size_t k = 0; k < half.size(); ++k) copy_residue(half[k], level[0][k]);
        free_residue_buffers(level[0]);
    }
    // What a stop or round-off left unmultiplied.
    for (half_polynomial& p : level)
        if (p != half) free_residue_buffers(p);
    free_residue_buffers(one);
    return sound;
}
