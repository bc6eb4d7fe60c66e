#include "report/gcd_report.h"

#include <cstdio>
#include <cstdlib>
#include <gmp.h>
#include <strings.h>

#include "common/run_settings.h"
#include "report/json_result.h"
#include "stage1/checkpoint.h"
#include "stage1/run_exponent.h"
#include "workfile/durable_append.h"

namespace {

static_assert(sizeof(unsigned long) >= sizeof(uint64_t), "mpz_get_ui must give 64 bits");

// The aid field is left out for an empty id and for ids that begin with "N/A" in any case.
bool shows_aid(const char* aid) { return aid[0] != 0 && strncasecmp(aid, "N/A", 3) != 0; }

void print_tail(FILE* stream, int b2, int n, bool with_aid)
{
    if (with_aid)
        std::fprintf(stream, " (P-1, B1=%d, B2=%d, e=%d, n=%dK, aid=%s %s)\n", g_bound1, b2,
                     g_settings.e2, n / 1024, g_assignment.aid, version_string);
    else
        std::fprintf(stream, " (P-1, B1=%d, B2=%d, e=%d, n=%dK %s)\n", g_bound1, b2,
                     g_settings.e2, n / 1024, version_string);
}

// Appends one line to a results file, on disk before the caller goes on. A result that
// cannot be recorded ends the process with status 1 before its assignment or checkpoints
// can be removed, so that a restart repeats only this last step.
void record_line(const char* file, const char* line, int p)
{
    if (append_line_durably(file, line) == 0) return;
    std::fprintf(stderr,
                 "The result of M%d is not recorded in %s; the assignment and its checkpoints "
                 "stay. The line was:\n%s\n",
                 p, file, line);
    std::fflush(stderr);
    std::exit(1);
}

// The JSON object beside each results line, in its own file under its own lock; none when
// JsonResultsFile is empty.
void append_json_result(int p, const mpz_t factor, int b2, int n)
{
    if (!g_settings.JsonResultsFile[0]) return;
    const char* aid = shows_aid(g_assignment.aid) ? g_assignment.aid : nullptr;
    std::string line = json_result_line(json_result_of_run(p, factor, b2, n, aid));
    line.pop_back();   // the newline; the append adds its own
    record_line(g_settings.JsonResultsFile, line.c_str(), p);
}

// Appends "M<p> has a factor: g" (factor non-null) or "M<p> found no factor" and the tail.
void append_result_line(int p, const mpz_t factor, int b2, int n)
{
    char* line = nullptr;
    size_t length = 0;
    FILE* text = open_memstream(&line, &length);
    if (factor) {
        std::fprintf(text, "M%d has a factor: ", p);
        mpz_out_str(text, 10, factor);
    } else {
        std::fprintf(text, "M%d found no factor", p);
    }
    print_tail(text, b2, n, shows_aid(g_assignment.aid));
    std::fclose(text);
    line[length - 1] = '\0';   // the newline; the append adds its own
    record_line(g_settings.ResultsFile, line, p);
    std::free(line);
    append_json_result(p, factor, b2, n);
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

int report_gcd(const uint32_t* words, int p, int n, int stage)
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
    bool selftest = g_settings.selftest_level != 0;
    // A GCD with N divides N; one that does not shows a fault of the computation itself.
    const bool verified = !found || divides_mersenne(g, p);

    if (!verified) {
        std::printf("M%d: the stage %d GCD gave ", p, stage);
        mpz_out_str(stdout, 10, g);
        std::printf(", which does not divide 2^%d - 1: an error, not a factor.\n", p);
        std::fflush(stdout);
    } else if (found) {
        int b2 = stage == 1 ? g_bound1 : g_bound2;
        std::printf("M%d has a factor: ", p);
        mpz_out_str(stdout, 10, g);
        print_tail(stdout, b2, n, false);
        std::fflush(stdout);
        if (selftest)
            g_selftest_factor = mpz_get_ui(g);
        else
            append_result_line(p, g, b2, n);
    } else {
        std::printf("M%d Stage %d found no factor", p, stage);
        print_tail(stdout, g_bound2, n, false);
        std::fflush(stdout);
        if (stage == 2 && !selftest) append_result_line(p, nullptr, g_bound2, n);
    }

    mpz_clear(x);
    mpz_clear(modulus);
    mpz_clear(g);
    return !verified ? -1 : found ? 1 : 0;
}
