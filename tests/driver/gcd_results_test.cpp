#include <gtest/gtest.h>

#include <cstring>
#include <gmp.h>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "driver/assignment_end.h"
#include "exponent/run_exponent.h"
#include "report/gcd_report.h"
#include "tests/support/json_lines.h"
#include "tests/workfile/scratch_directory.h"

namespace {

// M81119 has the factor q = 5033271713, q - 1 = 2^5 * 7 * 277 * 81119.
constexpr int p = 81119;
constexpr unsigned long q = 5033271713ul;
constexpr int n = 4608;   // n/1024 is printed truncated: 4K
// The bounds of every result here.
constexpr int b1 = 50, b2 = 847;

struct gmp_integer {
    mpz_t v;
    gmp_integer() { mpz_init(v); }
    ~gmp_integer() { mpz_clear(v); }
};

std::vector<uint32_t> to_words(const mpz_t x)
{
    std::vector<uint32_t> words((p + 31) / 32, 0);
    mpz_export(words.data(), nullptr, -1, sizeof(uint32_t), 0, 0, x);
    return words;
}

std::string decimal(const mpz_t x)
{
    char* text = mpz_get_str(nullptr, 10, x);
    std::string s = text;
    free(text);
    return s;
}

class gcd_report : public scratch_directory_test {
protected:
    void SetUp() override
    {
        scratch_directory_test::SetUp();
        reset_run_settings();
        std::strcpy(g_settings.ResultsFile, "results.txt");
        std::strcpy(g_settings.JsonResultsFile, "results.json.txt");
        g_settings.e2 = 2;
        mpz_setbit(modulus.v, p);
        mpz_sub_ui(modulus.v, modulus.v, 1);
    }
    void TearDown() override
    {
        g_settings.selftest_level = 0;
        scratch_directory_test::TearDown();
    }

    // The residue 3^k mod N of stage 1, and the factor GMP finds in 3^k - 1.
    std::vector<uint32_t> stage1_residue(unsigned long k, std::string* factor)
    {
        gmp_integer x, g;
        mpz_set_ui(x.v, 3);
        mpz_powm_ui(x.v, x.v, k, modulus.v);
        mpz_sub_ui(g.v, x.v, 1);
        mpz_gcd(g.v, g.v, modulus.v);
        EXPECT_TRUE(mpz_divisible_ui_p(g.v, q));
        *factor = decimal(g.v);
        return to_words(x.v);
    }

    int report(const std::vector<uint32_t>& words, int stage, std::string* console, int exponent = p)
    {
        exponent_result r{stage, false, "", b1, b2, stage == 2, g_settings.e2, n};
        testing::internal::CaptureStdout();
        int found = report_gcd(words.data(), exponent, stage, &r);
        // As the run ends: a stage 1 factor or the end of stage 2 is the assignment's result.
        if (g_settings.selftest_level == 0 && (found == 1 || stage == 2))
            EXPECT_EQ(finish_assignment(exponent, r, "a test line", nullptr), end_done);
        *console = testing::internal::GetCapturedStdout();
        return found;
    }

    gmp_integer modulus;
};

const char tail_b1[] = " (P-1, B1=50, B2=50, e=2, n=4K Torvel v0.22.notstable)\n";
const char tail_b2[] = " (P-1, B1=50, B2=847, e=2, n=4K Torvel v0.22.notstable)\n";

TEST_F(gcd_report, stage1_factor_carries_b1_as_b2)
{
    std::string factor, console;
    std::vector<uint32_t> words = stage1_residue(q - 1, &factor);
    std::strcpy(g_assignment.aid, "0123456789ABCDEF");
    EXPECT_EQ(report(words, 1, &console), 1);
    std::string line = "M81119 has a factor: " + factor;
    EXPECT_EQ(console, line + tail_b1);
    EXPECT_EQ(read_file("results.txt"),
              line + " (P-1, B1=50, B2=50, e=2, n=4K, aid=0123456789ABCDEF Torvel v0.22.notstable)\n");
    EXPECT_FALSE(file_exists("results.txt.lck"));

    // A second result is appended, here without an id.
    g_assignment.aid[0] = 0;
    EXPECT_EQ(report(words, 1, &console), 1);
    EXPECT_EQ(read_file("results.txt"),
              line + " (P-1, B1=50, B2=50, e=2, n=4K, aid=0123456789ABCDEF Torvel v0.22.notstable)\n" +
                  line + tail_b1);
}

// Stage 1 residues 1 (3^E - 1 = 0) and 0 (gcd with -1), and a residue with no factor.
TEST_F(gcd_report, stage1_without_factor_writes_no_result)
{
    gmp_integer x;
    std::string unused, console;
    std::vector<std::vector<uint32_t>> residues = {to_words(x.v), stage1_residue(q - 1, &unused)};
    residues[1].assign(residues[1].size(), 0);
    residues[0][0] = 1;
    mpz_set_ui(x.v, 3);
    residues.push_back(to_words(x.v));   // gcd(2, N) = 1
    for (const std::vector<uint32_t>& words : residues) {
        EXPECT_EQ(report(words, 1, &console), 0);
        EXPECT_EQ(console, std::string("M81119 Stage 1 found no factor") + tail_b2);
    }
    EXPECT_FALSE(file_exists("results.txt"));
}

TEST_F(gcd_report, stage2_lines_and_the_aid_rule)
{
    // An accumulator holding q times a unit: the factor GMP finds is q.
    gmp_integer x;
    mpz_set_ui(x.v, q);
    mpz_mul_ui(x.v, x.v, 1234567);
    std::string console;
    EXPECT_EQ(report(to_words(x.v), 2, &console), 1);
    EXPECT_EQ(console, "M81119 has a factor: 5033271713" + std::string(tail_b2));

    // An accumulator of 0: every factor caught at once reports none.
    std::vector<uint32_t> zero((p + 31) / 32, 0);
    std::string expected = "M81119 has a factor: 5033271713" + std::string(tail_b2);
    const char* aids[] = {"", "N/A", "n/a", "N/a12", "n/A-7", "NA12", "N/", "Z"};
    for (const char* aid : aids) {
        std::strcpy(g_assignment.aid, aid);
        EXPECT_EQ(report(zero, 2, &console), 0);
        EXPECT_EQ(console, std::string("M81119 Stage 2 found no factor") + tail_b2);
        bool shown = std::strlen(aid) > 0 && strncasecmp(aid, "N/A", 3) != 0;
        expected += shown ? "M81119 found no factor (P-1, B1=50, B2=847, e=2, n=4K, aid=" +
                                std::string(aid) + " Torvel v0.22.notstable)\n"
                          : "M81119 found no factor" + std::string(tail_b2);
    }
    EXPECT_EQ(read_file("results.txt"), expected);
}

// The GCD only reports: the factor goes back in the result, the files are the caller's.
TEST_F(gcd_report, the_factor_comes_back_in_the_result)
{
    std::string factor;
    const std::vector<uint32_t> words = stage1_residue(q - 1, &factor);
    exponent_result r{1, false, "", 50, 847, false, 2, n};
    testing::internal::CaptureStdout();
    EXPECT_EQ(report_gcd(words.data(), p, 1, &r), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "M81119 has a factor: " + factor + tail_b1);
    EXPECT_TRUE(r.factor_found);
    EXPECT_EQ(r.factor, factor);
    EXPECT_EQ(r.b2, 50);
    EXPECT_FALSE(file_exists("results.txt"));
    EXPECT_FALSE(file_exists("results.json.txt"));
}

// The keys every JSON result carries, and the ones the run decides, checked against it.
struct json_expectation {
    const char* status;
    int b2;                            // 0: no B2 key
    int brent_suyama;                  // 0: no brent-suyama key
    std::vector<std::string> factors;  // empty: no factors key
    const char* aid;                   // nullptr: no aid key
};

void expect_json_result(const json_object& object, const json_expectation& e)
{
    std::vector<std::string> keys = {"status", "exponent", "worktype", "fft-length", "B1"};
    if (e.b2) keys.push_back("B2");
    if (e.brent_suyama) keys.push_back("brent-suyama");
    if (!e.factors.empty()) keys.push_back("factors");
    keys.insert(keys.end(), {"program", "timestamp"});
    if (e.aid) keys.push_back("aid");
    if (g_settings.UserName[0]) keys.push_back("user");
    if (g_settings.ComputerName[0]) keys.push_back("computer");
    EXPECT_EQ(keys_of(object), keys) << object.dump();

    EXPECT_EQ(object["status"], e.status);
    EXPECT_EQ(object["exponent"], p);
    EXPECT_EQ(object["worktype"], "P-1");
    EXPECT_EQ(object["fft-length"], n);
    EXPECT_EQ(object["B1"], b1);
    if (e.b2) EXPECT_EQ(object["B2"], e.b2);
    if (e.brent_suyama) EXPECT_EQ(object["brent-suyama"], e.brent_suyama);
    if (!e.factors.empty()) EXPECT_EQ(object["factors"], e.factors);
    EXPECT_EQ(object["program"], json_object::parse(R"({"name":"Torvel", "version":"0.22.notstable"})"));
    expect_recent_utc_timestamp(object);
    if (e.aid) EXPECT_EQ(object["aid"], e.aid);
    if (g_settings.UserName[0]) EXPECT_EQ(object["user"], g_settings.UserName);
    if (g_settings.ComputerName[0]) EXPECT_EQ(object["computer"], g_settings.ComputerName);
}

// One JSON line for each results line, in the same order; the text lines are those the
// tests above expect byte for byte.
TEST_F(gcd_report, json_line_beside_each_results_line)
{
    std::string factor, console;
    // Stage 1 factor with an id: no B2, whatever B2 the run had.
    std::strcpy(g_assignment.aid, "0123456789ABCDEF");
    EXPECT_EQ(report(stage1_residue(q - 1, &factor), 1, &console), 1);
    EXPECT_EQ(factor, std::to_string(q));
    // Stage 1 without a factor: neither line.
    gmp_integer x;
    mpz_set_ui(x.v, 3);
    EXPECT_EQ(report(to_words(x.v), 1, &console), 0);

    // Stage 2 factor, e = 6, an id that needs escaping, a user and a computer.
    g_settings.e2 = 6;
    std::strcpy(g_assignment.aid, "A\"quoted\\path\\");
    std::strcpy(g_settings.UserName, "alice");
    std::strcpy(g_settings.ComputerName, "gpu\"7\"");
    mpz_set_ui(x.v, q);
    mpz_mul_ui(x.v, x.v, 1234567);
    EXPECT_EQ(report(to_words(x.v), 2, &console), 1);

    // No factor after stage 2, e = 2 and an id of "N/A": neither brent-suyama nor aid.
    g_settings.e2 = 2;
    std::strcpy(g_assignment.aid, "N/A");
    g_settings.ComputerName[0] = 0;
    std::vector<uint32_t> zero((p + 31) / 32, 0);
    EXPECT_EQ(report(zero, 2, &console), 0);

    EXPECT_EQ(read_file("results.txt"),
              "M81119 has a factor: 5033271713 (P-1, B1=50, B2=50, e=2, n=4K, aid=0123456789ABCDEF "
              "Torvel v0.22.notstable)\n"
              "M81119 has a factor: 5033271713 (P-1, B1=50, B2=847, e=6, n=4K, aid=A\"quoted\\path\\ "
              "Torvel v0.22.notstable)\n"
              "M81119 found no factor (P-1, B1=50, B2=847, e=2, n=4K Torvel v0.22.notstable)\n");
    std::vector<json_object> lines = parse_json_lines(read_file("results.json.txt"));
    ASSERT_EQ(lines.size(), 3u);
    g_settings.UserName[0] = 0;
    expect_json_result(lines[0], {"F", 0, 0, {"5033271713"}, "0123456789ABCDEF"});
    std::strcpy(g_settings.UserName, "alice");
    std::strcpy(g_settings.ComputerName, "gpu\"7\"");
    expect_json_result(lines[1], {"F", 847, 6, {"5033271713"}, "A\"quoted\\path\\"});
    g_settings.ComputerName[0] = 0;
    expect_json_result(lines[2], {"NF", 847, 0, {}, nullptr});
    EXPECT_FALSE(file_exists("results.json.txt.lck"));
}

// A GCD holding two primes: the text line gives their product, the JSON line each prime.
// 2^80369 - 1 has the factors 642953 = 2*4*80369 + 1 and 2571809 = 2*16*80369 + 1.
TEST_F(gcd_report, json_factors_are_the_primes_of_the_gcd)
{
    const int p2 = 80369;
    gmp_integer x, modulus2;
    mpz_setbit(modulus2.v, p2);
    mpz_sub_ui(modulus2.v, modulus2.v, 1);
    mpz_set_ui(x.v, 3);
    mpz_powm_ui(x.v, x.v, 2 * p2 * 256, modulus2.v);
    std::vector<uint32_t> words((p2 + 31) / 32, 0);
    mpz_export(words.data(), nullptr, -1, sizeof(uint32_t), 0, 0, x.v);
    std::string console;
    EXPECT_EQ(report(words, 1, &console, p2), 1);
    EXPECT_EQ(read_file("results.txt"),
              "M80369 has a factor: 1653552311977 (P-1, B1=50, B2=50, e=2, n=4K Torvel v0.22.notstable)\n");
    std::vector<json_object> lines = parse_json_lines(read_file("results.json.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["exponent"], p2);
    EXPECT_EQ(lines[0]["factors"], (std::vector<std::string>{"642953", "2571809"}));
    EXPECT_FALSE(lines[0].contains("B2"));
}

TEST_F(gcd_report, empty_json_file_name_writes_no_json)
{
    g_settings.JsonResultsFile[0] = 0;
    std::string factor, console;
    EXPECT_EQ(report(stage1_residue(q - 1, &factor), 1, &console), 1);
    std::vector<uint32_t> zero((p + 31) / 32, 0);
    EXPECT_EQ(report(zero, 2, &console), 0);
    EXPECT_EQ(read_file("results.txt"), "M81119 has a factor: 5033271713" + std::string(tail_b1) +
                                            "M81119 found no factor" + tail_b2);
    EXPECT_FALSE(file_exists("results.json.txt"));
    EXPECT_FALSE(file_exists(".lck"));
}

// Known factors of Mersenne numbers divide them; their neighbours, products with a prime that
// is no factor, and 1 do not.
TEST(divides_mersenne, known_factors_and_non_factors)
{
    const struct {
        int p;
        const char* f;
        bool divides;
    } cases[] = {
        {11, "23", true}, {11, "89", true}, {11, "2047", true}, {81119, "5033271713", true},
        {4444091, "2843992382407199", true}, {11, "1", false}, {11, "25", false}, {11, "69", false},
        {81119, "5033271715", false}, {81119, "15099815139", false},
    };
    for (const auto& c : cases) {
        mpz_t f;
        mpz_init_set_str(f, c.f, 10);
        EXPECT_EQ(divides_mersenne(f, c.p), c.divides) << "M" << c.p << " by " << c.f;
        mpz_clear(f);
    }
}

} // namespace
