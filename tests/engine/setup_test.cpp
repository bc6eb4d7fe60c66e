// engine_setup from a fresh record and from a stored residue, and its refusal of
// a length too large for the exponent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"
#include "engine/thread_settings.h"
#include "tests/engine/engine_test_support.h"

namespace {

// A scratch working folder with a threads file for 4K and 8K, so that set-up
// needs no benchmark.
class EngineSetup : public ::testing::Test {
protected:
    // The order matters: the threads file is written by relative name, so the folder change comes
    // first, and its name is built from the device properties, so they are read before it.
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/torvel_engine_setup_XXXXXX";
        folder_ = mkdtemp(pattern);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        DEVICE_CHECK(device_get_properties(&g_device_props, 0));
        char stripped[sizeof g_device_props.name];
        strip_whitespace(stripped, g_device_props.name);
        FILE* f = std::fopen((std::string(stripped) + "_threads.txt").c_str(), "w");
        // The first column is the length in units of 1024 doubles and the second the norm1 thread
        // count, which the tests expect back as 64 at 4K and 128 at 8K.
        std::fprintf(f, "%5d %4d %4d %4d %8.4f\n", 4, 64, 32, 32, 1.0);
        std::fprintf(f, "%5d %4d %4d %4d %8.4f\n", 8, 128, 64, 32, 1.0);
        std::fclose(f);
        // Capturing only keeps what read_fft_lengths prints out of the test output; the text is
        // dropped.
        testing::internal::CaptureStdout();
        g_fft_count = read_fft_lengths();
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // Leaves the folder before deleting it, so that the process does not stay in a directory
        // that no longer exists.
        ASSERT_EQ(chdir("/"), 0);
        std::system(("rm -rf " + folder_).c_str());
    }
    std::string folder_;
};

// Lays out the residue words followed by the trailer. Everything but the exponent is zero, and a
// test that wants a stored state fills in the rest.
std::vector<uint32_t> record_for(int p)
{
    std::vector<uint32_t> record(residue_word_count(p) + checkpoint_trailer_words, 0);
    checkpoint_trailer_of(record.data(), p)[trailer_exponent] = p;
    return record;
}

// The caller's part of the set-up: the length for the record, the block sizes from the
// threads file, then the engine.
int32_t* set_up_at_chosen_length(std::vector<uint32_t>& record, int p, int* n, int* iteration, int* stage,
                                 int* elapsed, fft_length_request asked = {length_automatic, 0})
{
    *n = choose_fft_length(p, checkpoint_trailer_of(record.data(), p)[trailer_fft_length], asked);
    if (*n > 0) {
        // Has to run before engine_setup, which works with the block sizes found here. Without a
        // usable length there is nothing to look up.
        EXPECT_EQ(look_up_thread_settings(*n, g_device_props.name), threads_found);
    }
    // On success the caller owns the returned digits and frees them with delete[]; a refused
    // set-up returns nullptr.
    return engine_setup(record.data(), p, *n, iteration, stage, elapsed);
}

// Advances the engine's current residue by one squaring, with a factor 3 if asked. The last
// argument is true because the residue is read straight afterwards.
mpz_class square_once(int n, bool times3)
{
    float max_err = 0;
    engine_square_step(n, 1000, &max_err, false, times3, true);
    return read_residue();
}

TEST_F(EngineSetup, FreshStartIsTheResidueOne)
{
    const int p = 81119;
    std::vector<uint32_t> record = record_for(p);
    // Stale data in a residue word: set-up must clear it, which the loop over the words below
    // checks.
    record[5] = 0xdeadbeef;
    // Starting from −1 shows that set-up really writes the zero iteration and does not just leave
    // the variable alone.
    int n = 0, iteration = -1, stage = -1, elapsed = -1;
    int32_t* digits = set_up_at_chosen_length(record, p, &n, &iteration, &stage, &elapsed);
    ASSERT_NE(digits, nullptr);
    EXPECT_EQ(n, 4096);
    EXPECT_EQ(stage, stage_one);
    EXPECT_EQ(iteration, 0);
    EXPECT_EQ(g_norm1_threads, 64);
    EXPECT_EQ(digits[0], 1);
    for (int i = 1; i < n; ++i) ASSERT_EQ(digits[i], 0) << "digit " << i;
    EXPECT_EQ(record[0], 1u);
    for (int w = 1; w < residue_word_count(p); ++w) ASSERT_EQ(record[w], 0u) << "word " << w;
    // 3 · 1² = 3, so the device holds the residue one as well, not just the host digits.
    EXPECT_TRUE(square_once(n, true) == 3);
    delete[] digits;
    engine_close();
}

// A residue stored at 4K is restored at 8K and squares correctly there.
TEST_F(EngineSetup, StoredResidueIsRestoredAtAnotherLength)
{
    const int p = 81119;
    gmp_randclass random(gmp_randinit_default);
    random.seed(test_seed());
    const mpz_class x = random.get_z_range(mersenne(p));
    std::vector<uint32_t> record = record_for(p);
    // Exports 32-bit words, least significant first. A small x fills fewer words, and the zeros
    // from record_for stand for the rest.
    mpz_export(record.data(), nullptr, -1, 4, 0, 0, x.get_mpz_t());
    int32_t* trailer = checkpoint_trailer_of(record.data(), p);
    trailer[trailer_fft_length] = 4096;
    trailer[trailer_iteration] = 1234;
    trailer[trailer_stage] = stage_one;
    trailer[trailer_elapsed] = 77;
    int n = 0, iteration = 0, stage = 0, elapsed = 0;
    // The explicit request for 8192 must win over the 4096 stored in the trailer.
    int32_t* digits = set_up_at_chosen_length(record, p, &n, &iteration, &stage, &elapsed, {length_in_doubles, 8192});
    ASSERT_NE(digits, nullptr);
    EXPECT_EQ(n, 8192);
    EXPECT_EQ(iteration, 1234);
    EXPECT_EQ(stage, stage_one);
    EXPECT_EQ(elapsed, 77);
    EXPECT_EQ(g_norm1_threads, 128);
    // Compared by value because the digits depend on the length: 81119 bits spread over 8192
    // digits average about 9.9 bits each, against 19.8 at 4096.
    EXPECT_TRUE(digits_to_residue(digits, p, n) == x) << "x=" << hex(x);
    const mpz_class got = square_once(n, false);
    const mpz_class want = x * x % mersenne(p);
    EXPECT_TRUE(got == want) << "x=" << hex(x) << "\n got " << hex(got) << "\n want " << hex(want);
    delete[] digits;
    engine_close();
}

TEST_F(EngineSetup, LengthTooLargeForTheExponentAllocatesNothing)
{
    const int p = 4253;
    std::vector<uint32_t> record = record_for(p);
    // Cleared first, so that a non-null pointer afterwards can only come from this set-up attempt.
    g_transform.d_data = nullptr;
    int n = 0, iteration = 0, stage = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // 4096 doubles for 4253 bits leave barely more than one bit per digit.
    EXPECT_EQ(set_up_at_chosen_length(record, p, &n, &iteration, &stage, nullptr, {length_in_doubles, 4096}), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too large for the exponent 4253"), std::string::npos);
    EXPECT_EQ(g_transform.d_data, nullptr);
}

}  // namespace
