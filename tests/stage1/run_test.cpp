/*
 * Runs the program from start to end and compares its output, results.txt and checkpoint files
 * with known factors and with stage 1 redone in GMP. run_reference computes the residues, the
 * final words and the gcd once; check_progress_lines, completion_text and expect_final_checkpoint
 * then hold a run against them. Runs in one test share the fixture's folder, so a checkpoint left
 * by one run is picked up by the next: some tests rely on that, others delete the files between
 * cases. Stops are triggered by a text in the output, and the tests check that the stop did not
 * come too late.
 */
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "checkpoint_file.h"
#include "reference_exponent.h"
#include "whole_run_fixture.h"

namespace {

// Stage 1 computed with GMP: residues 3^(leading i bits of E) mod 2^p - 1.
struct reference_stage1 {
    // Bits in E, which is also the number of iterations the program must announce.
    int length;
    // The last iteration, `length`, has an entry too, multiple or not; completion_text reads it.
    std::map<int, uint64_t> low_bits;  // at every multiple of the checkpoint interval
    std::vector<uint32_t> final_words;
    std::string factor;                // decimal gcd(3^E - 1, 2^p - 1), "" when it is 1
};

// Left-to-right binary powering: each step squares, then multiplies by 3 when the next bit of E is
// set. For E = 13, binary 1101, x runs through 3, 3^3, 3^6 and 3^13, so after i steps the exponent
// is the leading i bits of E.
reference_stage1 run_reference(int p, int b1, int interval)
{
    reference_stage1 ref;
    mpz_t e, x, high, low, m, g;
    mpz_inits(e, x, high, low, m, g, nullptr);
    reference_exponent(e, b1, p);
    ref.length = static_cast<int>(mpz_sizeinbase(e, 2));
    mpz_set_ui(x, 1);
    for (int i = 1; i <= ref.length; i++) {
        mpz_mul(x, x, x);
        if (mpz_tstbit(e, ref.length - i)) mpz_mul_ui(x, x, 3);
        // Reducing at every step keeps x within p bits, so the next square stays below 2p bits;
        // `high` is scratch space for the folding.
        reduce_mersenne(x, high, p);
        if (i % interval == 0) {
            mpz_tdiv_r_2exp(low, x, 64);
            ref.low_bits[i] = mpz_get_ui(low);
        }
    }
    // mpz_export writes no leading zero words, so the vector is sized and zeroed first. For p =
    // 60013 that is 60044 / 32 = 1876 words, least significant first.
    ref.final_words.assign((p + 31) / 32, 0);
    mpz_export(ref.final_words.data(), nullptr, -1, sizeof(uint32_t), 0, 0, x);
    mpz_tdiv_r_2exp(low, x, 64);
    ref.low_bits[ref.length] = mpz_get_ui(low);
    // mpz_inits left m at 0, so setting bit p gives exactly 2^p.
    mpz_setbit(m, p);
    mpz_sub_ui(m, m, 1);
    // A prime q dividing 2^p - 1 shows up in this gcd when 3^E is 1 mod q. Several such primes
    // come out multiplied together, as one number.
    mpz_sub_ui(x, x, 1);
    mpz_gcd(g, x, m);
    if (mpz_cmp_ui(g, 1) != 0) {
        char* text = mpz_get_str(nullptr, 10, g);
        ref.factor = text;
        // Given a null buffer, mpz_get_str allocates with GMP's allocator, malloc by default, so
        // free is the matching release.
        std::free(text);
    }
    mpz_clears(e, x, high, low, m, g, nullptr);
    return ref;
}

// Padded to 16 digits, since the program prints leading zeros and the comparison is by text; 20
// characters hold them and the terminator.
std::string hex64(uint64_t v)
{
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Every progress line must show the reference residue of its iteration; returns the
// iterations seen.
std::vector<int> check_progress_lines(const std::string& output, int p, int n_k, const reference_stage1& ref)
{
    // A line that departs from this format is skipped, not reported, so a caller that needs every
    // line must also compare the number of iterations returned. The closing newline keeps a
    // half-written line from matching.
    static const std::regex line(
        "Iteration (\\d+) M(\\d+), 0x([0-9a-f]{16}), n = (\\d+)K, Torvel v0\\.22\\.notstable err = \\d\\.\\d{5} "
        "\\(\\d+:\\d\\d real, \\d+\\.\\d{4} ms/iter, ETA \\d+:\\d\\d(:\\d\\d)?\\)\n");
    std::vector<int> seen;
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        int i = std::stoi((*it)[1]);
        seen.push_back(i);
        EXPECT_EQ(std::stoi((*it)[2]), p);
        EXPECT_EQ(std::stoi((*it)[4]), n_k);
        auto expected = ref.low_bits.find(i);
        if (expected == ref.low_bits.end()) {
            ADD_FAILURE() << "progress line at iteration " << i << " off the checkpoint interval";
            // Without an entry there is no residue to compare, and `expected` must not be
            // dereferenced.
            continue;
        }
        EXPECT_EQ((*it)[3].str(), hex64(expected->second)) << "iteration " << i;
    }
    return seen;
}

// The texts appear in this order (other lines may stand between them).
void expect_in_order(const std::string& output, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = output.find(t, at);
        // A fatal failure leaves this helper but not the test that called it, which goes on with
        // its later checks.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: \"" << t << "\"\n--- output:\n" << output;
        // Searching resumes behind the match, so a text listed twice has to occur twice.
        at = found + t.size();
    }
}

// Stops before the time itself, which differs from run to run.
std::string completion_text(int p, int n_k, const reference_stage1& ref)
{
    return "M" + std::to_string(p) + ", 0x" + hex64(ref.low_bits.at(ref.length)) + ", n = " + std::to_string(n_k) +
           "K, Torvel v0.22.notstable\nStage 1 complete, estimated total time = ";
}

// The stage 1 result the program leaves in its checkpoint equals 3^E.
void expect_final_checkpoint(const std::string& folder, int p, int n, int b1, const reference_stage1& ref)
{
    checkpoint_file file = read_checkpoint_file(folder + "/c" + std::to_string(p) + "s1", p);
    // Fatal, because the lines below index the trailer.
    ASSERT_EQ(file.trailer.size(), 25u);
    EXPECT_EQ(file.words, ref.final_words);
    EXPECT_EQ(file.trailer[0], p);
    // The file holds the full length, 4096 for what the output calls 4K.
    EXPECT_EQ(file.trailer[1], n);
    // A partial record after i iterations stores i + 1, the iteration to do next; a finished stage
    // 1 stores length + 2, one beyond that.
    EXPECT_EQ(file.trailer[2], ref.length + 2);
    EXPECT_EQ(file.trailer[3], 1);  // B2 <= B1: no stage 2 due
    EXPECT_EQ(file.trailer[5], b1);
}


TEST_F(WholeRun, ResiduesMatchGmp)
{
    const struct {
        int p, b1, interval, n_k;
    } cases[] = {
        {60013, 1000, 200, 4},
        {79999, 3000, 1000, 4},
        {30011, 700, 100, 2},
    };
    // The final checkpoint is read after each run has ended, so it has to outlive the run.
    keep_stage1_files();
    for (const auto& c : cases) {
        reference_stage1 ref = run_reference(c.p, c.b1, c.interval);
        std::string b1 = std::to_string(c.b1), p = std::to_string(c.p);
        // The interval given with -c must be the one the reference was sampled at, or the progress
        // lines would have no residues to match. No -f is given, so n_k is the length the program
        // has to choose itself.
        program_result r = run_args({p, "-b1", b1, "-b2", b1, "-c", std::to_string(c.interval)});
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;

        std::string fft = std::to_string(c.n_k) + "K";
        std::string outcome = ref.factor.empty() ? "M" + p + " Stage 1 found no factor (P-1, B1=" + b1 + ", B2=" + b1
                                                 : "M" + p + " has a factor: " + ref.factor + " (P-1, B1=" + b1 + ", B2=" + b1;
        expect_in_order(r.out, {
            "CUDA reports ", "M of ", "M GPU memory free.\n",
            "The engine takes ", "M of GPU memory (buffers, FFT plan and its work area); ", "M is free.\n",
            "Using up to ", "M GPU memory.\n",
            "Starting stage 1 P-1, M" + p + ", B1 = " + b1 + ", B2 = " + b1 + ", fft length = " + fft + "\n",
            "Doing " + std::to_string(ref.length) + " iterations\n",
            "Iteration " + std::to_string(c.interval) + " ",
            completion_text(c.p, c.n_k, ref),
            "\nStarting stage 1 gcd.\n",
            outcome + ", e=0, n=" + fft + " Torvel v0.22.notstable)\n",
        });
        // Both bounds are on the command line, so nothing may be selected.
        EXPECT_EQ(r.out.find("Selected B1="), std::string::npos);
        std::vector<int> seen = check_progress_lines(r.out, c.p, c.n_k, ref);
        // Catches progress lines that are missing or that the pattern skipped. The division rounds
        // down: 250 iterations at an interval of 100 give two lines.
        EXPECT_EQ(int(seen.size()), ref.length / c.interval) << r.out;
        expect_final_checkpoint(folder, c.p, c.n_k * 1024, c.b1, ref);
        // A stage-1-only exponent records its result like any other.
        const std::string recorded = ref.factor.empty() ? "M" + p + " found no factor (P-1, B1=" + b1 + ", B2=" + b1
                                                        : "M" + p + " has a factor: " + ref.factor + " (P-1, B1=" + b1 +
                                                              ", B2=" + b1;
        EXPECT_NE(file("results.txt").find(recorded + ", e=0, n=" + fft + " Torvel v0.22.notstable)\n"),
                  std::string::npos);
    }
}

TEST_F(WholeRun, StageOneFactors)
{
    // The first factor needs B1 >= 277, the largest prime in 5033271713 - 1 apart from the
    // exponent. The second is composite, 8888183 * 319974553, that is (2p + 1)(72p + 1) for p =
    // 4444091, and is expected as one number.
    const struct {
        const char* p;
        const char* b1;
        const char* factor;
        const char* n_k;
    } cases[] = {
        {"81119", "300", "5033271713", "4"},
        {"4444091", "7", "2843992382407199", "256"},
    };
    for (const auto& c : cases) {
        program_result r = run_args({c.p, "-b1", c.b1, "-b2", c.b1});
        EXPECT_EQ(r.exit_status, 0);
        std::string line = std::string("M") + c.p + " has a factor: " + c.factor + " (P-1, B1=" + c.b1 + ", B2=" +
                           c.b1 + ", e=0, n=" + c.n_k + "K Torvel v0.22.notstable)\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out << r.err;
        EXPECT_NE(file("results.txt").find(line), std::string::npos);
        EXPECT_EQ(r.out.find("Starting stage 2."), std::string::npos);
    }
}

// A run stopped by SIGINT and started again, at the same or another FFT length and with
// another B1 on the command line, ends with the residue of an uninterrupted run. At a
// length far too small the round-off check stops the run and the checkpoint stays as it was.
TEST_F(WholeRun, StoppedRunResumes)
{
    const int p = 79999, b1 = 30000, interval = 2000;
    // One reference serves all cases, because the B1 stored in the checkpoint overrides the 20000
    // of the second one.
    const reference_stage1 ref = run_reference(p, b1, interval);
    const std::string checkpoint = folder + "/c79999s1";
    keep_stage1_files();
    // At 2K a digit would have to carry 79999 / 2048, about 39 bits, against about 19.5 at 4K and
    // 9.8 at 8K.
    const struct {
        std::vector<std::string> resume;
        int n_k;
        bool round_off_failure;
    } cases[] = {
        {{"79999", "-b1", "30000", "-b2", "30000", "-c", "2000"}, 4, false},
        {{"79999", "-b1", "20000", "-b2", "20000", "-c", "2000", "-f", "8K"}, 8, false},
        {{"79999", "-b1", "30000", "-b2", "30000", "-c", "2000", "-f", "2K"}, 2, true},
    };
    for (const auto& c : cases) {
        // The backup goes as well, or the first run could continue from it instead of starting at
        // iteration 1.
        std::remove(checkpoint.c_str());
        std::remove((folder + "/t79999s1").c_str());
        // The space after 2000 keeps the text from matching a longer number such as 20000.
        program_result first = run_args({"79999", "-b1", "30000", "-b2", "30000", "-c", "2000"}, "Iteration 2000 ");
        EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
        expect_in_order(first.out, {"\tSIGINT caught, writing checkpoint.\n", "Estimated time spent so far: "});
        // A finished stage 1 would leave the second run nothing to resume, and the case would
        // prove nothing.
        ASSERT_EQ(first.out.find("Stage 1 complete"), std::string::npos) << "the stop came too late";
        checkpoint_file stopped = read_checkpoint_file(checkpoint, p);
        ASSERT_EQ(stopped.trailer.size(), 25u);
        int next = stopped.trailer[2];
        // The stop follows the line for iteration 2000, so the next iteration is at least 2001.
        EXPECT_GT(next, interval);
        EXPECT_EQ(stopped.trailer[3], 1);
        EXPECT_EQ(stopped.trailer[5], b1);
        check_progress_lines(first.out, p, 4, ref);

        // Taken before the second run, to show that a run failing on round-off leaves the file
        // unchanged byte for byte.
        const std::string stopped_bytes = read_text_file(checkpoint);
        program_result second = run_args(c.resume);
        // Round-off at a given length is an error: status 1.
        EXPECT_EQ(second.exit_status, c.round_off_failure ? 1 : 0) << second.out << second.err;
        std::string fft = std::to_string(c.n_k) + "K";
        if (c.round_off_failure) {
            expect_in_order(second.out, {"Iteration = ", " >= 0.40, quitting.\n"});
            EXPECT_EQ(second.out.find("Stage 1 complete"), std::string::npos);
            EXPECT_EQ(read_text_file(checkpoint), stopped_bytes);
            continue;
        }
        expect_in_order(second.out, {
            "Using B1 = 30000 from savefile.\n",
            "Continuing stage 1 from a partial result of M79999 fft length = " + fft + ", iteration = " +
                std::to_string(next) + "\n",
            completion_text(p, c.n_k, ref),
        });
        EXPECT_EQ(second.out.find("Starting stage 1 P-1"), std::string::npos);
        // Residues do not depend on the FFT length, so the same reference also holds for the run
        // continued at 8K.
        check_progress_lines(second.out, p, c.n_k, ref);
        expect_final_checkpoint(folder, p, c.n_k * 1024, b1, ref);
    }
}

// 5033271713 - 1 = 2^5 * 7 * 277 * 81119: with B1 = 50 only stage 2 finds it (277).
// Stage 2 starts from a stage 1 kept from an earlier run, and resumes after a stop; a
// finished exponent leaves no checkpoint file behind but those it is asked to keep.
TEST_F(WholeRun, StageTwoFromCheckpoints)
{
    const std::string line_847 =
        "M81119 has a factor: 5033271713 (P-1, B1=50, B2=847, e=2, n=4K Torvel v0.22.notstable)\n";
    keep_stage1_files();
    program_result first = run_args({"81119", "-b1", "50", "-b2", "50"});
    EXPECT_NE(first.out.find("M81119 Stage 1 found no factor (P-1, B1=50, B2=50,"), std::string::npos) << first.out;
    EXPECT_EQ(file("results.txt"), "M81119 found no factor (P-1, B1=50, B2=50, e=0, n=4K Torvel v0.22.notstable)\n");
    ASSERT_TRUE(exists("c81119s1"));
    // The finished stage 1's number, which the next run has to repeat in its "Continuing stage 1"
    // line.
    const int done_iteration = read_checkpoint_file(folder + "/c81119s1", 81119).trailer.at(2);

    // Only B2 is raised, so the stored stage 1 serves again and stage 2 must reach 277.
    program_result second = run_args({"81119", "-b1", "50", "-b2", "847"});
    expect_in_order(second.out, {
        "Using B1 = 50 from savefile.\n",
        "Continuing stage 1 from a partial result of M81119 fft length = 4K, iteration = " +
            std::to_string(done_iteration) + "\n",
        "Stage 1 complete", "M81119 Stage 1 found no factor (P-1, B1=50, B2=847,", "Starting stage 2.\n",
        "Starting stage 2 gcd.\n", line_847,
    });
    for (const char* name : {"c81119s2", "t81119s2"}) EXPECT_FALSE(exists(name)) << name;
    EXPECT_TRUE(exists("c81119s1"));
    // The pairing route's checkpoints from here on.
    write_text_file(folder + "/Torvel.ini", "Stage2Route=0\n");

    // The far larger B2 gives stage 2 enough work for the signal to arrive before its gcd.
    const std::vector<std::string> args = {"81119", "-b1", "50", "-b2", "200000", "-c", "200"};
    program_result whole = run_args(args);
    // Read after the uninterrupted run: the stopped run must add nothing to it, and the resumed
    // run exactly one line.
    std::string results_before = file("results.txt");
    size_t at = whole.out.find("M81119 has a factor: ");
    ASSERT_NE(at, std::string::npos) << whole.out;
    // Taken from the output, newline included, so that the resumed run is held to the same line,
    // its e value included.
    const std::string line = whole.out.substr(at, whole.out.find('\n', at) + 1 - at);

    program_result stopped = run_args(args, "Transforms:");
    expect_in_order(stopped.out, {"Starting stage 2.\n", "\tSIGINT caught, writing checkpoint.\n"});
    EXPECT_EQ(stopped.out.find("Starting stage 2 gcd."), std::string::npos) << "the stop came too late";
    EXPECT_TRUE(exists("c81119s2"));
    EXPECT_EQ(file("results.txt"), results_before);

    program_result resumed = run_args(args);
    expect_in_order(resumed.out, {
        "Stage 2 checkpoint found.\n", "Continuing stage 2 from a partial result of M81119 fft length = 4K\n",
        "Starting stage 2.\n", "Starting stage 2 gcd.\n", line,
    });
    // Continuing from the stage 2 checkpoint must not go through stage 1 again.
    EXPECT_EQ(resumed.out.find("Stage 1 complete"), std::string::npos);
    EXPECT_EQ(file("results.txt"), results_before + line);
    for (const char* name : {"c81119s1", "t81119s1", "c81119s2", "t81119s2"}) EXPECT_FALSE(exists(name)) << name;
}

// Bounds missing from the command line come from the selection; only when both are missing
// is the selection printed. For M81119 nothing pays, so the fallback bounds stand.
TEST_F(WholeRun, BoundsSelection)
{
    const struct {
        std::vector<std::string> args;
        bool selection_line;
        const char* start;
    } cases[] = {
        {{"81119"}, true, "Starting stage 1 P-1, M81119, B1 = 10000, B2 = 250000, fft length = 4K\n"},
        {{"81119", "-b1", "300"}, false, "Starting stage 1 P-1, M81119, B1 = 300, B2 = 250000, fft length = 4K\n"},
    };
    for (const auto& c : cases) {
        // A stage 1 file from the case before would impose its own B1 in place of the one under
        // test.
        std::remove((folder + "/c81119s1").c_str());
        std::remove((folder + "/t81119s1").c_str());
        program_result r = run_args(c.args);
        EXPECT_EQ(r.out.find("Selected B1=10000, B2=250000, 0% chance of finding a factor\n") != std::string::npos,
                  c.selection_line)
            << r.out;
        EXPECT_NE(r.out.find(c.start), std::string::npos) << r.out;
        // Both cases have B1 above 277, so stage 1 is enough to find this factor.
        EXPECT_NE(r.out.find("M81119 has a factor: 5033271713"), std::string::npos) << r.out;
    }
}

}  // namespace

// The keys F and f move the run one table length up or down from the next checkpoint on; k
// forgets what they asked. The residue goes on from the checkpoint and ends in the same factor.
TEST_F(WholeRun, LengthKeysTakeEffectAtTheNextCheckpoint)
{
    // The run starts at 4K and each F is one step in the table: 4K to 6K, then 8K. With a
    // checkpoint every 100 iterations the move shows at iteration 101.
    const struct {
        const char* keys;
        const char* moved;   // nullptr: no move
        const char* n_k;
    } cases[] = {
        {"F", "Continuing from iteration 101 at fft length 6K, as asked.\n", "6"},
        {"FF", "Continuing from iteration 101 at fft length 8K, as asked.\n", "8"},
        {"Fk", nullptr, "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        for (const char* name : {"c81119s1", "t81119s1", "results.txt"}) std::remove((folder + "/" + name).c_str());
        program_run how;
        how.arguments = {"-k", "-c", "100", "-b1", "300", "-b2", "300", "81119"};
        how.input = c.keys;
        const program_result r = run(how);
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Continuing from iteration") != std::string::npos, c.moved != nullptr) << r.out;
        if (c.moved) EXPECT_NE(r.out.find(c.moved), std::string::npos) << r.out;
        // The n in the result line shows the length the run ended at, so a move has to last to the
        // end, and a forgotten one must leave 4K.
        EXPECT_EQ(file("results.txt"), std::string("M81119 has a factor: 5033271713 (P-1, B1=300, B2=300, e=0, n=") +
                                           c.n_k + "K Torvel v0.22.notstable)\n");
    }
}
