/*
 * Runs the table's cases through check_assignment and run_exponent, the calls a command-line
 * exponent also goes through, with g_assignment carrying each case's parameters. The verdicts go
 * to stderr only: run_mode exits with 0 even after failed cases.
 */
#include "driver/selftest.h"

#include <cstdio>
#include <gmp.h>

#include "common/run_settings.h"
#include "engine/engine.h"
#include "exponent/run_exponent.h"
#include "workfile/work_parser.h"

namespace {

uint64_t low_64_bits(const std::string& decimal)
{
    mpz_t f;
    mpz_init_set_str(f, decimal.c_str(), 10);
    // The remainder modulo 2^64 lets a factor of any size be compared with the table:
    // 18446744073709551621, which is 2^64 + 5, gives 5.
    mpz_fdiv_r_2exp(f, f, 64);
    const uint64_t low = mpz_get_ui(f);
    mpz_clear(f);
    return low;
}

// True when the run reported the expected factor; a stopped run reports none.
bool run_case(const selftest_case& c)
{
    g_assignment.aid[0] = '\0';
    std::fprintf(stderr, "Testing exponent %d\n", c.exponent);
    std::fflush(stderr);
    g_assignment.fft_length = c.fft_length;
    if (!check_assignment(c.exponent, c.fft_length)) {
        std::fprintf(stderr, "Invalid assignment\n");
        return false;
    }
    if (c.kind == selftest_tests_saved) {
        g_assignment.tests_saved = c.tests_saved;
    } else {
        g_assignment.b1 = c.b1;
        g_assignment.b2 = c.b2;
    }
    g_assignment.exponent = static_cast<uint32_t>(c.exponent);
    // Nothing of a self-test is recorded: only the factor its GCD saw counts.
    exponent_result result;
    // The order matters: the factor's text is parsed only once the run has finished and found one.
    return run_exponent(c.exponent, &result) == exponent_finished && result.factor_found &&
           low_64_bits(result.factor) == c.expected;
}

} // namespace

void run_selftest(int level)
{
    std::fprintf(stderr, "Entering selftest mode: %d\n", level);
    int passed = 0;
    int failed = 0;
    // A stop is noticed between cases; the case it interrupts does not finish, so it still counts
    // as failed.
    for (int k = 0; k < selftest_case_count && g_quitting == 0; ++k) {
        const selftest_case& c = selftest_cases[k];
        // Levels are cumulative: level 2 also runs the level 1 cases. Skipped cases enter neither
        // count.
        if (c.level > level)
            continue;
        if (run_case(c)) {
            ++passed;
        } else {
            std::fprintf(stderr, "\n==============\nFAILED TEST!!!\n==============\n");
            ++failed;
        }
        std::fflush(stderr);
    }
    std::fprintf(stderr, "\nPassed tests: %d\n", passed);
    std::fprintf(stderr, "Failed tests: %d\n", failed);
    std::fflush(stderr);
}
