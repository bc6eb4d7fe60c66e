// Whole runs at narrow digits, where the carries of a value reach two digits up and
// beyond a digit's own range, and in the range of exponents that once got no
// admissible length: the residue line against GMP's 3^E mod 2^p − 1, and the factors.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reference_exponent.h"
#include "whole_run_fixture.h"

namespace {

struct NarrowRun : WholeRun {
    void SetUp() override
    {
        WholeRun::SetUp();
        const std::string name = threads_file_name();
        ASSERT_FALSE(name.empty());
        write_text_file(folder + "/" + name, file(name) +
                                                 "    6  256  128  128   1.0000\n"
                                                 "   64  256  128  128   1.0000\n");
    }
    std::string threads_file_name()
    {
        DIR* dir = opendir(folder.c_str());
        std::string found;
        while (dirent* entry = dir ? readdir(dir) : nullptr) {
            const std::string name = entry->d_name;
            if (name.size() > 12 && name.compare(name.size() - 12, 12, "_threads.txt") == 0) found = name;
        }
        if (dir) closedir(dir);
        return found;
    }
};

// The low 64 bits of 3^E mod 2^p − 1 in the program's hex form.
std::string reference_residue(int p, int b1)
{
    mpz_t e, x, m, three, low;
    mpz_inits(e, x, m, three, low, nullptr);
    reference_exponent(e, b1, p);
    mpz_setbit(m, p);
    mpz_sub_ui(m, m, 1);
    mpz_set_ui(three, 3);
    mpz_powm(x, three, e, m);
    mpz_tdiv_r_2exp(low, x, 64);
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(mpz_get_ui(low)));
    mpz_clears(e, x, m, three, low, nullptr);
    return text;
}

// Stage 1 only (B2 = B1), with the length the run must take: the residue line.
TEST_F(NarrowRun, ResiduesMatchGmp)
{
    const struct {
        int p;
        const char* fft;  // "" for the automatic choice
        const char* n_k;  // the length the run shows
    } cases[] = {
        {8009, "", "2"},     // the smallest exponent taken, 3.9 bits a digit
        {12491, "", "2"},    // just below the size rule's floor at 2K
        {12497, "", "2"},    // at the floor, 6.1 bits
        {30011, "4K", "4"},  // 7.3 bits, a length given on the command line
        {95773, "", "6"},    // exponents that once got 14K, which the size rule refused
        {100787, "", "6"},
        {142811, "", "8"},   // and ones that once got 14K and diverged
    };
    for (const auto& c : cases) {
        const std::string p = std::to_string(c.p);
        SCOPED_TRACE(p);
        std::vector<std::string> args = {p, "-b1", "3", "-b2", "3"};
        if (*c.fft) args.insert(args.end(), {"-f", c.fft});
        program_result r = run_args(args);
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        const std::string line = "M" + p + ", " + reference_residue(c.p, 3) + ", n = " + c.n_k + "K, ";
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n--- output:\n" << r.out << r.err;
        EXPECT_NE(r.out.find("M" + p + " Stage 1 found no factor"), std::string::npos) << r.out;
    }
}

// Factors that narrow digits once lost: one of stage 2 at 8K (once 14K and a residue
// of 0), one of stage 1 at 64K with 10 bits a digit.
TEST_F(NarrowRun, FactorsAreFound)
{
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"130447", "-b1", "25", "-b2", "61"},
         "M130447 has a factor: 210071848801 (P-1, B1=25, B2=61, e=2, n=8K Torvel v0.22.notstable)\n"},
        {{"655373", "-b1", "200", "-b2", "200", "-f", "64K"},
         "M655373 has a factor: 3932239 (P-1, B1=200, B2=200, e=0, n=64K Torvel v0.22.notstable)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        program_result r = run_args(c.args);
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
