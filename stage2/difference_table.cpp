/*
 * Produces base^(k^e) for successive odd k by a few products per step instead of a fresh power
 * each time. init_table sets the table up at an odd k, stepping up from 1 or raising the base
 * directly; step_table moves it on by 2, and fill_rp_slots copies T[0] out at each relative prime.
 * The table is updated in place, so targets must follow one another without a gap. The transform
 * count is passed in and returned through the calls.
 */
#include "stage2/difference_table.h"

#include <gmp.h>

#include "common/run_settings.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/roundoff.h"
#include "stage2/residue_products.h"

static_assert(sizeof(unsigned long) >= sizeof(uint64_t), "mpz_set_ui must take 64-bit values");

double* table_entry(const stage2_tables& tables, int j)
{
    return tables.d_diff_table + size_t(j) * size_t(tables.n);
}

int init_table_at_one(const stage2_tables& tables, int count, float* err)
{
    const int e = tables.e;
    const int h = e / 2;
    // f is even, so around k = 1 the table needs only the differences of even
    // order, taken over the odd squares (2i + 1)^e; the warm-up steps fill in the
    // odd orders. 23^12 still fits 64 bits.
    uint64_t a[7];
    for (int i = 0; i <= h; ++i) {
        uint64_t power = 1;
        for (int j = 0; j < h; ++j) power *= uint64_t(2 * i + 1);
        a[i] = power * power;
    }
    // Each round takes two difference orders, leaving a[i] = nabla^(2i) f(2i - 1) for i >= 1. For
    // e = 4, {1, 81, 625} becomes {1, 80, 464}, then {1, 80, 384}, and 384 = 4! * 2^4.
    for (int t = 0; t < h; ++t) {
        for (int l = h; l >= t + 1; --l) a[l] -= a[l - 1];
        for (int l = h; l >= t + 2; --l) a[l] -= a[l - 1];
    }

    mpz_t E;
    mpz_init(E);
    for (int i = 0; i <= h; ++i) {
        mpz_set_ui(E, (unsigned long)a[i]);
        double* entry = table_entry(tables, 2 * i);
        count = power_of_base(entry, tables.base, E, count, err);
        if (i >= 1) {
            engine_forward(entry, entry);
            count += 1;
            // The odd order starts equal to the even one above it. This copy must precede the
            // pre-multiplication of T[e] below, because T[e-1] has to stay packed.
            copy_residue(table_entry(tables, 2 * i - 1), entry);
        }
    }
    mpz_clear(E);

    pre_multiply(table_entry(tables, e));
    engine_forward(table_entry(tables, 0), table_entry(tables, 0));
    pre_multiply(table_entry(tables, 0));
    return count + 1;
}

int step_table(const stage2_tables& tables, int target, int count, float* err)
{
    const int e = tables.e;
    if (target == 1) return init_table_at_one(tables, count, err);
    if (target >= 5) {
        // The warm-up fills one more order per step until the table is complete.
        int top = target - 3;
        // Up to e + 1 the neighbour T[top + 1] is at most T[e-1], a packed entry; later steps
        // start from the pre-multiplied T[e]. With e = 4, target 5 gives T[2] = 80 + 384 = 464,
        // T[1] = 80 + 464 = 544 and T[0] = 81 + 544 = 625 in the exponents.
        if (target <= e + 1) {
            mult3_normalize(table_entry(tables, top), table_entry(tables, top + 1), table_entry(tables, top), false,
                            err);
            count += 2 * target - 6;
        } else {
            top = e - 1;
            mult2_normalize(table_entry(tables, top), table_entry(tables, top), table_entry(tables, e), err);
            count += 2 * e - 2;
        }
        for (int f = top - 1; f >= 1; --f)
            mult3_normalize(table_entry(tables, f), table_entry(tables, f + 1), table_entry(tables, f), true, err);
        engine_forward(table_entry(tables, 1), table_entry(tables, 1));
    }
    double* t0 = table_entry(tables, 0);
    mult2_normalize(t0, table_entry(tables, 1), t0, err);
    engine_forward(t0, t0);
    pre_multiply(t0);
    return count + 2;
}

int init_table(const stage2_tables& tables, int k, int s, int count, float* err)
{
    const int e = tables.e;
    double* t0 = table_entry(tables, 0);
    mpz_t v[13];
    for (int j = 0; j <= e; ++j) mpz_init(v[j]);

    if (s > 1) {
        // T[0] serves as scratch, since tables.base is the input of this power and is overwritten
        // only afterwards.
        mpz_ui_pow_ui(v[0], (unsigned long)s, (unsigned long)e);
        count = power_of_base(t0, tables.base, v[0], count, err);
        engine_forward(t0, tables.base);
        pre_multiply(tables.base);
        count += 1;
    }

    if (k < 2 * e) {
        for (int target = 1; target <= k; target += 2) {
            count = step_table(tables, target, count, err);
            DEVICE_SYNC_CHECK();
        }
    } else {
        // Here k is odd and above 2e, so k - 2j stays positive and the unsigned cast is exact.
        for (int j = 0; j <= e; ++j) mpz_ui_pow_ui(v[j], (unsigned long)(k - 2 * j), (unsigned long)e);
        // j runs downwards so that v[j - 1] still holds the previous order. For e = 2, k = 5: {25,
        // 9, 1} becomes {25, 16, 8}.
        for (int i = 0; i < e; ++i)
            for (int j = e; j >= i + 1; --j) mpz_sub(v[j], v[j - 1], v[j]);
        for (int j = 0; j <= e; ++j) count = power_of_base(table_entry(tables, j), tables.base, v[j], count, err);
        engine_forward(t0, t0);
        pre_multiply(t0);
        engine_forward(table_entry(tables, e), table_entry(tables, e));
        pre_multiply(table_entry(tables, e));
        for (int j = 1; j < e; ++j) engine_forward(table_entry(tables, j), table_entry(tables, j));
        count += e + 1;
    }

    for (int j = 0; j <= e; ++j) mpz_clear(v[j]);
    return count;
}

int fill_rp_slots(const stage2_tables& tables, int count_in_pass, int first_index, const uint8_t* rp_gaps,
                  float* err)
{
    const size_t n = size_t(tables.n);
    int r = 1;
    // rp_gaps[0] is left out because r already starts at 1; halved gaps 3 and 2 lead to 7 and 11.
    for (int k = 1; k <= first_index; ++k) r += 2 * rp_gaps[k];
    int count = init_table(tables, r, 1, 0, err);
    copy_residue(tables.d_rp_slots, table_entry(tables, 0));

    // The set-up of a stopped or failed stage 2 is thrown away, so stepping on is wasted time.
    for (int j = 1; j < count_in_pass && g_quitting == 0 && !roundoff_too_large(*err); ++j) {
        const int next = r + 2 * rp_gaps[first_index + j];
        // The table moves only by 2, so odd numbers between relative primes are stepped through
        // without being stored: 1 to 7 takes three steps.
        for (int target = r + 2; target <= next; target += 2) {
            count = step_table(tables, target, count, err);
            DEVICE_SYNC_CHECK();
        }
        copy_residue(tables.d_rp_slots + size_t(j) * n, table_entry(tables, 0));
        r = next;
    }
    return count;
}
