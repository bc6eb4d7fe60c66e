// The stage 2 accumulator against the product of x^((m d)^e) - x^(r^e) over the
// selected pairs computed with GMP; stops, resumes and unusable checkpoint fields.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "common/run_settings.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "exponent/run_exponent.h"
#include "stage2/pair_bitmap.h"
#include "stage2/plan.h"
#include "stage2/stage2_loop.h"
#include "tests/engine/engine_test_support.h"
#include "tests/stage2/table_test_support.h"
#include "tests/support/run_program.h"

namespace {

constexpr int bound1 = 50;
constexpr int bound2 = 2000;

// A length and a product path: the shared kernels at a short length, and at the
// shortest length the CPU squaring covers, with its narrowest digits, both paths.
struct loop_setting {
    const char* name;
    engine_case c;
    bool cpu;
};
const loop_setting short_length = {"shared_256", {4253, 256, 16, 16, 16}, false};
const loop_setting covered_length[] = {
    {"cpu_32K", {272563, 32768, 256, 128, 128}, true},
    {"shared_32K", {272563, 32768, 256, 128, 128}, false},
};

struct plan_case {
    int e, d, budget;
};

typedef std::vector<uint32_t> record_words;

struct expected_run {
    mpz_class accumulator;
    int rel_prime_count;
    int first_m;
};

mpz_class accumulator_of(const record_words& record, int p)
{
    mpz_class value;
    mpz_import(value.get_mpz_t(), size_t(residue_word_count(p)), -1, 4, 0, 0, record.data());
    return value;
}

// start times x^((m d)^e) - x^(r^e) over the pairs the bitmap selects, modulo 2^p - 1.
expected_run expected_stage2(const mpz_class& start, const mpz_class& x, int p, int d, int e, int nrp)
{
    const mpz_class m_p = mersenne(p);
    pair_bitmap map = build_pair_bitmap(stage2_plan{bound1, bound2, d, e, nrp});
    std::vector<mpz_class> rp_powers;
    mpz_class E;
    for (int k = 0, r = -1; k < map.rel_prime_count; ++k) {
        r += 2 * map.rp_gaps[k];
        mpz_ui_pow_ui(E.get_mpz_t(), (unsigned long)r, (unsigned long)e);
        rp_powers.push_back(power_mod(x, E, p));
    }
    mpz_class acc = start, factor;
    for (int m = map.first_m; m < map.m_limit; m += 2) {
        mpz_ui_pow_ui(E.get_mpz_t(), (unsigned long)m * (unsigned long)d, (unsigned long)e);
        const mpz_class row_power = power_mod(x, E, p);
        const long long row_index = (long long)((m - map.first_m) / 2) * map.rel_prime_count;
        for (int k = 0; k < map.rel_prime_count; ++k) {
            if (!pair_selected(map, row_index + k)) continue;
            factor = row_power - rp_powers[k];
            acc = acc * factor;
            mpz_mod(acc.get_mpz_t(), acc.get_mpz_t(), m_p.get_mpz_t());
        }
    }
    const expected_run result = {acc, map.rel_prime_count, map.first_m};
    release_pair_bitmap(&map);
    return result;
}

bool read_record_file(const std::string& path, int p, record_words* record)
{
    std::ifstream in(path, std::ios::binary);
    record->assign(size_t(residue_word_count(p) + checkpoint_trailer_words), 0);
    in.read(reinterpret_cast<char*>(record->data()), std::streamsize(record->size() * 4));
    return in.gcount() == std::streamsize(record->size() * 4);
}

std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
    closedir(dir);
    return names;
}

class Stage2LoopTest : public ::testing::TestWithParam<loop_setting> {
protected:
    void SetUp() override
    {
        c_ = GetParam().c;
        // One thread at the long length: the results do not depend on it, and on a
        // loaded machine teams of threads wait on each other far longer than it takes.
        threads_before_ = omp_get_max_threads();
        if (c_.n > 256) omp_set_num_threads(1);
        path_before_ = g_use_cpu_square;
        g_use_cpu_square = GetParam().cpu;
        folder_ = make_scratch_folder();
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        g_settings.CheckpointIterations = 100000;
        g_settings.CheckRoundoffAllIterations = 0;
        g_settings.Polite = 0;
        g_settings.polite_on = 0;
        g_settings.SaveAllCheckpoints = 0;
        std::snprintf(g_settings.SaveFolder, sizeof g_settings.SaveFolder, "saves");
        g_settings.selftest_level = 0;
        g_quitting = 0;
        engine_open(c_);
        random_.seed(test_seed());
        x_ = random_.get_z_range(mersenne(c_.p));
    }
    void TearDown() override
    {
        engine_close();
        g_use_cpu_square = path_before_;
        omp_set_num_threads(threads_before_);
        g_quitting = 0;
        ASSERT_EQ(chdir("/"), 0);
        remove_folder(folder_);
    }

    // A completed stage 1 record holding `value` (x on a fresh stage 2).
    record_words stage1_record(const mpz_class& value) const
    {
        record_words record(size_t(residue_word_count(c_.p) + checkpoint_trailer_words), 0);
        mpz_export(record.data(), nullptr, -1, 4, 0, 0, value.get_mpz_t());
        int32_t* trailer = checkpoint_trailer_of(record.data(), c_.p);
        trailer[trailer_exponent] = c_.p;
        trailer[trailer_fft_length] = c_.n;
        trailer[trailer_iteration] = 100;
        trailer[trailer_stage] = stage_two;
        trailer[trailer_b1] = bound1;
        return record;
    }

    void use_plan(int d, int e)
    {
        g_settings.d2 = d;
        g_settings.e2 = e;
    }

    // x in the base half of d_digits, as stage 1 leaves it, then stage 2 on the record.
    void run(record_words& record, int budget)
    {
        load_residue(x_);
        std::vector<int32_t> host_digits(size_t(c_.n));
        float err = 0.0f;
        stage2_plan plan_run = {bound1, bound2, 0, 0, 0};
        run_stage2(host_digits.data(), record.data(), c_.p, c_.n, budget, &err, &plan_run);
    }

    int32_t* trailer_of(record_words& record) const { return checkpoint_trailer_of(record.data(), c_.p); }
    mpz_class accumulator_of(const record_words& record) const { return ::accumulator_of(record, c_.p); }
    expected_run expected_stage2(const mpz_class& start, int d, int e, int nrp) const
    {
        return ::expected_stage2(start, x_, c_.p, d, e, nrp);
    }

    void expect_accumulators(const std::vector<plan_case>& cases);
    void expect_resumes_from_every_checkpoint();

    engine_case c_;
    bool path_before_ = true;
    int threads_before_ = 1;
    std::string folder_;
    gmp_randclass random_{gmp_randinit_default};
    mpz_class x_;
};

// The stage 2 product of each plan against GMP's, and the final checkpoint's position.
void Stage2LoopTest::expect_accumulators(const std::vector<plan_case>& cases)
{
    for (const plan_case& c : cases) {
        SCOPED_TRACE("e=" + std::to_string(c.e) + " d=" + std::to_string(c.d) + " budget=" + std::to_string(c.budget));
        use_plan(c.d, c.e);
        record_words record = stage1_record(x_);
        run(record, c.budget);
        ASSERT_EQ(g_quitting, 0);
        int32_t* trailer = trailer_of(record);
        ASSERT_EQ(trailer[trailer_d], c.d);
        ASSERT_EQ(trailer[trailer_e], c.e);
        EXPECT_EQ(g_settings.e2, c.e);
        const expected_run expected = expected_stage2(x_, c.d, c.e, trailer[trailer_nrp]);
        EXPECT_EQ(accumulator_of(record), expected.accumulator) << "x=" << hex(x_);
        // The last checkpoint is the end of the last pass: a resume there runs no pass.
        EXPECT_EQ(trailer[trailer_pass_start], expected.rel_prime_count);
        EXPECT_EQ(trailer[trailer_pair_index], expected.rel_prime_count);
        EXPECT_EQ(trailer[trailer_resume_row], expected.first_m);
    }
}

// Passes of every shape: one pass, several with a short last one, one relative prime
// per pass (L = 1), rows that start in the warm-up part of the table (first m < 2e)
// and a first row of 1 (d = 210).
TEST_P(Stage2LoopTest, AccumulatorMatchesGmpProduct)
{
    expect_accumulators({{2, 30, 100}, {4, 30, 4 + 1 + 3}, {6, 30, 6 + 2}, {8, 210, 8 + 1 + 20}, {10, 30, 10 + 1 + 3},
                         {12, 30, 100}, {12, 210, 12 + 1 + 20}, {2, 30, 4}});
}

// Every checkpoint of a run (inside a pass, at the end of a pass, at the end of
// stage 2) resumes to the accumulator of the uninterrupted run.
TEST_P(Stage2LoopTest, ResumeFromEveryCheckpoint)
{
    expect_resumes_from_every_checkpoint();
}

void Stage2LoopTest::expect_resumes_from_every_checkpoint()
{
    const int e = 4, budget = e + 1 + 3;
    use_plan(30, e);
    g_settings.CheckpointIterations = 40;
    g_settings.SaveAllCheckpoints = 1;
    ASSERT_EQ(mkdir("saves", 0755), 0);
    record_words record = stage1_record(x_);
    run(record, budget);
    ASSERT_EQ(g_quitting, 0);
    const expected_run expected = expected_stage2(x_, 30, e, trailer_of(record)[trailer_nrp]);
    ASSERT_EQ(accumulator_of(record), expected.accumulator);

    g_settings.SaveAllCheckpoints = 0;
    int inside = 0, pass_ends = 0, finals = 0;
    for (const std::string& path : files_in("saves")) {
        SCOPED_TRACE(path);
        record_words saved;
        ASSERT_TRUE(read_record_file(path, c_.p, &saved));
        const int32_t* trailer = trailer_of(saved);
        if (trailer[trailer_pass_start] == expected.rel_prime_count)
            ++finals;
        else if (trailer[trailer_resume_row] == expected.first_m)
            ++pass_ends;
        else
            ++inside;
        run(saved, budget);
        ASSERT_EQ(g_quitting, 0);
        EXPECT_EQ(accumulator_of(saved), expected.accumulator);
    }
    EXPECT_GT(inside, 0);
    EXPECT_GT(pass_ends, 0);
    EXPECT_EQ(finals, 1);
}

// A stop request during the row loop ends stage 2 at the end of the row with a
// checkpoint at the next row; resuming from it completes the same product.
TEST_P(Stage2LoopTest, StopInsideAPassThenResume)
{
    // Four passes of e = 12 leave the watcher ample time to ask before the end.
    const int e = 12, budget = e + 1 + 2;
    use_plan(30, e);
    g_settings.CheckpointIterations = 40;
    const std::string current = "c" + std::to_string(c_.p) + "s2";
    std::atomic<bool> done(false);
    // Ask for the stop as soon as the first checkpoint file exists, as a signal would.
    std::thread watcher([&] {
        while (!done && access(current.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!done) g_quitting = 1;
    });
    record_words record = stage1_record(x_);
    run(record, budget);
    done = true;
    watcher.join();
    ASSERT_EQ(g_quitting, 1) << "stage 2 ended before the stop request";

    // The record in memory is the newest checkpoint on disk.
    record_words on_disk;
    ASSERT_TRUE(read_record_file(current, c_.p, &on_disk));
    EXPECT_EQ(on_disk, record);
    const expected_run expected = expected_stage2(x_, 30, e, trailer_of(record)[trailer_nrp]);
    int32_t* trailer = trailer_of(record);
    const int row = trailer[trailer_resume_row] == 0 ? expected.first_m : trailer[trailer_resume_row];
    EXPECT_EQ(row % 2, 1);
    EXPECT_EQ(trailer[trailer_pair_index],
              (row - expected.first_m) / 2 * expected.rel_prime_count + trailer[trailer_pass_start]);

    g_quitting = 0;
    run(record, budget);
    ASSERT_EQ(g_quitting, 0);
    EXPECT_EQ(accumulator_of(record), expected.accumulator) << "x=" << hex(x_);
}

// A stop that arrives during a pass set-up writes no checkpoint: the record keeps x.
TEST_P(Stage2LoopTest, StopDuringSetUpWritesNothing)
{
    const int e = 4, budget = 100;
    use_plan(30, e);
    record_words record = stage1_record(x_);
    g_quitting = 1;
    testing::internal::CaptureStdout();
    run(record, budget);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_quitting, 1);
    EXPECT_NE(out.find("Quitting, estimated time spent = "), std::string::npos) << out;
    EXPECT_EQ(out.find("Transforms:"), std::string::npos) << out;
    EXPECT_EQ(accumulator_of(record), x_);
    EXPECT_NE(access(("c" + std::to_string(c_.p) + "s2").c_str(), F_OK), 0);

    g_quitting = 0;
    run(record, budget);
    EXPECT_EQ(accumulator_of(record), expected_stage2(x_, 30, e, trailer_of(record)[trailer_nrp]).accumulator);
}

// Stage 2 fields that no plan or position can have start stage 2 again from x;
// usable ones resume from the stored accumulator.
TEST_P(Stage2LoopTest, UnusableStoredFieldsRestartFromX)
{
    const int e = 4, nrp = 3, budget = e + 1 + nrp;
    use_plan(30, e);
    const mpz_class stored = random_.get_z_range(mersenne(c_.p));
    struct corruption {
        int field;
        int value;
    };
    const corruption cases[] = {
        {trailer_b2, 2000},  // control: nothing wrong, resumes from the stored accumulator
        {trailer_e, 14},         {trailer_e, 3},          {trailer_d, 45},         {trailer_nrp, 0},
        {trailer_nrp, 9},        {trailer_pass_start, 9}, {trailer_pass_start, -1}, {trailer_resume_row, 10},
        {trailer_resume_row, 4001}, {trailer_pair_index, 5},
    };
    const mpz_class from_x = expected_stage2(x_, 30, e, nrp).accumulator;
    const mpz_class from_stored = expected_stage2(stored, 30, e, nrp).accumulator;
    for (const corruption& c : cases) {
        SCOPED_TRACE("field " + std::to_string(c.field) + " = " + std::to_string(c.value));
        record_words record = stage1_record(stored);
        int32_t* trailer = trailer_of(record);
        trailer[trailer_b2] = bound2;
        trailer[trailer_d] = 30;
        trailer[trailer_e] = e;
        trailer[trailer_nrp] = nrp;
        trailer[c.field] = c.value;
        testing::internal::CaptureStderr();
        run(record, budget);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(g_quitting, 0);
        const bool control = c.field == trailer_b2;
        EXPECT_EQ(accumulator_of(record), control ? from_stored : from_x);
        EXPECT_EQ(err.find("Restarting stage 2") != std::string::npos, !control) << err;
    }
}

std::string setting_name(const ::testing::TestParamInfo<loop_setting>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(ShortLength, Stage2LoopTest, ::testing::Values(short_length), setting_name);

// At a length the CPU squaring covers, on its spectra and on the shared kernels: one
// pass, several with a short last one, one relative prime per pass (the larger e and
// d are GMP's minutes at this exponent; the tables hold them on both paths), then
// resumes from every checkpoint.
class Stage2BothPathsTest : public Stage2LoopTest {};

TEST_P(Stage2BothPathsTest, AccumulatorMatchesGmpProduct)
{
    expect_accumulators({{2, 30, 100}, {4, 30, 4 + 1 + 3}, {2, 30, 4}});
}

TEST_P(Stage2BothPathsTest, ResumeFromEveryCheckpoint)
{
    expect_resumes_from_every_checkpoint();
}

INSTANTIATE_TEST_SUITE_P(CoveredLength, Stage2BothPathsTest, ::testing::ValuesIn(covered_length), setting_name);

// Stage 2 buffers beyond the memory there is end the run with the check's message.
TEST(Stage2Allocation, RefusedRequestEndsWithCheckMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const engine_case big = {216091, 16384, 256, 128, 128};
    const int d = 2310 * 1000, relative_primes = 480 * 1000;
    size_t free_bytes = 0, total_bytes = 0;
    ASSERT_EQ(device_memory_info(&free_bytes, &total_bytes), 0);
    if (double(relative_primes) * big.n * 8 <= double(free_bytes)) GTEST_SKIP() << "the request would fit";
    EXPECT_EXIT(
        {
            g_settings.CheckpointIterations = 10000;
            g_settings.d2 = d;
            g_settings.e2 = 2;
            engine_open(big);
            load_residue(3);
            std::vector<uint32_t> record(size_t(residue_word_count(big.p) + checkpoint_trailer_words), 0);
            record[0] = 3;
            checkpoint_trailer_of(record.data(), big.p)[trailer_exponent] = big.p;
            std::vector<int32_t> digits(size_t(big.n));
            float err = 0.0f;
            stage2_plan plan_run{};
            plan_run.b1 = bound1;
            plan_run.b2 = bound2;
            run_stage2(digits.data(), record.data(), big.p, big.n, 1000000, &err, &plan_run);
        },
        testing::ExitedWithCode(255), "cudaSafeCall\\(\\) Runtime API error 2: out of memory");
}

}  // namespace
