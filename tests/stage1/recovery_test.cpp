// Whole runs that meet an error: a length too short for the exponent, a residue damaged
// on disk, a residue only a broken computation produces. Each ends in the result an
// error-free run gives, or in an error with a non-zero status, and never stores a state
// that failed a check.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "checkpoint_file.h"
#include "reference_exponent.h"
#include "tests/stage2/stage2_output.h"
#include "whole_run_fixture.h"

namespace {

// Stage 1 with GMP: the residue after `done` of the L iterations over the bits of E.
struct stage1_reference {
    int length = 0;
    mpz_t residue;
    stage1_reference(int p, int b1, int done)
    {
        mpz_t e, high;
        mpz_inits(e, high, residue, nullptr);
        reference_exponent(e, b1, p);
        length = static_cast<int>(mpz_sizeinbase(e, 2));
        if (done < 0 || done > length) done = length;
        mpz_set_ui(residue, 1);
        for (int i = 1; i <= done; i++) {
            mpz_mul(residue, residue, residue);
            if (mpz_tstbit(e, length - i)) mpz_mul_ui(residue, residue, 3);
            reduce_mersenne(residue, high, p);
        }
        mpz_clears(e, high, nullptr);
    }
    ~stage1_reference() { mpz_clear(residue); }
};

std::vector<uint32_t> words_of(const mpz_t x, int p)
{
    std::vector<uint32_t> words((p + 31) / 32, 0);
    mpz_export(words.data(), nullptr, -1, sizeof(uint32_t), 0, 0, x);
    return words;
}

std::string little_endian(const std::vector<uint32_t>& words)
{
    std::string bytes;
    for (uint32_t w : words)
        for (int b = 0; b < 4; b++) bytes.push_back(static_cast<char>(w >> (8 * b)));
    return bytes;
}

struct stored_trailer {
    int fft_length, iteration, stage, b1;
};

// A checkpoint as files without a checksum hold it: the words, then 25 trailer words.
std::string checkpoint_bytes(const mpz_t residue, int p, const stored_trailer& t)
{
    std::vector<int32_t> trailer(25, 0);
    trailer[0] = p;
    trailer[1] = t.fft_length;
    trailer[2] = t.iteration;
    trailer[3] = t.stage;
    trailer[5] = t.b1;
    return ::checkpoint_bytes(words_of(residue, p), trailer, false);
}

void mersenne(mpz_t m, int p)
{
    mpz_set_ui(m, 0);
    mpz_setbit(m, p);
    mpz_sub_ui(m, m, 1);
}

// Threads for the lengths the runs step through, so that no thread benchmark runs first.
struct RecoveryRun : WholeRun {
    void SetUp() override
    {
        WholeRun::SetUp();
        DIR* dir = opendir(folder.c_str());
        ASSERT_NE(dir, nullptr);
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 12 && name.compare(name.size() - 12, 12, "_threads.txt") == 0) threads_ = name;
        }
        closedir(dir);
        write_text_file(folder + "/" + threads_, file(threads_) +
                                                     "   14  256  128  128   1.0000\n"
                                                     "   16  256  128  128   1.0000\n"
                                                     "   18  256  128  128   1.0000\n"
                                                     "   32  256  128  128   1.0000\n"
                                                     "   36  256  128  128   1.0000\n");
    }
    void store(const std::string& name, const std::string& bytes) { write_text_file(folder + "/" + name, bytes); }
    std::string threads_;
};

std::string factor_line(int p, const char* factor, int b1, int b2, int e, int n_k)
{
    return "M" + std::to_string(p) + " has a factor: " + factor + " (P-1, B1=" + std::to_string(b1) +
           ", B2=" + std::to_string(b2) + ", e=" + std::to_string(e) + ", n=" + std::to_string(n_k) +
           "K Torvel v0.22.notstable)\n";
}

// A stored length too short for the exponent, with no length given: the run goes back to
// the stored record and on at the next longer table length, at most twice. The first two
// factors: 5033271713 - 1 = 2^5 * 7 * 277 * 81119 and 156948679 - 1 = 2 * 3^4 * 968819.
TEST_F(RecoveryRun, RoundoffMovesStageOneToLongerLengths)
{
    const struct {
        int p, b1, done, stored_k;
        std::vector<int> steps_k;  // lengths the run moves to
        const char* factor;        // nullptr: the steps run out
    } cases[] = {
        {81119, 300, 200, 2, {4}, "5033271713"},
        {968819, 81, 100, 32, {36, 48}, "156948679"},
        {968819, 81, 100, 18, {32, 36}, nullptr},
    };
    keep_stage1_files();
    for (const auto& c : cases) {
        const std::string p = std::to_string(c.p), b1 = std::to_string(c.b1);
        for (const char* prefix : {"c", "t"}) std::remove((folder + "/" + prefix + p + "s1").c_str());
        std::remove((folder + "/results.txt").c_str());
        stage1_reference start(c.p, c.b1, c.done);
        const std::string stored =
            checkpoint_bytes(start.residue, c.p, {c.stored_k * 1024, c.done + 1, 1, c.b1});
        store("c" + p + "s1", stored);

        program_result r = run_args({p, "-b1", b1, "-b2", b1});
        std::string expected;
        for (int k : c.steps_k)
            expected += "Iteration = \\d+, err = [^\n]* >= 0\\.40: continuing from iteration " +
                        std::to_string(c.done + 1) + " at fft length " + std::to_string(k) + "K\\.\n(.|\n)*";
        EXPECT_TRUE(std::regex_search(r.out, std::regex(expected))) << r.out;

        if (!c.factor) {
            EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
            EXPECT_NE(r.out.find(">= 0.40, quitting.\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Stage 1 complete"), std::string::npos);
            EXPECT_EQ(file("c" + p + "s1"), stored);
            EXPECT_EQ(file("results.txt"), "");
            continue;
        }
        const int final_k = c.steps_k.back();
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        const std::string line = factor_line(c.p, c.factor, c.b1, c.b1, 0, final_k);
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(file("results.txt"), line);
        // The stage 1 result is stored with the length it was finished at.
        stage1_reference end(c.p, c.b1, -1);
        const std::string result = file("c" + p + "s1"), words = little_endian(words_of(end.residue, c.p));
        EXPECT_EQ(result.substr(0, words.size()), words);
        EXPECT_EQ(result.substr(words.size() + 4, 4), little_endian({uint32_t(final_k * 1024)}));
    }
}

// A work line whose run fails keeps its place in the work file; the lines after it run,
// and the end says so with status 1.
TEST_F(RecoveryRun, FailedWorkLineStaysAndTheLoopGoesOn)
{
    stage1_reference start(968819, 81, 100);
    store("c968819s1", checkpoint_bytes(start.residue, 968819, {18 * 1024, 101, 1, 81}));
    const std::string failing = "Pminus1=N/A,1,2,968819,-1,81,81,70\n";
    write_text_file(folder + "/worktodo.txt", failing + "Pminus1=N/A,1,2,81119,-1,300,300,70\n");
    program_result r = run_args({});
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(">= 0.40, quitting.\n"), std::string::npos) << r.out;
    EXPECT_EQ(file("worktodo.txt"), failing);
    EXPECT_EQ(file("results.txt"), factor_line(81119, "5033271713", 300, 300, 0, 4));
}

// Stage 2 on a stored stage 1 result whose length is too short: it starts again from its
// last record at the next length, set up from the stage 1 result, and a later start
// continues at that length. (The pairing route's: the polynomial route moves before it
// starts, for the headroom of its sums.)
TEST_F(RecoveryRun, RoundoffMovesStageTwoToALongerLength)
{
    store("Torvel.ini", "Stage2Route=0\n");
    stage1_reference result(81119, 50, -1);
    const std::string short_result = checkpoint_bytes(result.residue, 81119, {2048, result.length + 2, 2, 50});
    const std::regex step("err = [^\n]* >= 0\\.40: continuing stage 2 from its last checkpoint at fft length 4K\\.\n");
    store("c81119s1", short_result);
    program_result r = run_args({"81119", "-b1", "50", "-b2", "847"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, step)) << r.out;
    const std::string after_step = r.out.substr(r.out.find("continuing stage 2"));
    std::string line = factor_line(81119, "5033271713", 50, 847, stage2_exponent(after_step), 4);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(file("results.txt"), line);

    std::remove((folder + "/results.txt").c_str());
    store("c81119s1", short_result);
    const std::vector<std::string> args = {"81119", "-b1", "50", "-b2", "400000", "-c", "500"};
    program_result stopped = run_args(args, "Transforms:");
    EXPECT_TRUE(std::regex_search(stopped.out, step)) << stopped.out;
    ASSERT_EQ(stopped.out.find("has a factor"), std::string::npos) << "stage 2 ended before the signal";
    program_result resumed = run_args(args);
    EXPECT_NE(resumed.out.find("Continuing stage 2 from a partial result of M81119 fft length = 4K\n"),
              std::string::npos)
        << resumed.out;
    EXPECT_EQ(resumed.out.find(">= 0.40"), std::string::npos) << resumed.out;
    line = factor_line(81119, "5033271713", 50, 400000, stage2_exponent(resumed.out), 4);
    EXPECT_NE(resumed.out.find(line), std::string::npos) << resumed.out;
    EXPECT_EQ(file("results.txt"), line);
}

// A bit flipped in a stored residue changes its Jacobi symbol half the time (the symbol of
// a random unit is +1 or -1 alike). A changed symbol is caught before anything is reported,
// and the run repeats the work to the right factor; an unchanged one cannot be seen.
TEST_F(RecoveryRun, JacobiCheckCatchesFlippedResidues)
{
    const int p = 81119, b1 = 300, done = 200;
    stage1_reference start(p, b1, done);
    mpz_t flipped, m;
    mpz_inits(flipped, m, nullptr);
    mersenne(m, p);
    const int original = mpz_jacobi(start.residue, m);
    const int bits[] = {0, 1, 2, 7, 31, 32, 63, 64, 1000, 4095, 4096, 20000, 40000, 60001, 81000, 81118};
    const std::string line = factor_line(p, "5033271713", b1, b1, 0, 4);
    int caught = 0;
    for (int bit : bits) {
        for (const char* name : {"c81119s1", "t81119s1", "results.txt"}) std::remove((folder + "/" + name).c_str());
        mpz_set(flipped, start.residue);
        mpz_combit(flipped, bit);
        const bool changed = mpz_jacobi(flipped, m) != original;
        caught += changed;
        store("c81119s1", checkpoint_bytes(flipped, p, {4096, done + 1, 1, b1}));
        program_result r = run_args({"81119", "-b1", "300", "-b2", "300"});
        if (changed) {
            EXPECT_EQ(r.exit_status, 0) << "bit " << bit << "\n" << r.out << r.err;
            EXPECT_NE(r.out.find(line), std::string::npos) << "bit " << bit << "\n" << r.out << r.err;
            EXPECT_EQ(file("results.txt"), line) << "bit " << bit;
        } else {
            // The flip is invisible to the check, and the run goes wrong from it.
            EXPECT_EQ(r.out.find(line), std::string::npos) << "bit " << bit << "\n" << r.out;
        }
    }
    EXPECT_EQ(original, 1) << "3^e with e even after " << done << " iterations";
    EXPECT_GE(caught, 4);
    EXPECT_LE(caught, 12);
    mpz_clears(flipped, m, nullptr);
}

// A stage 1 result on the known-bad list would stop every start at its first check: it is
// refused when read, and the backup or the stage's start is taken instead. Residue 1 passes
// the Jacobi check, so only the list catches it.
TEST_F(RecoveryRun, KnownBadStageOneResultFallsBack)
{
    stage1_reference result(81119, 50, -1), halfway(81119, 50, 40);
    mpz_t one;
    mpz_init_set_ui(one, 1);
    const std::string bad = checkpoint_bytes(one, 81119, {4096, result.length + 2, 1, 50});
    mpz_clear(one);
    const struct {
        bool backup;
        const char* after;   // what the refusal line goes on with
        const char* resumed;
    } cases[] = {
        {true, "Trying the backup file.", "Continuing stage 1 from a partial result of M81119 fft length = 4K, iteration = 41"},
        {false, "Restarting test.", "Starting stage 1 P-1, M81119, B1 = 50, B2 = 847"},
    };
    for (const auto& c : cases) {
        std::remove((folder + "/results.txt").c_str());
        store("c81119s1", bad);
        if (c.backup) store("t81119s1", checkpoint_bytes(halfway.residue, 81119, {4096, 41, 1, 50}));
        program_result r = run_args({"81119", "-b1", "50", "-b2", "847"});
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("c81119s1 appears to be corrupt: its residue ends in 0x0000000000000001"),
                  std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.after), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.resumed), std::string::npos) << r.out;
        EXPECT_EQ(file("results.txt"), factor_line(81119, "5033271713", 50, 847, 2, 4));
    }
}

// Narrow digits (14K for 130447, 9.1 bits a digit) with a checkpoint every 50 iterations:
// whatever the run ends in, every stored stage 1 record is right, and a result, if any, is
// the true factor 210071848801 = 2^5 * 3 * 5^2 * 11 * 61 * 130447 + 1. With B2 = B1 the
// stage 1 files stay to be looked at.
TEST_F(RecoveryRun, NoWrongCheckpointAtNarrowDigits)
{
    const int p = 130447;
    for (const char* b2 : {"61", "25"}) {
        for (const char* name : {"c130447s1", "t130447s1", "results.txt"}) std::remove((folder + "/" + name).c_str());
        program_result r = run_args({"130447", "-b1", "25", "-b2", b2, "-c", "50"});
        if (r.exit_status == 0) {
            if (std::string(b2) == "61")
                EXPECT_NE(file("results.txt").find("M130447 has a factor: 210071848801 "), std::string::npos) << r.out;
            else
                EXPECT_NE(r.out.find("M130447 Stage 1 found no factor"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
            EXPECT_EQ(file("results.txt"), "");
        }
        for (const char* name : {"c130447s1", "t130447s1"}) {
            if (!exists(name)) continue;
            const checkpoint_file stored = read_checkpoint_file(folder + "/" + name, p);
            ASSERT_TRUE(stored.checksummed) << name;
            const int iteration = stored.trailer[2];
            stage1_reference expected(p, 25, iteration - 1);
            EXPECT_EQ(stored.words, words_of(expected.residue, p))
                << name << " at iteration " << iteration;
        }
    }
}

}  // namespace
