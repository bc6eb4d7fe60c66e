/*
 * Checks the exact text of durations, residues and progress lines. For residues, a GMP integer is
 * cut into n digits by digits_of, handed to the printing code, and the captured stdout is compared
 * with hex that is written out or computed by GMP. Each residue test first calls install_bit_flags
 * for its p and n and keeps the result in scope while it prints. g_quitting is shared by the whole
 * process, so the random test clears it before each line and at its end.
 */
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "report/progress.h"
#include "tests/stage1/digit_widths.h"
#include "tests/stage1/test_seed.h"

namespace {

std::string duration_text(int seconds)
{
    // print_duration writes to a FILE, so the text goes through a temporary file that is rewound
    // and read back.
    FILE* f = std::tmpfile();
    print_duration(f, seconds);
    std::rewind(f);
    char text[64] = {};
    size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    return std::string(text, got);
}

TEST(PrintDuration, Formats)
{
    // The hours field appears only past 3600 seconds: 3600 is still "60:00" and 3601 is "1:00:01".
    // Hours do not roll over into days, so 90061 seconds give "25:01:01".
    const struct {
        int seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {3599, "59:59"}, {3600, "60:00"},
        {3601, "1:00:01"}, {25 * 3600 + 61, "25:01:01"}, {36000, "10:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

TEST(ReadTimer, MonotonicWithMicroseconds)
{
    timer_value a = read_timer(), b = read_timer();
    // Both parts are joined into one 64-bit count, since microseconds alone drop whenever the
    // second changes.
    EXPECT_GE(b.seconds * 1000000LL + b.microseconds, a.seconds * 1000000LL + a.microseconds);
    EXPECT_GE(a.microseconds, 0);
    EXPECT_LT(a.microseconds, 1000000);
}

// Non-negative digits of the residue x (given as 32-bit words) at length n.
std::vector<int32_t> digits_of(const mpz_t x, int p, int n)
{
    std::vector<int32_t> digits(n);
    mpz_t part;
    mpz_init(part);
    for (int i = 0; i < n; i++) {
        // Digit widths differ, since p is not a multiple of n: 86243 bits over 4096 digits average
        // 21.06. The width is therefore the distance to the next digit's start; the shift drops
        // the lower digits and the remainder drops the higher ones.
        int64_t start = digit_start(p, n, i), width = digit_start(p, n, i + 1) - start;
        mpz_tdiv_q_2exp(part, x, start);
        mpz_tdiv_r_2exp(part, part, width);
        digits[i] = static_cast<int32_t>(mpz_get_ui(part));
    }
    mpz_clear(part);
    return digits;
}

std::string residue_line(const std::vector<int32_t>& digits, int p, int n)
{
    testing::internal::CaptureStdout();
    print_residue(digits.data(), p, n);
    return testing::internal::GetCapturedStdout();
}

// The known-bad check followed by the residue, as the stages print them.
std::string checked_residue_line(const std::vector<int32_t>& digits, int p, int n, bool* known_bad)
{
    // One capture spans both calls, so the order of the warning and the residue is checked as
    // well.
    testing::internal::CaptureStdout();
    *known_bad = residue_known_bad(digits.data(), p, n);
    print_residue(digits.data(), p, n);
    return testing::internal::GetCapturedStdout();
}

TEST(PrintResidue, KnownBadValuesAreRecognised)
{
    const int p = 86243, n = 4096;
    std::vector<unsigned char> flags = install_bit_flags(p, n);
    const std::string bad = "*** Current residue matches known bad value, aborting\n";
    const std::string tail = " n = 4K, Torvel v0.22.notstable";
    mpz_t x;
    mpz_init(x);
    // "three" and "2^p - 3" are near misses that must not match. With from_top, add = -(1 << 17)
    // gives 2^p - 1 - 2^17, whose low 64 bits are fffffffffffdffff.
    const struct {
        const char* name;
        long add;  // x = 2^p - 1 + add, or add itself when small
        bool from_top;
        const char* hex;
        bool matches;
    } cases[] = {
        {"one", 1, false, "0000000000000001", true},
        {"three", 3, false, "0000000000000003", false},
        {"zero", 0, false, "0000000000000000", true},
        {"2^p - 2", -1, true, "fffffffffffffffe", true},
        {"2^p - 2^17 - 1", -(1L << 17), true, "fffffffffffdffff", true},
        {"2^p - 3", -2, true, "fffffffffffffffd", false},
    };
    for (const auto& c : cases) {
        mpz_set_ui(x, 0);
        if (c.from_top) {
            mpz_setbit(x, p);
            mpz_sub_ui(x, x, 1);
        }
        // mpz_add_ui takes an unsigned value, so a negative add is negated and subtracted.
        if (c.add >= 0)
            mpz_add_ui(x, x, c.add);
        else
            mpz_sub_ui(x, x, -c.add);
        bool known_bad = false;
        std::string line = checked_residue_line(digits_of(x, p, n), p, n, &known_bad);
        std::string expected = std::string(c.matches ? bad : "") + "M86243, 0x" + c.hex + "," + tail;
        EXPECT_EQ(line, expected) << c.name;
        EXPECT_EQ(known_bad, c.matches) << c.name;
    }
    mpz_clear(x);
}

// The low 64 bits cross several digits of different widths.
TEST(PrintResidue, LowBitsMatchGmp)
{
    std::mt19937_64 random(test_seed());
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, test_seed());
    mpz_t x, low;
    mpz_inits(x, low, nullptr);
    // Digits average 3.97, 8.06 and 21.06 bits here, so the low 64 bits span about 16, 8 and 3 of
    // them.
    const int cases[][2] = {{127, 32}, {4129, 512}, {86243, 4096}};
    for (const auto& c : cases) {
        int p = c[0], n = c[1];
        std::vector<unsigned char> flags = install_bit_flags(p, n);
        for (int trial = 0; trial < 8; trial++) {
            // With p - 1 random bits x stays below 2^p - 1, so it is already reduced.
            mpz_urandomb(x, state, p - 1);
            mpz_tdiv_r_2exp(low, x, 64);
            char hex[32];
            gmp_snprintf(hex, sizeof hex, "%016Zx", low);
            g_quitting = 0;
            std::string line = residue_line(digits_of(x, p, n), p, n);
            // Keeps the text up to the second comma, the exponent and the hex. If a comma is
            // missing, npos + 1 wraps to 0 and the empty result fails the comparison.
            EXPECT_EQ(line.substr(0, line.find(',', line.find(',') + 1) + 1),
                      "M" + std::to_string(p) + ", 0x" + hex + ",")
                << "x = 0x" << mpz_get_str(nullptr, 16, x);
        }
    }
    g_quitting = 0;
    mpz_clears(x, low, nullptr);
    gmp_randclear(state);
}

TEST(ProgressLine, TimingFields)
{
    const int p = 968819, n = 55296;
    std::vector<unsigned char> flags = install_bit_flags(p, n);
    mpz_t x;
    mpz_init_set_str(x, "123456789abcdef", 16);
    std::vector<int32_t> digits = digits_of(x, p, n);
    mpz_clear(x);
    const std::string head = "Iteration 10000 M968819, 0x0123456789abcdef, n = 54K, Torvel v0.22.notstable err = 0.25000 (";
    // The first row takes 10 s for 10000 iterations, 1 ms each, and the 20000 left of 30000 need
    // 20 s. The second takes 9.75 s for 5000, or 1.95 ms each, which gives 39 s; dividing by the
    // iteration number instead of done would halve that.
    const struct {
        timer_value start, now;
        int done;
        const char* tail;
    } cases[] = {
        {{100, 0}, {110, 0}, 10000, "0:10 real, 1.0000 ms/iter, ETA 0:20)\n"},
        // microseconds cross a second boundary; a resumed interval of 5000 iterations
        {{100, 500000}, {110, 250000}, 5000, "0:10 real, 1.9500 ms/iter, ETA 0:39)\n"},
    };
    for (const auto& c : cases) {
        // The call overwrites interval_start, so it works on a copy; before is a real clock
        // reading that the renewed start must not precede, although the printed times come from
        // the table.
        timer_value interval_start = c.start, before = read_timer();
        testing::internal::CaptureStdout();
        print_stage1_progress(10000, digits.data(), p, n, 30000, 0.25f, c.done, c.now, &interval_start);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), head + c.tail);
        EXPECT_GE(interval_start.seconds * 1000000LL + interval_start.microseconds,
                  before.seconds * 1000000LL + before.microseconds)
            << "interval start not renewed";
    }
}

}  // namespace
