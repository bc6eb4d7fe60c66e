/*
 * Reads device buffers back as GMP integers by multiplying them by 1 in the engine, so that tests
 * can compare transforms with exact arithmetic. The packed and weighted readers each add the step
 * their form lacks before that product. All of them work through the engine's global transform
 * state, with the product's digits directed to g_transform.d_digits, where load_base also leaves
 * its digits. The last two functions compute reference values on the host.
 */
#include "tests/stage2/table_test_support.h"

#include "engine/call_checks.h"
#include "engine/engine.h"
#include "tests/engine/engine_test_support.h"

namespace {

// 1 times the buffer (pre-multiplied first where it is a transform), with digits saved.
mpz_class value_through_product(const double* buffer, bool premultiplied)
{
    const size_t bytes = sizeof(double) * size_t(g_transform.n);
    void* one = nullptr;
    void* operand = nullptr;
    DEVICE_CHECK(device_malloc(&one, bytes));
    DEVICE_CHECK(device_malloc(&operand, bytes));
    // The work is done on a copy because engine_premultiply changes its operand in place; the
    // caller's buffer stays as it was.
    DEVICE_CHECK(device_copy_on_device(operand, buffer, bytes));
    if (!premultiplied) engine_premultiply(static_cast<double*>(operand));
    load_residue_into(static_cast<double*>(one), 1);
    engine_multiply_digits(static_cast<double*>(one), static_cast<double*>(operand), nullptr, 0, g_transform.d_digits);
    DEVICE_CHECK(device_free(one));
    DEVICE_CHECK(device_free(operand));
    return read_residue();
}

}  // namespace

double* load_base(const mpz_class& x)
{
    load_residue(x);
    double* base = engine_take_residue_buffer();
    engine_forward(base, base);
    engine_premultiply(base);
    return base;
}

mpz_class premultiplied_value(const double* buffer) { return value_through_product(buffer, true); }

mpz_class packed_value(const double* buffer) { return value_through_product(buffer, false); }

mpz_class weighted_value(const double* buffer)
{
    const int n = g_transform.n;
    void* scratch = nullptr;
    DEVICE_CHECK(device_malloc(&scratch, sizeof(double) * size_t(n)));
    DEVICE_CHECK(device_copy_on_device(scratch, buffer, sizeof(double) * size_t(n)));
    // The forward transform turns weighted digits into the packed form, which packed_value then
    // pre-multiplies on its own copy.
    engine_forward(static_cast<double*>(scratch), static_cast<double*>(scratch));
    const mpz_class value = packed_value(static_cast<double*>(scratch));
    DEVICE_CHECK(device_free(scratch));
    return value;
}

stage2_tables allocate_tables(int e, int slots)
{
    const size_t n = size_t(g_transform.n);
    void* table = nullptr;
    void* rp = nullptr;
    // Orders 0 to e need e + 1 buffers of n doubles: e = 2 takes 3.
    DEVICE_CHECK(device_malloc(&table, sizeof(double) * n * size_t(e + 1)));
    DEVICE_CHECK(device_malloc(&rp, sizeof(double) * n * size_t(slots)));
    return stage2_tables{engine_take_residue_buffer(), static_cast<double*>(table), static_cast<double*>(rp), e,
                         g_transform.n};
}

void release_tables(const stage2_tables& tables)
{
    // The base is left alone: it came from engine_take_residue_buffer, not from device_malloc.
    DEVICE_CHECK(device_free(tables.d_diff_table));
    DEVICE_CHECK(device_free(tables.d_rp_slots));
}

// Left to right with the reduction by folding (2^p ≡ 1), several times faster than
// the general modular power at the exponents of the long lengths.
mpz_class power_mod(const mpz_class& x, const mpz_class& E, int p)
{
    mpz_class r = 1;
    // For E = 5 (binary 101) r goes x, x^2, x^5; E = 0 skips the loop and gives 1.
    for (long bit = long(mpz_sizeinbase(E.get_mpz_t(), 2)) - 1; bit >= 0 && E != 0; --bit) {
        r = mod_mersenne(r * r, p);
        if (mpz_tstbit(E.get_mpz_t(), (mp_bitcnt_t)bit)) r = mod_mersenne(r * x, p);
    }
    return r;
}

mpz_class backward_difference(int k, int j, int e)
{
    mpz_class sum = 0, binomial = 1, term;
    for (int i = 0; i <= j; ++i) {
        // t can drop below zero, and the power takes an unsigned base; |t| gives the same value
        // only for even e.
        const long t = k - 2 * i;
        mpz_ui_pow_ui(term.get_mpz_t(), (unsigned long)(t < 0 ? -t : t), (unsigned long)e);
        sum += (i % 2 ? -1 : 1) * binomial * term;
        // The division is exact, as it yields C(j, i + 1). With k = 5, j = 2, e = 2 the sum is 25
        // - 2*9 + 1 = 8.
        binomial = binomial * (j - i) / (i + 1);
    }
    return sum;
}
