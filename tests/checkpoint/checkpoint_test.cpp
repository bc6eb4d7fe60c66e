/*
 * Checks that checkpoint records survive writing, rotation and reading, and that damaged, foreign
 * or unreadable files are refused with an exact reason. A GMP reference builds the records a
 * correct run would hold; the tests write them through the real writers or put raw bytes in place,
 * then read them back and compare record, messages and files left behind. The names carry the
 * exponent and the stage: c127s1 is the current stage 1 file, t127s1 its backup, and a .tmp name
 * holds a write in progress. The tests drive global settings and the quit flag, so the fixture
 * resets the settings before each of its tests. The last two tests need no files and compare the
 * conversion of signed digits to residue words with GMP.
 */
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "common/run_settings.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"
#include "stage2/plan.h"
#include "stage2/stored_plan.h"
#include "tests/stage1/checkpoint_file.h"
#include "tests/stage1/digit_widths.h"
#include "tests/stage1/reference_exponent.h"
#include "tests/stage1/scratch_folder.h"
#include "tests/stage1/test_seed.h"

namespace {

// Returns an empty string for a missing file as well as for an empty one, so tests that care about
// the difference call exists() too.
std::string file_bytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the bytes are in the file before the next call reads it.
void put_file(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary) << bytes;
}

bool exists(const std::string& name) { return std::ifstream(name).good(); }

// The low 64 bits of a record's residue in hex, as the save-all names carry them.
std::string hex_low64(const std::vector<uint32_t>& record)
{
    // Sixteen hex digits and the terminating null. Word 0 is the low half: words 0x89abcdef and
    // 0x01234567 give 0123456789abcdef.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", record[0] | static_cast<unsigned long long>(record[1]) << 32);
    return text;
}

// The record alone, without marker and checksum: for p = 127 the 116 bytes that an older writer
// would have left. Put in place as a file, it reaches the checks on the fields and the residue
// without a checksum deciding first.
std::string bytes_of(const std::vector<uint32_t>& record)
{
    return std::string(reinterpret_cast<const char*>(record.data()), record.size() * 4);
}

// Stage 1 of exponent p at B1 = b1 from GMP: E, its length L, and 3^(leading bits of E) mod 2^p - 1.
struct stage1_reference {
    // Length is the number of bits of e, which is also the number of stage 1 iterations, as each
    // one takes in one more leading bit.
    int p, b1, length;
    mpz_t e, modulus;
    stage1_reference(int p_, int b1_) : p(p_), b1(b1_)
    {
        mpz_inits(e, modulus, nullptr);
        reference_exponent(e, b1, p);
        length = static_cast<int>(mpz_sizeinbase(e, 2));
        // Setting bit p of a zero number gives 2^p, and the subtraction makes it 2^p - 1.
        mpz_setbit(modulus, p);
        mpz_sub_ui(modulus, modulus, 1);
    }
    // The object owns its GMP numbers, so share it by reference: a member-wise copy would hold the
    // same limbs and free them a second time.
    ~stage1_reference() { mpz_clears(e, modulus, nullptr); }
    // The record a correct run writes before iteration `iteration` (1-based), stage 1 or 2.
    std::vector<uint32_t> record(int iteration, int stage = 1) const
    {
        mpz_t prefix, x;
        mpz_inits(prefix, x, nullptr);
        // Before iteration i, i - 1 leading bits of E are done: iteration 5 stands for the top 4
        // bits. Past the end the count stays at the full length, so iterations L + 1, L + 2 and
        // later carry the same residue.
        const int done = std::min(iteration - 1, length);
        // Shifting out the bits not yet done leaves the leading ones as a number. Iteration 2
        // leaves the prefix 1 and so the residue 3.
        mpz_tdiv_q_2exp(prefix, e, length - done);
        mpz_set_ui(x, 3);
        mpz_powm(x, x, prefix, modulus);
        // The zero fill matters: mpz_export writes just the words the value needs, so a small
        // residue such as 3 leaves the higher words untouched.
        std::vector<uint32_t> r(residue_word_count(p) + checkpoint_trailer_words, 0);
        // Least significant word first (-1), in the byte order of the host (0) and with no unused
        // bits in a word (0).
        mpz_export(r.data(), nullptr, -1, sizeof(uint32_t), 0, 0, x);
        mpz_clears(prefix, x, nullptr);
        int32_t* trailer = checkpoint_trailer_of(r.data(), p);
        trailer[trailer_exponent] = p;
        trailer[trailer_fft_length] = 2048;
        trailer[trailer_iteration] = iteration;
        trailer[trailer_stage] = stage;
        trailer[trailer_elapsed] = 7;
        trailer[trailer_b1] = b1;
        return r;
    }
};

// A stage 2 record grown from a completed stage 1 record: plan B2 = 20 B1, d = 30, e = 2,
// nrp = 8 (all relative primes of 30), and an accumulator of some value below 2^p.
std::vector<uint32_t> stage2_record(std::vector<uint32_t> r, int p)
{
    int32_t* trailer = checkpoint_trailer_of(r.data(), p);
    trailer[trailer_stage] = 2;
    trailer[trailer_b2] = 20 * trailer[trailer_b1];
    trailer[trailer_d] = 30;
    trailer[trailer_e] = 2;
    trailer[trailer_nrp] = 8;
    // The accumulator takes the place of the stage 1 residue in the same words. The unsigned
    // product wraps, which just spreads the bits.
    for (int w = 0; w < residue_word_count(p); w++) r[w] = 0x9e3779b9u * (w + 1);
    // Clears the bits from p upward, which the reader would refuse. For p = 127 the top word keeps
    // 31 bits, the mask being 0x7fffffff. The mask needs a p that is not a multiple of 32.
    r[residue_word_count(p) - 1] &= (1u << (p % 32)) - 1;
    return r;
}

// The shared ground of the file tests: a scratch folder, default settings and a reference for one
// small exponent. GoogleTest builds a new fixture for each test, so the reference is computed
// afresh as well.
class Checkpoint : public scratch_folder_test {
protected:
    void SetUp() override
    {
        scratch_folder_test::SetUp();
        reset_run_settings();
        // A level of 1 keeps readers and writers away from the files, as SelfTestTouchesNoFile
        // shows, so the other tests need 0 here. Save-all is off for the same kind of reason: it
        // writes further files.
        g_settings.selftest_level = 0;
        g_settings.SaveAllCheckpoints = 0;
        // Captured and thrown away, to keep what the reading of the lengths prints out of the test
        // log.
        testing::internal::CaptureStdout();
        g_fft_count = read_fft_lengths();
        testing::internal::GetCapturedStdout();
    }
    // 127 bits need 4 residue words. With the 25 trailer words a record has 29 words or 116 bytes,
    // the size the expected messages name.
    const int p = 127;
    const stage1_reference ref{127, 40};
};

TEST_F(Checkpoint, LittleEndianLayoutWithChecksum)
{
    std::vector<uint32_t> record = ref.record(5);
    write_stage1_checkpoint(record.data(), p);
    std::string bytes = file_bytes("c127s1");
    // 116 bytes of record, 4 of marker and 4 of CRC.
    ASSERT_EQ(bytes.size(), 124u);
    // Compares byte by byte with shifts rather than with the memory of the record, so the expected
    // order does not depend on the host. The cast to unsigned char keeps bytes from 0x80 up from
    // turning negative.
    for (size_t k = 0; k < record.size(); k++)
        for (int b = 0; b < 4; b++)
            ASSERT_EQ(static_cast<unsigned char>(bytes[4 * k + b]), (record[k] >> (8 * b)) & 0xff) << k;
    // The trailer starts after the four residue words, with the exponent first; after it
    // come the marker and the CRC-32 of everything before the CRC.
    EXPECT_EQ(bytes.substr(16, 4), std::string("\x7f\0\0\0", 4));
    EXPECT_EQ(bytes.substr(116, 4), "TvCk");
    EXPECT_EQ(file_word(bytes, 30), crc_of(bytes.substr(0, 120)));
}

TEST_F(Checkpoint, RoundTripAndRotation)
{
    // The tests with this reference use iterations up to 40 as points inside stage 1. A shorter E
    // would clamp them to the full exponent and make records meant to differ carry the same
    // residue.
    ASSERT_GE(ref.length, 45);
    std::vector<uint32_t> first = ref.record(10), second = ref.record(20);
    write_stage1_checkpoint(first.data(), p);
    std::string first_bytes = file_bytes("c127s1");
    write_stage1_checkpoint(second.data(), p);
    // The second write turned the previous current file into the backup, byte for byte, rather
    // than writing the old record anew.
    EXPECT_EQ(file_bytes("t127s1"), first_bytes);
    EXPECT_FALSE(exists("c127s1.tmp"));

    testing::internal::CaptureStderr();
    uint32_t* read = read_stage1_checkpoint(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::vector<uint32_t>(read, read + second.size()), second);
    // The reader hands over an array made with new[], and the caller frees it, also when the
    // record is a fresh one.
    delete[] read;

    // A file without the checksum words, as older writers left it, is read as well.
    put_file("c127s1", bytes_of(first));
    // The backup holds the same record at this point, so equal content alone would not show which
    // file was used. The empty stderr shows that c127s1 itself was not refused.
    testing::internal::CaptureStderr();
    read = read_stage1_checkpoint(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::vector<uint32_t>(read, read + first.size()), first);
    delete[] read;

    const std::vector<uint32_t> done = ref.record(ref.length + 2, 2);
    std::vector<uint32_t> s2 = stage2_record(done, p);
    write_stage2_checkpoint(s2.data(), p);
    // The stage 2 reader fills a record that already holds the completed stage 1. On success all
    // of it is replaced, trailer included.
    std::vector<uint32_t> into = done;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(read_stage2_checkpoint(into.data(), p, stored_stage2_fields_usable));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stage 2 checkpoint found.\n");
    EXPECT_EQ(into, s2);
}

// A stop request while the files are checked: neither is judged, renamed or named as
// damaged, and the record is fresh; the same files are read whole once no stop is pending.
TEST_F(Checkpoint, StopDuringTheChecksLeavesTheFiles)
{
    const std::vector<uint32_t> older = ref.record(10), newer = ref.record(20);
    write_stage1_checkpoint(older.data(), p);
    write_stage1_checkpoint(newer.data(), p);
    const std::string current = file_bytes("c127s1"), previous = file_bytes("t127s1");
    // Raised just around the one read and lowered before the checks, since the flag is global and
    // the second read below must run without it.
    g_quitting = 1;
    testing::internal::CaptureStderr();
    uint32_t* read = read_stage1_checkpoint(p);
    g_quitting = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Iteration 1 with B1 0 marks a fresh record. Neither saved record has these values, as they
    // hold iterations 10 and 20 with B1 40.
    EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_iteration], 1);
    EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_b1], 0);
    delete[] read;
    EXPECT_EQ(file_bytes("c127s1"), current);
    EXPECT_EQ(file_bytes("t127s1"), previous);
    read = read_stage1_checkpoint(p);
    EXPECT_EQ(std::vector<uint32_t>(read, read + newer.size()), newer);
    delete[] read;
}

// Which file a reader takes and what it says, for damaged or missing files.
TEST_F(Checkpoint, DamagedFilesFallBack)
{
    const std::string refused = "\nThe checkpoint c127s1 appears to be corrupt: ";
    const std::string trying = ". Trying the backup file.\n";
    std::vector<uint32_t> good_c = ref.record(40), good_t = ref.record(30);
    // Both records go through the writer to get true checksums, and their bytes are taken from
    // c127s1 each time. What the second write rotates does not matter, as the loop below removes
    // both files before every case.
    write_stage1_checkpoint(good_c.data(), p);
    const std::string c_file = file_bytes("c127s1");
    write_stage1_checkpoint(good_t.data(), p);
    const std::string t_file = file_bytes("c127s1");
    // 113 bits also fill 4 words, so the file has the expected 116 bytes and the size check cannot
    // refuse it: the exponent must.
    stage1_reference other_ref(113, 40);  // the same size, another exponent
    std::vector<uint32_t> other_record = other_ref.record(40);
    const std::string other = bytes_of(other_record);
    // Stands for a file that is not there, as an empty string already means a file of 0 bytes. The
    // two get different messages.
    const std::string none = "<none>";
    // The length decides how a file is judged. Below 116 bytes it is cut; with fewer than 8 bytes
    // after the record, as at 123 bytes, it counts as having no checksum; from 8 on, the marker
    // must be there and the CRC must match. The longer file of 125 bytes passes because its
    // checksum words still follow the record directly.
    const struct {
        const char* name;
        std::string c, t;
        std::string message;
        int iteration;  // of the record read; 1 for a fresh one
    } cases[] = {
        {"both good", c_file, t_file, "", 40},
        {"c cut inside the record", c_file.substr(0, 115), t_file,
         refused + "it has 115 of the 116 bytes of a record" + trying, 30},
        // The record is whole: the file reads as one from an older writer.
        {"c without the checksum's last byte", c_file.substr(0, 123), t_file, "", 40},
        {"c without the checksum words", bytes_of(good_c), t_file, "", 40},
        {"only t", none, t_file, "", 30},
        {"c of another exponent", other, t_file, refused + "it belongs to the exponent 113" + trying, 30},
        {"longer c", c_file + "x", none, "", 40},
        {"older c with eight more bytes", bytes_of(good_c) + "12345678", t_file,
         refused + "the words after its trailer are not a checksum" + trying, 30},
        {"c with a damaged checksum", c_file.substr(0, 120) + "CRC!", t_file,
         refused + "its checksum does not match its content" + trying, 30},
        {"c empty, t missing", "", none,
         refused + "it has 0 of the 116 bytes of a record" + trying +
             "\nThe backup t127s1 does not exist. Restarting test.\n",
         1},
        {"both bad", other, "",
         refused + "it belongs to the exponent 113" + trying +
             "\nThe backup t127s1 appears to be corrupt: it has 0 of the 116 bytes of a record. Restarting test.\n",
         1},
        {"none", none, none, "", 1},
    };
    for (const auto& c : cases) {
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
        // A fresh record has nothing but its exponent and its iteration set. Leftovers from a
        // refused file in the other words would pass for the state of a real run.
        for (int k = 0; c.iteration == 1 && k < checkpoint_trailer_words; k++) {
            if (k != trailer_exponent && k != trailer_iteration) {
                EXPECT_EQ(trailer[k], 0) << c.name << " " << k;
            }
        }
        // A good backup behind a refused current file becomes the current one, so that the
        // next checkpoint keeps it as the backup.
        if (c.iteration == 30 && c.c != none) {
            // The iterations tell the files apart: 40 is the current one, 30 the backup. The case
            // with no current file at all is left out of this check, as nothing was refused there.
            EXPECT_EQ(file_bytes("c127s1"), t_file) << c.name;
            EXPECT_FALSE(exists("t127s1")) << c.name;
        }
        delete[] record;
    }
}

TEST_F(Checkpoint, RejectedStage2FileLeavesRecord)
{
    std::vector<uint32_t> record = ref.record(ref.length + 2, 2);
    // A failed stage 2 read must leave the completed stage 1 result alone, because stage 2
    // restarts from it. Hence the word-for-word comparison at the end, and a message that restarts
    // stage 2 rather than the test.
    const std::vector<uint32_t> before = record;
    put_file("c127s2", "short");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_stage2_checkpoint(record.data(), p, stored_stage2_fields_usable));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nThe checkpoint c127s2 appears to be corrupt: it has 5 of the 116 bytes of a record. Trying the "
              "backup file.\n\nThe backup t127s2 does not exist. Restarting stage 2.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No stage 2 checkpoint.\n");
    EXPECT_EQ(record, before);
}

// Trailer fields outside their ranges, or not matching the exponent, are refused with the
// reason, in files with a right checksum (as a faulty writer would leave them) and in files
// of older writers, which have none.
TEST_F(Checkpoint, TrailerFieldsOutsideTheirRangesAreRefused)
{
    const int last = ref.length + 2;  // the completion record's iteration
    // One trailer word to overwrite, its new value, and the stage of the record it goes into. The
    // reason is just the start of the expected text, so that parts depending on the length of E
    // can be left off.
    struct field_case {
        int field, value, stage;
        const char* reason;  // empty: usable
    };
    // Limits are tried from both sides where they matter: 65536 * 1024 is a usable FFT length,
    // while 1073790976 is a multiple of 1024 too but lies above that limit. The iteration 2L + 3
    // is too high even for an older file, so its row holds in both rounds.
    const field_case cases[] = {
        {trailer_iteration, 0, 1, "its iteration 0 is not between 1 and "},
        {trailer_iteration, -5, 1, "its iteration -5 is not between 1 and "},
        {trailer_iteration, INT32_MIN, 1, "its iteration -2147483648 is not between 1 and "},
        {trailer_iteration, last, 1, ""},
        {trailer_iteration, 2 * ref.length + 3, 1, "its iteration "},
        {trailer_iteration, 1, 2, "its stage 2 needs all "},
        {trailer_iteration, ref.length, 3, "its stage 3 needs all "},
        {trailer_stage, 4, 1, "its stage 4 is not 0 to 3"},
        {trailer_stage, -1, 1, "its stage -1 is not 0 to 3"},
        {trailer_fft_length, 0, 1, "its FFT length 0 is not a positive multiple of 1024 up to 65536K"},
        {trailer_fft_length, -2048, 1, "its FFT length -2048 is not"},
        {trailer_fft_length, 2049, 1, "its FFT length 2049 is not"},
        {trailer_fft_length, 1073790976, 1, "its FFT length 1073790976 is not"},
        {trailer_fft_length, 65536 * 1024, 1, ""},
        {trailer_fft_length, 1024, 1, ""},
        {trailer_b1, 0, 1, "its B1 0 is not positive"},
        {trailer_b1, -40, 1, "its B1 -40 is not positive"},
        // Refused before any exponent is built for it: an older file's damaged B1 word
        // once kept the start busy for as long as that exponent took to build.
        {trailer_b1, max_b1 + 1, 1, "its B1 100000001 is above 100000000"},
        {trailer_b1, INT32_MAX, 1, "its B1 2147483647 is above 100000000"},
        {trailer_b1, max_b1 + 1, 2, "its B1 100000001 is above 100000000"},
        {trailer_elapsed, -1, 1, "its elapsed time -1 is negative"},
        {trailer_b2, 400, 2, "it holds stage 2 fields (word 10 is 400)"},
        {trailer_main_seconds, 3, 1, "it holds stage 2 fields (word 21 is 3)"},
        {trailer_exponent, 131, 1, "it belongs to the exponent 131"},
    };
    for (bool checksummed : {true, false}) {
        for (const field_case& c : cases) {
            SCOPED_TRACE(std::string(checksummed ? "checksummed" : "older") + " file, word " + std::to_string(c.field) +
                         " = " + std::to_string(c.value));
            // Only the word under test may be wrong. A stage 2 or 3 record needs all of stage 1
            // behind it, and the iteration cases must carry the full residue so that the value L +
            // 2 is usable; the remaining cases sit at iteration 30.
            const int iteration = c.stage == 1 && c.field != trailer_iteration ? 30 : last;
            std::vector<uint32_t> record = ref.record(iteration, c.stage);
            int32_t* trailer = checkpoint_trailer_of(record.data(), p);
            trailer[c.field] = c.value;
            // Without this, the file of the previous case would become the backup on the next
            // write, and a usable one would be read in place of the fresh record expected after a
            // refusal.
            std::remove("c127s1");
            std::remove("t127s1");
            if (checksummed)
                write_stage1_checkpoint(record.data(), p);
            else
                put_file("c127s1", bytes_of(record));
            testing::internal::CaptureStderr();
            uint32_t* read = read_stage1_checkpoint(p);
            const std::string message = testing::internal::GetCapturedStderr();
            const bool usable = std::string(c.reason).empty();
            EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_iteration], usable ? trailer[trailer_iteration] : 1);
            if (usable) {
                EXPECT_EQ(message, "");
            } else {
                // Position 0 means that the message begins with this refusal. What follows, the
                // rest of the reason and the news of the missing backup, is not compared.
                EXPECT_EQ(message.find("\nThe checkpoint c127s1 appears to be corrupt: " + std::string(c.reason)), 0u)
                    << message;
            }
            delete[] read;
        }
    }
    // Older writers added one to the completion record's iteration each time it was run
    // again; their files are still read up to twice the stage 1 length, while a file with a
    // checksum holds at most L + 2.
    std::vector<uint32_t> rerun = ref.record(last + 3, 1);
    put_file("c127s1", bytes_of(rerun));
    testing::internal::CaptureStderr();
    uint32_t* read = read_stage1_checkpoint(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_iteration], last + 3);
    delete[] read;
    // Otherwise the next write would rotate this file to t127s1, where it would be a readable
    // backup, and the refusal of the checksummed file would end at iteration L + 5 instead of 1.
    std::remove("c127s1");
    write_stage1_checkpoint(rerun.data(), p);
    testing::internal::CaptureStderr();
    read = read_stage1_checkpoint(p);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("its iteration " + std::to_string(last + 3) +
                                                          " is not between 1 and " + std::to_string(last)),
              std::string::npos);
    EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_iteration], 1);
    delete[] read;
}

// A stage 1 residue is refused exactly when its Jacobi symbol is not (-1)^e, e the exponent
// prefix done, and a residue of p or more bits always: single-bit flips of an older file
// (no checksum), judged by GMP's symbol of the flipped value.
TEST_F(Checkpoint, ResidueFlipsFailTheJacobiCheckWhenTheSymbolChanges)
{
    // For odd p from 3 up, 3 has the Jacobi symbol -1 modulo 2^p - 1. A residue 3^e therefore has
    // the symbol (-1)^e, and a flipped bit shows when it changes that symbol.
    const stage1_reference big(4253, 300);
    const int words = residue_word_count(big.p);
    mpz_t x, modulus;
    mpz_inits(x, modulus, nullptr);
    mpz_set(modulus, big.modulus);
    std::mt19937_64 random(test_seed());
    int refused = 0, flips = 0;
    // The first prefix is 1, which gives the symbol -1. The last two iterations both carry the
    // whole exponent and check that the prefix is clamped in the reader as well.
    for (int iteration : {2, big.length / 2, big.length + 1, big.length + 2}) {
        const std::vector<uint32_t> good = big.record(iteration);
        mpz_import(x, words, -1, sizeof(uint32_t), 0, 0, good.data());
        const int expected = mpz_jacobi(x, modulus);
        put_file("c4253s1", bytes_of(good));
        // The undamaged file has to be accepted first. If the reader refused it too, the refusals
        // below would say nothing about the flips.
        uint32_t* read_good = read_stage1_checkpoint(big.p);
        EXPECT_EQ(checkpoint_trailer_of(read_good, big.p)[trailer_iteration], iteration);
        delete[] read_good;
        for (int trial = 0; trial < 12; trial++) {
            // Bits below p, and two above it in the top word.
            const int bit = trial < 10 ? int(random() % big.p) : big.p + trial - 10;
            std::vector<uint32_t> flipped = good;
            flipped[bit / 32] ^= 1u << (bit % 32);
            mpz_import(x, words, -1, sizeof(uint32_t), 0, 0, flipped.data());
            // Bits from p upward are refused whatever the symbol. Below p, a flip that keeps the
            // symbol must be let through, so the test checks both answers.
            const bool should_refuse = bit >= big.p || mpz_jacobi(x, modulus) != expected;
            put_file("c4253s1", bytes_of(flipped));
            testing::internal::CaptureStderr();
            uint32_t* read = read_stage1_checkpoint(big.p);
            const std::string message = testing::internal::GetCapturedStderr();
            // No backup is ever written here, so a refusal ends in a fresh record. Iteration 1 is
            // then a clear sign, as the iterations tried start at 2.
            const bool was_refused = checkpoint_trailer_of(read, big.p)[trailer_iteration] == 1;
            EXPECT_EQ(was_refused, should_refuse) << "iteration " << iteration << " bit " << bit << "\n" << message;
            if (should_refuse && bit < big.p) {
                EXPECT_NE(message.find("its residue has Jacobi symbol"), std::string::npos) << message;
            }
            if (bit >= big.p) {
                EXPECT_NE(message.find("its residue has bits above 2^4253"), std::string::npos) << message;
            }
            refused += was_refused;
            flips++;
            delete[] read;
        }
    }
    std::printf("%d of %d flips refused\n", refused, flips);
    mpz_clears(x, modulus, nullptr);
}

// Stage 2 fields that no plan or position can have, and a B1 not that of the stage 1 record.
TEST_F(Checkpoint, Stage2FieldsOutsideThePlanAreRefused)
{
    const std::vector<uint32_t> stage1 = ref.record(ref.length + 2, 2);
    const std::vector<uint32_t> good = stage2_record(stage1, p);
    // B1 = 40, B2 = 800, d = 30: low = 800/7 + 1 = 115, first_m = 2*((57 - 1)/30) + 1 = 3,
    // m_limit = 2*ceil(400/30) = 28; 8 relative primes.
    ASSERT_EQ(stage2_first_m(stage2_low_bound(40, 800, 7), 30), 3);
    // The expected ranges in the table rest on these two values: rows are odd and run from 3 to
    // 27, the last one below 28.
    ASSERT_EQ(stage2_m_limit(800, 30), 28);
    // A list of trailer words and the values to put there, as some fields are valid only together.
    // An empty list leaves the good record as it is.
    struct field_case {
        std::vector<std::pair<int, int>> values;
        const char* reason;
    };
    // The pair index must agree with the position: row 27 is 12 odd rows after row 3, each with 8
    // relative primes, so at pass start 3 it is 12 * 8 + 3 = 99. A resume row of 0, as in the good
    // record, counts as row 3, where the index has to be 0.
    const field_case cases[] = {
        {{}, ""},
        {{{trailer_resume_row, 27}, {trailer_pass_start, 3}, {trailer_pair_index, 12 * 8 + 3}}, ""},
        {{{trailer_stage, 1}}, "its stage 1 is not 2 or 3"},
        {{{trailer_b1, 41}}, "its B1 41 is not the stage 1 checkpoint's 40"},
        {{{trailer_b2, 40}}, "its B2 40 is not above its B1 40"},
        {{{trailer_b2, 0}}, "its B2 0 is not above its B1 40"},
        {{{trailer_b2, -800}}, "its B2 -800 is not above its B1 40"},
        {{{trailer_d, 45}}, "its d 45 is not a positive multiple of 30"},
        {{{trailer_d, 0}}, "its d 0 is not a positive multiple of 30"},
        {{{trailer_e, 3}}, "its e 3 is not one of 2, 4, ..., 12"},
        {{{trailer_e, 14}}, "its e 14 is not one of 2, 4, ..., 12"},
        {{{trailer_nrp, 0}}, "its nrp 0 is not between 1 and 8"},
        {{{trailer_nrp, 9}}, "its nrp 9 is not between 1 and 8"},
        {{{trailer_pass_start, -1}}, "its pass start -1 is not between 0 and 8"},
        {{{trailer_pass_start, 9}}, "its pass start 9 is not between 0 and 8"},
        {{{trailer_resume_row, 1}}, "its resume row 1 is not an odd row from 3 to 27"},
        {{{trailer_resume_row, 10}}, "its resume row 10 is not an odd row from 3 to 27"},
        {{{trailer_resume_row, 29}}, "its resume row 29 is not an odd row from 3 to 27"},
        {{{trailer_pair_index, 5}}, "its pair index 5 is not 0, that of row 3 at pass start 0"},
        {{{trailer_main_transforms, -2}}, "its stage 2 count in word 19 is negative (-2)"},
    };
    for (const field_case& c : cases) {
        std::vector<uint32_t> record = good;
        int32_t* trailer = checkpoint_trailer_of(record.data(), p);
        std::string name;
        for (const auto& v : c.values) {
            trailer[v.first] = v.second;
            name += " word " + std::to_string(v.first) + " = " + std::to_string(v.second);
        }
        SCOPED_TRACE(name);
        // Keeps the write from making the previous case's file the backup, since the expected
        // message says that t127s2 does not exist.
        std::remove("c127s2");
        write_stage2_checkpoint(record.data(), p);
        std::vector<uint32_t> into = stage1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool found = read_stage2_checkpoint(into.data(), p, stored_stage2_fields_usable);
        const std::string message = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        const bool usable = std::string(c.reason).empty();
        EXPECT_EQ(found, usable);
        // Either the whole stage 2 record arrives or nothing changes. A record filled in halfway
        // would fail both comparisons.
        EXPECT_EQ(into, usable ? record : stage1);
        if (!usable) {
            EXPECT_EQ(message, "\nThe checkpoint c127s2 appears to be corrupt: " + std::string(c.reason) +
                                   ". Trying the backup file.\n"
                                   "\nThe backup t127s2 does not exist. Restarting stage 2.\n");
        }
    }
    // An accumulator of p bits or more.
    std::vector<uint32_t> wide = good;
    // Bit 31 of word 3 is bit 127 of the accumulator, the first one that a value below 2^127
    // cannot have. The file of the last case is not removed first, so a backup may exist, and the
    // message is searched instead of compared whole.
    wide[residue_word_count(p) - 1] |= 0x80000000u;
    write_stage2_checkpoint(wide.data(), p);
    std::vector<uint32_t> into = stage1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_stage2_checkpoint(into.data(), p, stored_stage2_fields_usable));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("its residue has bits above 2^127"), std::string::npos);
    testing::internal::GetCapturedStdout();
}

// Usable looking files are laid out beforehand, so that a reader that did open them would be
// noticed: t127s1 would give iteration 7 instead of 1. The current stage 1 file is left out to
// show that the writer creates none.
TEST_F(Checkpoint, SelfTestTouchesNoFile)
{
    g_settings.selftest_level = 1;
    std::vector<uint32_t> record = ref.record(7);
    put_file("t127s1", bytes_of(record));
    put_file("c127s2", bytes_of(record));
    write_stage1_checkpoint(record.data(), p);
    write_stage2_checkpoint(record.data(), p);
    EXPECT_FALSE(exists("c127s1"));
    uint32_t* read = read_stage1_checkpoint(p);
    EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_iteration], 1);
    delete[] read;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_stage2_checkpoint(record.data(), p, stored_stage2_fields_usable));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No stage 2 checkpoint.\n");
}

TEST_F(Checkpoint, SaveAllCopies)
{
    ASSERT_EQ(mkdir("saves", 0755), 0);
    std::snprintf(g_settings.SaveFolder, sizeof g_settings.SaveFolder, "saves");
    std::vector<uint32_t> record = ref.record(3);
    // Known low words make the name of the copy predictable: s, the exponent, the iteration and 16
    // hex digits. The residue no longer fits its iteration, which does not matter as the file is
    // never read as a checkpoint.
    record[0] = 0x89abcdef;
    record[1] = 0x01234567;
    g_settings.SaveAllCheckpoints = 1;
    write_stage1_checkpoint(record.data(), p);
    EXPECT_EQ(file_bytes("saves/s127.3.0123456789abcdef.txt"), file_bytes("c127s1"));
    EXPECT_FALSE(exists("saves/s127.3.0123456789abcdef.txt.tmp"));

    // Suspended by the key: rotation goes on, no copy.
    g_settings.SaveAllCheckpoints = 2;
    // Changes the name a copy would get to one that does not exist yet. With the old name, the
    // copy from the first write would hide whether a second one was made.
    record[0] = 1;
    write_stage1_checkpoint(record.data(), p);
    EXPECT_FALSE(exists("saves/s127.3.0123456700000001.txt"));
    EXPECT_TRUE(exists("t127s1"));
}

// A file that cannot be opened, and a write cut short (a full disk, simulated by a file
// size limit): the message, both files stay as they were and no temporary file is left.
TEST_F(Checkpoint, FailedWritesAreReported)
{
    std::vector<uint32_t> first = ref.record(10), second = ref.record(20), third = ref.record(30);
    write_stage1_checkpoint(first.data(), p);
    write_stage1_checkpoint(second.data(), p);
    const std::string first_bytes = file_bytes("t127s1"), second_bytes = file_bytes("c127s1");

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Less than the 124 bytes of a checkpoint, so the write fails partway. GoogleTest captures
    // stderr through a temporary file, which falls under the limit as well: the 49 bytes of the
    // expected message still fit. Only the soft limit is lowered, so that it can be raised again.
    small.rlim_cur = 64;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return the error that the message reports.
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    write_stage1_checkpoint(third.data(), p);
    std::string message = testing::internal::GetCapturedStderr();
    // Put back before anything else is checked, since the limit holds for every file the process
    // writes, test output included.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(message, "Couldn't write checkpoint c127s1: File too large\n");
    EXPECT_EQ(file_bytes("c127s1"), second_bytes);
    EXPECT_EQ(file_bytes("t127s1"), first_bytes);
    EXPECT_FALSE(exists("c127s1.tmp"));

    // Folders block both names. They must not be empty: a rename may replace an empty folder with
    // another folder, so c127s2 could otherwise move to t127s2 and leave its name free for the new
    // file.
    ASSERT_EQ(mkdir("c127s2", 0755), 0);
    ASSERT_EQ(mkdir("c127s2/keep", 0755), 0);
    ASSERT_EQ(mkdir("t127s2", 0755), 0);
    ASSERT_EQ(mkdir("t127s2/keep", 0755), 0);
    testing::internal::CaptureStderr();
    write_stage2_checkpoint(second.data(), p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't write checkpoint c127s2: Is a directory\n");
    EXPECT_FALSE(exists("c127s2.tmp"));

    // The save-all copy: the checkpoint itself is written, the copy's failure is named.
    std::snprintf(g_settings.SaveFolder, sizeof g_settings.SaveFolder, "missing");
    g_settings.SaveAllCheckpoints = 1;
    testing::internal::CaptureStderr();
    write_stage1_checkpoint(third.data(), p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Couldn't write checkpoint copy missing/s127.30." + hex_low64(third) +
                  ".txt: No such file or directory\n");
    EXPECT_EQ(read_checkpoint_file("c127s1", p).trailer.at(trailer_iteration), 30);
}

// A checkpoint file that exists but cannot be read is named with the system's reason; the
// exponent must not run then, and nothing replaces the file.
TEST_F(Checkpoint, UnreadableFilesAreNamedAndKept)
{
    const std::vector<uint32_t> good = ref.record(10);
    write_stage1_checkpoint(good.data(), p);
    // The second write is there for the rotation: it leaves both a current file and a backup, with
    // the same content.
    write_stage1_checkpoint(good.data(), p);
    const std::string good_bytes = file_bytes("c127s1");
    const std::string stop = "M127 is not run, so that its checkpoints stay as they are: make them readable or move "
                             "them away, then start again.\n";
    const struct {
        const char* name;
        std::vector<const char*> folders;   // names made unreadable: folders in the file's place
        std::string message;
    } cases[] = {
        {"all readable", {}, ""},
        {"current stage 1 file", {"c127s1"}, "Cannot read the checkpoint c127s1: Is a directory\n" + stop},
        {"backup stage 2 file", {"t127s2"}, "Cannot read the checkpoint t127s2: Is a directory\n" + stop},
        {"both stage 1 files", {"c127s1", "t127s1"},
         "Cannot read the checkpoint c127s1: Is a directory\nCannot read the checkpoint t127s1: Is a directory\n" +
             stop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores both stage 1 files for every case, as the previous one may have turned them
        // into folders and removed them.
        for (const char* name : {"c127s1", "t127s1"}) put_file(name, good_bytes);
        for (const char* folder : c.folders) {
            // mkdir fails on a name that is in use, so the file goes first. For t127s2 there is
            // none, and the failed removal is of no consequence.
            std::remove(folder);
            ASSERT_EQ(mkdir(folder, 0755), 0);
            put_file(std::string(folder) + "/kept", "x");
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkpoint_files_readable(p), c.folders.empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        for (const char* folder : c.folders) {
            // The file inside shows that the folder is still the same one and was not replaced by
            // an empty one or by a file.
            EXPECT_EQ(file_bytes(std::string(folder) + "/kept"), "x");
            std::filesystem::remove_all(folder);
        }
    }

    // Should a file become unreadable after that look, the reader names it and takes the
    // backup, leaving the file where it is.
    put_file("t127s1", good_bytes);
    // The name is free at this point because the last case above turned c127s1 into a folder and
    // then deleted it. A new last case has to leave it free too.
    ASSERT_EQ(mkdir("c127s1", 0755), 0);
    testing::internal::CaptureStderr();
    uint32_t* read = read_stage1_checkpoint(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nThe checkpoint c127s1 appears to be corrupt: it cannot be read: Is a directory. Trying the backup "
              "file.\n");
    EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_iteration], 10);
    delete[] read;
    // A damaged current file gives way to its backup, as DamagedFilesFallBack shows. One that
    // cannot be read keeps its name, and the backup is only read.
    EXPECT_TRUE(std::filesystem::is_directory("c127s1"));
}

// A process killed during a write leaves its temporary file: the next start reads the
// files under the real names, and the next write replaces the leftover.
TEST_F(Checkpoint, LeftoverTemporaryFileIsIgnored)
{
    std::vector<uint32_t> first = ref.record(10), second = ref.record(20);
    write_stage1_checkpoint(first.data(), p);
    // The first 50 of 124 bytes, as a write stopped partway would leave them.
    put_file("c127s1.tmp", file_bytes("c127s1").substr(0, 50));
    testing::internal::CaptureStderr();
    uint32_t* read = read_stage1_checkpoint(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(checkpoint_trailer_of(read, p)[trailer_iteration], 10);
    delete[] read;
    write_stage1_checkpoint(second.data(), p);
    EXPECT_FALSE(exists("c127s1.tmp"));
    EXPECT_EQ(read_checkpoint_file("c127s1", p).trailer.at(trailer_iteration), 20);
    // The leftover did not disturb the rotation: the backup is the earlier complete checkpoint and
    // not the 50 bytes.
    EXPECT_EQ(read_checkpoint_file("t127s1", p).trailer.at(trailer_iteration), 10);
}

// An exponent and the number of digits its residue is split into. A digit has p / n bits, or one
// more where its flag is set: for 127 and 8 these are 15 or 16 bits.
struct digit_case {
    int p, n;
};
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
                // A balanced digit runs from -half to half - 1, and the extra carry of -1, 0 or 1
                // widens that by one at each end. With 16 bits the range is -32769 to 32768.
                digits[j] = int32_t(int64_t(random() % (2 * half)) - half + int64_t(random() % 3) - 1);
            }
            mpz_set_ui(expected, 0);
            for (int j = 0; j < c.n; j++) {
                mpz_set_si(term, digits[j]);
                mpz_mul_2exp(term, term, digit_start(c.p, c.n, j));
                mpz_add(expected, expected, term);
            }
            // mpz_mod returns a value from 0 up even for a negative sum, which matches the
            // non-negative digits being tested.
            mpz_mod(expected, expected, modulus);

            std::vector<int32_t> work = digits;
            make_digits_nonnegative(work.data(), c.p, c.n);
            for (int j = 0; j < c.n; j++)
                ASSERT_TRUE(work[j] >= 0 && int64_t(work[j]) < (int64_t(1) << (c.p / c.n + flags[j])))
                    << "p=" << c.p << " digit " << j << " = " << work[j];
            // One word more than needed, filled with a known pattern, shows whether the packing
            // writes past its end.
            std::vector<uint32_t> packed(words + 1, 0xdeadbeef);
            pack_residue_words(work.data(), packed.data(), c.p, c.n);
            EXPECT_EQ(packed[words], 0xdeadbeef) << "p=" << c.p << ": wrote past the residue words";
            mpz_import(got, words, -1, sizeof(uint32_t), 0, 0, packed.data());
            // Equality is allowed because 2^p - 1 is a second form of zero. The reduction that
            // follows makes both forms compare equal.
            EXPECT_LE(mpz_cmp(got, modulus), 0);
            mpz_mod(got, got, modulus);
            EXPECT_EQ(mpz_cmp(got, expected), 0)
                << "p=" << c.p << " n=" << c.n << " trial " << trial << " seed " << test_seed() << "\nexpected 0x"
                << mpz_get_str(nullptr, 16, expected) << "\ngot      0x" << mpz_get_str(nullptr, 16, got);
        }
    }
    mpz_clears(expected, got, modulus, term, nullptr);
}

// The two edge values are checked digit by digit, because a comparison modulo 2^p - 1 would not
// tell zero from 2^p - 1. Zero has to stay all zeros.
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
        // The borrow has to run through all the digits, since the others are zero and cannot
        // absorb it. Leaving the top digit it counts as -2^p, which is -1 modulo 2^p - 1, and so
        // takes one more from digit 0. A 16-bit digit 0 ends as 65534, while the rest are all
        // ones.
        make_digits_nonnegative(digits.data(), c.p, c.n);
        int q = c.p / c.n;
        EXPECT_EQ(digits[0], (1 << (q + flags[0])) - 2);
        for (int j = 1; j < c.n; j++) ASSERT_EQ(digits[j], (1 << (q + flags[j])) - 1) << j;
        pack_residue_words(digits.data(), packed.data(), c.p, c.n);
        EXPECT_EQ(packed[0], 0xfffffffeu);
        for (int w = 1; w < words - 1; w++) EXPECT_EQ(packed[w], 0xffffffffu);
        // The top word holds the remaining p % 32 bits: 31 ones for p = 127, but a single one for
        // 4129.
        EXPECT_EQ(packed[words - 1], (1u << (c.p % 32)) - 1);
    }
}

}  // namespace
