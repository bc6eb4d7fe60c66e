#include "checkpoint/checkpoint_checks.h"

#include <algorithm>
#include <cstdio>

#include "checkpoint/checkpoint.h"
#include "checkpoint/residue_check.h"
#include "common/assignment.h"
#include "engine/engine.h"
#include "report/progress.h"
#include "stage1/stage1_exponent.h"

namespace {

// The longest length of the FFT table in K.
int64_t longest_table_length()
{
    int longest = 0;
    for (int i = 0; i < g_fft_count; i++) longest = std::max(longest, g_fft_lengths[i]);
    return longest;
}

// A residue is a value in [0, 2^p - 1]: the top word holds p mod 32 bits.
bool residue_fits(const uint32_t* record, int p, char* reason, size_t reason_size)
{
    const int top_bits = p % 32;
    if (top_bits != 0 && record[residue_word_count(p) - 1] >> top_bits != 0) {
        std::snprintf(reason, reason_size, "its residue has bits above 2^%d", p);
        return false;
    }
    return true;
}

bool stage1_fields_usable(const checkpoint_trailer& trailer, char* reason, size_t reason_size)
{
    const int stage = trailer.stage, n = trailer.fft_length;
    if (stage < stage_fresh || stage > stage_b1_extension) {
        std::snprintf(reason, reason_size, "its stage %d is not 0 to 3", stage);
        return false;
    }
    // A fresh record may leave the length to the engine's choice.
    const int64_t longest = longest_table_length();
    if (!(stage == stage_fresh && n == 0) && (n <= 0 || n % 1024 != 0 || n > longest * 1024)) {
        std::snprintf(reason, reason_size, "its FFT length %d is not a positive multiple of 1024 up to %lldK", n,
                      static_cast<long long>(longest));
        return false;
    }
    if (trailer.elapsed < 0) {
        std::snprintf(reason, reason_size, "its elapsed time %d is negative", trailer.elapsed);
        return false;
    }
    // Stage 2 keeps its fields in its own files; here a B2 would make stage 2 take the
    // stage 1 result for an accumulator of a stage 2 in progress.
    for (const trailer_place& place : trailer_layout)
        if (place.word >= trailer_b2 && trailer.*place.field != 0) {
            std::snprintf(reason, reason_size, "it holds stage 2 fields (word %d is %d)", place.word,
                          trailer.*place.field);
            return false;
        }
    // The engine starts a fresh record from 1 at its iteration, so only iteration 1 is fresh.
    if (stage == stage_fresh && trailer.iteration != 1) {
        std::snprintf(reason, reason_size, "its stage 0 (fresh) is at iteration %d", trailer.iteration);
        return false;
    }
    if (stage != stage_fresh && trailer.b1 <= 0) {
        std::snprintf(reason, reason_size, "its B1 %d is not positive", trailer.b1);
        return false;
    }
    // Even a fresh record's B1 is taken for the run's, and no exponent is built beyond this one.
    if (trailer.b1 > max_b1) {
        std::snprintf(reason, reason_size, "its B1 %d is above %d", trailer.b1, max_b1);
        return false;
    }
    return true;
}

// A residue that only a broken computation leaves would stop the run at its first check;
// refused here, the other file or the stage's start is taken instead.
bool residue_plausible(const uint32_t* record, int p, char* reason, size_t reason_size)
{
    const uint64_t low = record[0] | (residue_word_count(p) > 1 ? uint64_t(record[1]) << 32 : 0);
    if (!low_bits_known_bad(low)) return true;
    std::snprintf(reason, reason_size, "its residue ends in 0x%016llx, a value only a broken computation leaves",
                  static_cast<unsigned long long>(low));
    return false;
}

}  // namespace

bool stage1_record_usable(const uint32_t* record, int p, bool checksummed, char* reason, size_t reason_size)
{
    const checkpoint_trailer trailer = read_trailer(record, p);
    if (!stage1_fields_usable(trailer, reason, reason_size)) return false;
    const int stage = trailer.stage;
    if (stage == stage_fresh) return true;  // its residue is not used
    if (!residue_fits(record, p, reason, reason_size)) return false;
    // Before any iteration the residue is 1, which the list holds.
    if (trailer.iteration > 1 && !residue_plausible(record, p, reason, reason_size)) return false;

    // The iteration indexes the bits of E for the record's B1: from 1 (nothing done) to
    // L + 1 (all L done), and L + 2 in the record written at completion. Older writers,
    // whose files carry no checksum, added one more each time a completed record was run
    // again; their files are taken up to 2L + 2.
    int length = 0;
    uint32_t* bits = make_stage1_exponent(trailer.b1, p, &length);
    if (!bits) {
        std::snprintf(reason, reason_size, "a stop request came before its check ended");
        return false;
    }
    const int iteration = trailer.iteration;
    const int64_t limit = checksummed ? int64_t(length) + 2 : 2 * int64_t(length) + 2;
    bool usable = false;
    if (iteration < 1 || iteration > limit) {
        std::snprintf(reason, reason_size, "its iteration %d is not between 1 and %lld for B1 %d", iteration,
                      static_cast<long long>(limit), trailer.b1);
    } else if (stage != stage_one && iteration <= length) {
        std::snprintf(reason, reason_size, "its stage %d needs all %d iterations of stage 1, but it is at %d", stage,
                      length, iteration);
    } else {
        const int done = std::min(iteration - 1, length);
        const int symbol = residue_jacobi_symbol(record, p), expected = expected_stage1_symbol(bits, length, done);
        usable = symbol == expected;
        if (!usable)
            std::snprintf(reason, reason_size,
                          "its residue has Jacobi symbol %d, where 3 raised to the first %d bits of E has %d", symbol,
                          done, expected);
    }
    delete[] bits;
    return usable;
}

bool stage2_record_usable(const uint32_t* record, const uint32_t* stage1_record,
                          stage2_fields_check stage2_fields_usable, int p, char* reason, size_t reason_size)
{
    const checkpoint_trailer trailer = read_trailer(record, p), stage1 = read_trailer(stage1_record, p);
    if (trailer.stage != stage_two && trailer.stage != stage_b1_extension) {
        std::snprintf(reason, reason_size, "its stage %d is not 2 or 3", trailer.stage);
        return false;
    }
    // Stage 2 multiplies powers of the stage 1 result, which holds the stage 1 record's B1.
    if (trailer.b1 != stage1.b1) {
        std::snprintf(reason, reason_size, "its B1 %d is not the stage 1 checkpoint's %d", trailer.b1, stage1.b1);
        return false;
    }
    return residue_fits(record, p, reason, reason_size) && residue_plausible(record, p, reason, reason_size) &&
           stage2_fields_usable(trailer, reason, reason_size);
}
