/*
 * Checks how stage 1 and stage 2 checkpoint records are written, rotated, read back and rejected,
 * and how signed digits become packed residue words. The checkpoint tests run through a fixture
 * that resets the global settings, then write real files under relative names and compare bytes,
 * messages and records. A record is residue words followed by a trailer; a write moves the
 * previous `c` file to `t`, which is what a reader falls back to. The residue tests use no files
 * and compare the digit conversion with GMP or with values worked out by hand.
 */
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "digit_widths.h"
#include "driver/settings.h"
#include "scratch_folder.h"
#include "stage1/checkpoint.h"
#include "test_seed.h"

namespace {

// A file that can't be opened yields an empty string, the same as an empty file.
std::string file_bytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& name, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // reader on the next line sees the whole content. Existing content is replaced.
    std::ofstream(name, std::ios::binary) << bytes;
}

bool exists(const std::string& name) { return std::ifstream(name).good(); }

// A record of exponent p whose words are all distinct, with iteration `iteration`.
std::vector<uint32_t> sample_record(int p, int iteration)
{
    // For p = 127 this is 4 residue words plus 25 trailer words, 29 in all.
    int words = residue_word_count(p) + checkpoint_trailer_words;
    std::vector<uint32_t> record(words);
    // The multiplier has four different bytes, so swapped byte order shows up in a comparison.
    // With iteration 5, word 0 is 0x01020309.
    for (int k = 0; k < words; k++) record[k] = 0x01020304u * (k + 1) + iteration;
    // The trailer pointer points into the record itself, so its fields must be set after the fill,
    // which would otherwise overwrite them.
    int32_t* trailer = checkpoint_trailer_of(record.data(), p);
    trailer[trailer_exponent] = p;
    trailer[trailer_iteration] = iteration;
    return record;
}

class Checkpoint : public scratch_folder_test {
protected:
    void SetUp() override
    {
        // The settings are global and some tests change them, so each test starts from a reset.
        // Self-test mode must be off here, because in that mode checkpoints are neither written
        // nor read.
        scratch_folder_test::SetUp();
        reset_run_settings();
        g_settings.selftest_level = 0;
        g_settings.SaveAllCheckpoints = 0;
    }
    // 127 bits need four words, the last one only 31 bits full.
    const int p = 127;
};

TEST_F(Checkpoint, LittleEndianLayout)
{
    std::vector<uint32_t> record = sample_record(p, 5);
    write_stage1_checkpoint(record.data(), p);
    std::string bytes = file_bytes("c127s1");
    ASSERT_EQ(bytes.size(), 116u);
    for (size_t k = 0; k < record.size(); k++)
        for (int b = 0; b < 4; b++)
            ASSERT_EQ(static_cast<unsigned char>(bytes[4 * k + b]), (record[k] >> (8 * b)) & 0xff) << k;
    // The trailer starts after the four residue words, with the exponent first.
    EXPECT_EQ(bytes.substr(16, 4), std::string("\x7f\0\0\0", 4));
}

// The second write must leave the first record, byte for byte, under the `t` name, and the reader
// must then prefer the newer `c` file without a message.
TEST_F(Checkpoint, RoundTripAndRotation)
{
    std::vector<uint32_t> first = sample_record(p, 10), second = sample_record(p, 20);
    write_stage1_checkpoint(first.data(), p);
    std::string first_bytes = file_bytes("c127s1");
    write_stage1_checkpoint(second.data(), p);
    EXPECT_EQ(file_bytes("t127s1"), first_bytes);

    testing::internal::CaptureStderr();
    uint32_t* read = read_stage1_checkpoint(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::vector<uint32_t>(read, read + second.size()), second);
    // The stage 1 reader hands over an array that the caller frees, while the stage 2 reader fills
    // the caller's own record.
    delete[] read;

    std::vector<uint32_t> s2 = sample_record(p, 30);
    write_stage2_checkpoint(s2.data(), p);
    // Starts from a different record, so equality with s2 afterwards proves that the read replaced
    // the content.
    std::vector<uint32_t> into = first;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(read_stage2_checkpoint(into.data(), p));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stage 2 checkpoint found.\n");
    EXPECT_EQ(into, s2);
}

// Which file a reader takes and what it says, for damaged or missing files.
TEST_F(Checkpoint, DamagedFilesFallBack)
{
    const std::string corrupt = "\nThe checkpoint appears to be corrupt. Trying the backup file.\n";
    const std::string backup_corrupt = "\nThe backup appears to be corrupt. Restarting test.\n";
    std::vector<uint32_t> good_c = sample_record(p, 40), good_t = sample_record(p, 30);
    // Exponents 113 and 127 both need four residue words, so the size can't tell these records
    // apart and only the exponent field does.
    std::vector<uint32_t> other = sample_record(113, 40);  // same size, another exponent
    auto bytes_of = [](const std::vector<uint32_t>& r) {
        return std::string(reinterpret_cast<const char*>(r.data()), r.size() * 4);
    };
    // Marks a file that is not created at all, as distinct from an empty one: an empty `t` counts
    // as corrupt, a missing one is passed over silently.
    const std::string none = "<none>";
    // A damaged file costs one message and a missing one costs none. Extra bytes after a full
    // record are accepted, as the "longer c" case shows. When neither file is usable the reader
    // still returns a record, a fresh one at iteration 1.
    const struct {
        const char* name;
        std::string c, t;
        std::string message;
        int iteration;  // of the record read; 1 for a fresh one
    } cases[] = {
        {"both good", bytes_of(good_c), bytes_of(good_t), "", 40},
        {"c one byte short", bytes_of(good_c).substr(0, 115), bytes_of(good_t), corrupt, 30},
        {"only t", none, bytes_of(good_t), "", 30},
        {"c of another exponent", bytes_of(other), bytes_of(good_t), corrupt, 30},
        {"longer c", bytes_of(good_c) + "x", none, "", 40},
        {"both bad", bytes_of(other), "", corrupt + backup_corrupt, 1},
        {"none", none, none, "", 1},
    };
    for (const auto& c : cases) {
        // Removes what the previous case left; failure for a file that isn't there doesn't matter.
        std::remove("c127s1");
        std::remove("t127s1");
        if (c.c != none) put_file("c127s1", c.c);
        if (c.t != none) put_file("t127s1", c.t);
        testing::internal::CaptureStderr();
        uint32_t* record = read_stage1_checkpoint(p);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
        const int32_t* trailer = checkpoint_trailer_of(record, p);
        EXPECT_EQ(trailer[trailer_exponent], p) << c.name;
        EXPECT_EQ(trailer[trailer_iteration], c.iteration) << c.name;
        // The iteration test in the loop condition means the body runs only for fresh records,
        // whose other trailer fields must be zero.
        for (int k = 0; c.iteration == 1 && k < checkpoint_trailer_words; k++) {
            if (k != trailer_exponent && k != trailer_iteration) {
                EXPECT_EQ(trailer[k], 0) << c.name << " " << k;
            }
        }
        delete[] record;
    }
}

// Five bytes are too few for a record. With no `t127s2` present only the first corruption message
// appears, and the caller's record must come through unchanged.
TEST_F(Checkpoint, RejectedStage2FileLeavesRecord)
{
    std::vector<uint32_t> record = sample_record(p, 9);
    const std::vector<uint32_t> before = record;
    put_file("c127s2", "short");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_stage2_checkpoint(record.data(), p));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nThe checkpoint appears to be corrupt. Trying the backup file.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No stage 2 checkpoint.\n");
    EXPECT_EQ(record, before);
}

TEST_F(Checkpoint, SelfTestTouchesNoFile)
{
    g_settings.selftest_level = 1;
    std::vector<uint32_t> record = sample_record(p, 7);
    // Valid files are placed where the readers would look. The stage 1 one goes under `t`, so that
    // a `c127s1` appearing later could only come from the write.
    put_file("t127s1", std::string(reinterpret_cast<char*>(record.data()), record.size() * 4));
    put_file("c127s2", std::string(reinterpret_cast<char*>(record.data()), record.size() * 4));
    write_stage1_checkpoint(record.data(), p);
    write_stage2_checkpoint(record.data(), p);
    EXPECT_FALSE(exists("c127s1"));
    uint32_t* read = read_stage1_checkpoint(p);
    EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_iteration], 1);
    delete[] read;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_stage2_checkpoint(record.data(), p));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No stage 2 checkpoint.\n");
}

TEST_F(Checkpoint, SaveAllCopies)
{
    ASSERT_EQ(mkdir("saves", 0755), 0);
    std::snprintf(g_settings.SaveFolder, sizeof g_settings.SaveFolder, "saves");
    std::vector<uint32_t> record = sample_record(p, 3);
    // The copy's name carries the exponent, the iteration and the low 64 bits of the residue in
    // hex, word 1 before word 0: 0123456789abcdef.
    record[0] = 0x89abcdef;
    record[1] = 0x01234567;
    g_settings.SaveAllCheckpoints = 1;
    write_stage1_checkpoint(record.data(), p);
    EXPECT_EQ(file_bytes("saves/s127.3.0123456789abcdef.txt"), file_bytes("c127s1"));

    // Suspended by the key: rotation goes on, no copy.
    g_settings.SaveAllCheckpoints = 2;
    // A changed residue gives the copy a new name, so the file saved above can't be mistaken for a
    // second copy.
    record[0] = 1;
    write_stage1_checkpoint(record.data(), p);
    EXPECT_FALSE(exists("saves/s127.3.0123456700000001.txt"));
    EXPECT_TRUE(exists("t127s1"));
}

// A file that cannot be opened, and a write cut short (a full disk, simulated by a file
// size limit): the message, and the previous record stays the one a restart reads first.
TEST_F(Checkpoint, FailedWritesAreReported)
{
    std::vector<uint32_t> first = sample_record(p, 10), second = sample_record(p, 20);
    write_stage1_checkpoint(first.data(), p);
    const std::string first_bytes = file_bytes("c127s1");

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // 64 bytes is less than the 116-byte record, so the write breaks off midway. Only the soft
    // limit is lowered, which lets the process raise it again.
    small.rlim_cur = 64;
    // By default this signal ends the process when the limit is exceeded; ignored, the write
    // returns an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    write_stage1_checkpoint(second.data(), p);
    std::string message = testing::internal::GetCapturedStderr();
    // The limit applies to every file the process writes, so it is lifted before the expectations,
    // whose output may go to a file.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(message, "Couldn't write checkpoint.\n");
    EXPECT_EQ(file_bytes("c127s1"), first_bytes);

    // Non-empty directories occupy both names, so neither can be opened for writing, removed as a
    // file or replaced by a rename.
    ASSERT_EQ(mkdir("c127s2", 0755), 0);
    ASSERT_EQ(mkdir("c127s2/keep", 0755), 0);
    ASSERT_EQ(mkdir("t127s2", 0755), 0);
    ASSERT_EQ(mkdir("t127s2/keep", 0755), 0);
    testing::internal::CaptureStderr();
    write_stage2_checkpoint(second.data(), p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't write checkpoint.\n");
}

struct digit_case {
    int p, n;
};
// None of the exponents is a multiple of its digit count, so digit widths are mixed: p / n is 15,
// 16, 21 and 26, and flags[j] is added per digit.
const digit_case digit_cases[] = {{127, 8}, {4129, 256}, {86243, 4096}, {216091, 8192}};

// Balanced digits (each may carry a small extra carry, as the normalization leaves them)
// become non-negative digits of the same residue, packed into words in [0, 2^p - 1].
TEST(ResidueWords, MatchGmp)
{
    std::mt19937_64 random(test_seed());
    mpz_t expected, got, modulus, term;
    mpz_inits(expected, got, modulus, term, nullptr);
    for (const auto& c : digit_cases) {
        std::vector<unsigned char> flags = install_bit_flags(c.p, c.n);
        mpz_set_ui(modulus, 0);
        mpz_setbit(modulus, c.p);
        mpz_sub_ui(modulus, modulus, 1);
        int words = residue_word_count(c.p);
        for (int trial = 0; trial < 12; trial++) {
            std::vector<int32_t> digits(c.n, 0);
            // Trials 0-3 leave the top digits zero so that the sign comes from a lower one.
            int used = trial < 4 ? c.n / 2 + trial : c.n;
            for (int j = 0; j < used; j++) {
                int b = c.p / c.n + flags[j];
                int64_t half = int64_t(1) << (b - 1);
                // The digit lies in [-half - 1, half], one beyond the balanced range at each end.
                // For b = 16 that is -32769 to 32768.
                digits[j] = int32_t(int64_t(random() % (2 * half)) - half + int64_t(random() % 3) - 1);
            }
            mpz_set_ui(expected, 0);
            for (int j = 0; j < c.n; j++) {
                mpz_set_si(term, digits[j]);
                mpz_mul_2exp(term, term, digit_start(c.p, c.n, j));
                mpz_add(expected, expected, term);
            }
            // mpz_mod never gives a negative result, so a negative digit sum also lands in [0, 2^p
            // - 2].
            mpz_mod(expected, expected, modulus);

            std::vector<int32_t> work = digits;
            make_digits_nonnegative(work.data(), c.p, c.n);
            for (int j = 0; j < c.n; j++)
                ASSERT_TRUE(work[j] >= 0 && int64_t(work[j]) < (int64_t(1) << (c.p / c.n + flags[j])))
                    << "p=" << c.p << " digit " << j << " = " << work[j];
            // The extra word is a guard that shows whether packing writes past the end.
            std::vector<uint32_t> packed(words + 1, 0xdeadbeef);
            pack_residue_words(work.data(), packed.data(), c.p, c.n);
            EXPECT_EQ(packed[words], 0xdeadbeef) << "p=" << c.p << ": wrote past the residue words";
            mpz_import(got, words, -1, sizeof(uint32_t), 0, 0, packed.data());
            // Zero may also appear as 2^p - 1, all ones, so equality with the modulus is allowed
            // here and reduced away before the comparison.
            EXPECT_LE(mpz_cmp(got, modulus), 0);
            mpz_mod(got, got, modulus);
            EXPECT_EQ(mpz_cmp(got, expected), 0)
                << "p=" << c.p << " n=" << c.n << " trial " << trial << " seed " << test_seed() << "\nexpected 0x"
                << mpz_get_str(nullptr, 16, expected) << "\ngot      0x" << mpz_get_str(nullptr, 16, got);
        }
    }
    mpz_clears(expected, got, modulus, term, nullptr);
}

TEST(ResidueWords, ZeroAndMinusOne)
{
    for (const auto& c : digit_cases) {
        std::vector<unsigned char> flags = install_bit_flags(c.p, c.n);
        int words = residue_word_count(c.p);
        std::vector<int32_t> digits(c.n, 0);
        std::vector<uint32_t> packed(words);
        make_digits_nonnegative(digits.data(), c.p, c.n);
        EXPECT_EQ(digits, std::vector<int32_t>(c.n, 0));
        pack_residue_words(digits.data(), packed.data(), c.p, c.n);
        EXPECT_EQ(packed, std::vector<uint32_t>(words, 0));

        // -1 is 2^p - 2: all ones but bit 0.
        digits[0] = -1;
        // The borrow from digit 0 runs through all the zero digits and off the top, where 2^p = 1
        // takes one more from digit 0. Every digit ends at its maximum except digit 0, one below
        // it.
        make_digits_nonnegative(digits.data(), c.p, c.n);
        int q = c.p / c.n;
        EXPECT_EQ(digits[0], (1 << (q + flags[0])) - 2);
        for (int j = 1; j < c.n; j++) ASSERT_EQ(digits[j], (1 << (q + flags[j])) - 1) << j;
        pack_residue_words(digits.data(), packed.data(), c.p, c.n);
        EXPECT_EQ(packed[0], 0xfffffffeu);
        for (int w = 1; w < words - 1; w++) EXPECT_EQ(packed[w], 0xffffffffu);
        // The last word holds the remaining p % 32 bits, which is nonzero for these exponents: 31
        // bits for 127, giving 0x7fffffff, and a single bit for 4129.
        EXPECT_EQ(packed[words - 1], (1u << (c.p % 32)) - 1);
    }
}

}  // namespace
