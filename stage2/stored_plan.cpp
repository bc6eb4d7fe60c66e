/*
 * Decides whether the stage 2 numbers of a checkpoint trailer fit together, by working out the row
 * range and the relative prime count from B1, B2 and d and holding the stored position against
 * them. A trailer with e = 0 goes to stored_poly_fields_usable instead. Otherwise the tests run in
 * order, and the first to fail writes its reason and ends the check. That order matters: the row
 * and prime helpers are called only once B1, B2, d and e have passed.
 */
#include "stage2/stored_plan.h"

#include <cstdio>

#include "checkpoint/checkpoint.h"
#include "stage2/plan.h"
#include "stage2/poly_plan.h"

bool stored_counters_usable(const checkpoint_trailer& trailer, char* reason, size_t reason_size)
{
    // The layout pairs a word number with a pointer to a trailer member, so a count placed at or
    // after trailer_extra_init_transforms is covered without a change here.
    for (const trailer_place& place : trailer_layout)
        if (place.word >= trailer_extra_init_transforms && trailer.*place.field < 0) {
            std::snprintf(reason, reason_size, "its stage 2 count in word %d is negative (%d)", place.word,
                          trailer.*place.field);
            return false;
        }
    return true;
}

bool stored_stage2_fields_usable(const checkpoint_trailer& trailer, char* reason, size_t reason_size)
{
    if (trailer.e == 0) return stored_poly_fields_usable(trailer, reason, reason_size);
    const int b1 = trailer.b1, b2 = trailer.b2;
    const int d = trailer.d, e = trailer.e, nrp = trailer.nrp;
    if (b1 <= 0 || b2 <= b1) {
        std::snprintf(reason, reason_size, "its B2 %d is not above its B1 %d", b2, b1);
        return false;
    }
    // The pairing needs the base primes 3 and 5 in d; the cost tables cover e = 2 to 12.
    if (d < 30 || d % 30 != 0) {
        std::snprintf(reason, reason_size, "its d %d is not a positive multiple of 30", d);
        return false;
    }
    if (e < 2 || e > 12 || e % 2 != 0) {
        std::snprintf(reason, reason_size, "its e %d is not one of 2, 4, ..., 12", e);
        return false;
    }
    // The rows and relative primes of the plan, as the pair bitmap lays them out.
    const int base_primes = base_prime_count_by_divisor(d);
    const int count = rel_primes_for_base(d, base_primes);
    const int first_m = stage2_first_m(stage2_low_bound(b1, b2, next_prime_after_base(base_primes)), d);
    const int m_limit = stage2_m_limit(b2, d);
    if (nrp < 1 || nrp > count) {
        std::snprintf(reason, reason_size, "its nrp %d is not between 1 and %d", nrp, count);
        return false;
    }
    const int pass_start = trailer.pass_start;
    // A pass start equal to count is accepted: it has the same pair index as the next row at pass
    // start 0.
    if (pass_start < 0 || pass_start > count) {
        std::snprintf(reason, reason_size, "its pass start %d is not between 0 and %d", pass_start, count);
        return false;
    }
    // A stored row of 0 means the first row.
    const int stored_row = trailer.resume_row;
    const int m = stored_row == 0 ? first_m : stored_row;
    if (m < first_m || m >= m_limit || m % 2 == 0) {
        std::snprintf(reason, reason_size, "its resume row %d is not an odd row from %d to %d", stored_row, first_m,
                      m_limit - 1);
        return false;
    }
    // Rows are odd, so they step by 2, and a row holds count pairs. With first_m 11 and count 48,
    // row 15 at pass start 5 gives 2 * 48 + 5 = 101. The product is taken in long long so that a
    // large one fails the comparison instead of overflowing.
    const long long pair_index = (long long)((m - first_m) / 2) * count + pass_start;
    if (trailer.pair_index != pair_index) {
        std::snprintf(reason, reason_size, "its pair index %d is not %lld, that of row %d at pass start %d",
                      trailer.pair_index, pair_index, m, pass_start);
        return false;
    }
    return stored_counters_usable(trailer, reason, reason_size);
}
