#include "report/gcd_report.h"

#include <cstdio>
#include <cstdlib>
#include <gmp.h>

#include "common/checkpoint_record.h"
#include "common/run_settings.h"
#include "report/result_lines.h"

namespace {

std::string decimal(const mpz_t x)
{
    char* text = mpz_get_str(nullptr, 10, x);
    std::string value(text);
    void (*free_function)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_function);
    free_function(text, value.size() + 1);
    return value;
}

} // namespace

bool divides_mersenne(const mpz_t f, int p)
{
    mpz_t two, power;
    mpz_init_set_ui(two, 2);
    mpz_init(power);
    mpz_powm_ui(power, two, static_cast<unsigned long>(p), f);
    const bool divides = mpz_cmp_ui(f, 1) > 0 && mpz_cmp_ui(power, 1) == 0;
    mpz_clear(two);
    mpz_clear(power);
    return divides;
}

int report_gcd(const uint32_t* words, int p, int stage, exponent_result* result)
{
    mpz_t x, modulus, g;
    mpz_init2(x, p);
    mpz_init2(modulus, p);
    mpz_init2(g, p);

    mpz_import(x, static_cast<size_t>(residue_word_count(p)), -1, sizeof(uint32_t), 0, 0, words);
    // Stage 1 leaves 3^E: a prime q of N with q - 1 | E divides 3^E - 1.
    if (stage == 1) mpz_sub_ui(x, x, 1);
    mpz_set_ui(modulus, 0);
    mpz_setbit(modulus, p);
    mpz_sub_ui(modulus, modulus, 1);

    bool found = false;
    if (mpz_sgn(x) != 0) {
        mpz_gcd(g, modulus, x);
        found = mpz_cmp_ui(g, 1) != 0;
    }
    // A GCD with N divides N; one that does not shows a fault of the computation itself.
    const bool verified = !found || divides_mersenne(g, p);

    if (!verified) {
        std::printf("M%d: the stage %d GCD gave ", p, stage);
        mpz_out_str(stdout, 10, g);
        std::printf(", which does not divide 2^%d - 1: an error, not a factor.\n", p);
    } else if (found) {
        result->factor_found = true;
        result->factor = decimal(g);
        // A factor of stage 1 ends the exponent there: its lines carry B1 as B2.
        if (stage == 1) result->b2 = result->b1;
        std::printf("M%d has a factor: %s%s\n", p, result->factor.c_str(), result_tail(*result, "", false).c_str());
    } else {
        std::printf("M%d Stage %d found no factor%s\n", p, stage, result_tail(*result, "", false).c_str());
    }
    std::fflush(stdout);

    mpz_clear(x);
    mpz_clear(modulus);
    mpz_clear(g);
    return !verified ? -1 : found ? 1 : 0;
}
