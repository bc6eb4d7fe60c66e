#include <gtest/gtest.h>

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <regex>

#include "bench/fft_benchmark.h"
#include "bench/thread_benchmark.h"
#include "tests/lengths/device_folder_test.h"

namespace {

struct counts {
    int norm1, mult, norm2;
    bool operator==(const counts& o) const { return norm1 == o.norm1 && mult == o.mult && norm2 == o.norm2; }
};

counts in_force() { return {g_norm1_threads, g_mult_threads, g_norm2_threads}; }

void set_in_force(counts c)
{
    g_norm1_threads = c.norm1;
    g_mult_threads = c.mult;
    g_norm2_threads = c.norm2;
}

TEST(strip_whitespace, removes_every_blank_tab_and_newline)
{
    char out[64];
    strip_whitespace(out, " GeForce GTX\t1080 Ti\n");
    EXPECT_STREQ(out, "GeForceGTX1080Ti");
    strip_whitespace(out, "");
    EXPECT_STREQ(out, "");
}

using thread_settings_test = device_folder_test;

// OMP_NUM_THREADS as the user may give it, for one test.
class scoped_thread_count {
public:
    explicit scoped_thread_count(const char* value)
    {
        const char* before = std::getenv("OMP_NUM_THREADS");
        had_ = before != nullptr;
        if (had_) before_ = before;
        setenv("OMP_NUM_THREADS", value, 1);
    }
    ~scoped_thread_count()
    {
        if (had_)
            setenv("OMP_NUM_THREADS", before_.c_str(), 1);
        else
            unsetenv("OMP_NUM_THREADS");
    }

private:
    bool had_ = false;
    std::string before_;
};

TEST_F(thread_settings_test, the_last_usable_line_for_the_length_sets_the_counts)
{
    // With the thread count given, no line needs one.
    const scoped_thread_count given("2");
    const counts before = {256, 128, 128};
    const struct {
        const char* name;
        const char* file;
        int n;
        counts expected;
    } cases[] = {
        {"one line", " 4096  512  256   64   2.5000\n", 4194304, {512, 256, 64}},
        {"later line wins", " 4096  512  256   64   2.5\n 4096   64   32 1024   2.4\n", 4194304, {64, 32, 1024}},
        {"other lengths ignored", " 4096  512  256   64   2.5\n    8   64   32   32 1.0\n 8192 32 32 32 1\n", 8192,
         {64, 32, 32}},
        {"unparsed lines ignored", "garbage\n 4096 512\n 4096  512  256   64   2.5\n", 4194304, {512, 256, 64}},
        // Counts no kernel can run with: the line is refused and the earlier one stays.
        {"not a power of two", " 4096  512  256   64 2.5\n 4096   48  256   64 2.4\n", 4194304, {512, 256, 64}},
        {"above 1024", " 4096  512  256   64 2.5\n 4096 2048  256   64 2.4\n", 4194304, {512, 256, 64}},
        {"below 32", " 4096  512  256   64 2.5\n 4096  512   16   64 2.4\n", 4194304, {512, 256, 64}},
        {"norm2 of 0", " 4096  512  256   64 2.5\n 4096  512  256    0 2.4\n", 4194304, {512, 256, 64}},
    };
    for (const auto& c : cases) {
        write_text_file(device_file("_threads.txt"), c.file);
        set_in_force(before);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        settle_thread_settings(c.n, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(in_force() == c.expected) << c.name;
        char expected_line[128];
        std::snprintf(expected_line, sizeof expected_line, "Using threads: norm1 %d, mult %d, norm2 %d.\n",
                      c.expected.norm1, c.expected.mult, c.expected.norm2);
        EXPECT_EQ(out, expected_line) << c.name;
    }
}

// The sizes an exponent's length runs with, whatever an earlier length left in force.
TEST_F(thread_settings_test, the_sizes_used_fit_the_length)
{
    const struct {
        const char* name;
        counts in_force;
        const char* file;   // null: no threads file
        int length_k;
        int grid_limit;
        counts expected;
    } cases[] = {
        // 6K has 1536 pointwise threads: a block of 1024 leaves half a block; 512 tiles it.
        {"mult 1024 to 6K, no entry", {256, 1024, 128}, " 4096  512  256   64 2.5\n", 6, 2147483647, {256, 512, 128}},
        // 1350K = 2^2 * 3^3 * 5^2 * 1024: 345600 pointwise threads, 675 blocks of 512.
        {"mult 1024 to 1350K, no entry", {256, 1024, 128}, " 1344  256 1024  128 9.9\n", 1350, 2147483647,
         {256, 512, 128}},
        {"mult 1024 to 1350K, no file", {256, 1024, 128}, nullptr, 1350, 2147483647, {256, 512, 128}},
        {"sizes that fit stay", {512, 256, 64}, nullptr, 4096, 2147483647, {512, 256, 64}},
        {"the entry for the length wins", {256, 1024, 128}, "    6   64   32 1024 0.1\n", 6, 2147483647,
         {64, 32, 1024}},
        // A hand-written entry that cannot run at its own length is fitted too.
        {"an entry that does not fit", {256, 128, 128}, "    6 1024 1024   32 0.1\n", 6, 2147483647,
         {1024, 512, 32}},
        {"norm1 1024 to 1K", {1024, 128, 128}, nullptr, 1, 2147483647, {512, 128, 128}},
        // 4096K with norm1 32 needs 65536 blocks: one more than the grid allows.
        {"a grid too large doubles the block", {32, 32, 128}, nullptr, 4096, 65535, {64, 32, 128}},
    };
    const device_properties saved = g_device_props;
    for (const auto& c : cases) {
        std::remove(device_file("_threads.txt").c_str());
        if (c.file) write_text_file(device_file("_threads.txt"), c.file);
        g_device_props.maxGridSize[0] = c.grid_limit;
        const int n = 1024 * c.length_k;
        const thread_settings used =
            block_sizes_for(n, {c.in_force.norm1, c.in_force.mult, c.in_force.norm2, 0}, g_device_props.name);
        EXPECT_TRUE((counts{used.norm1, used.mult, used.norm2} == c.expected))
            << c.name << ": " << used.norm1 << " " << used.mult << " " << used.norm2;
        set_in_force({used.norm1, used.mult, used.norm2});
        testing::internal::CaptureStderr();
        EXPECT_TRUE(engine_check_geometry(max_exponent_for_length(c.length_k), n)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    }
    g_device_props = saved;
}

// Where the CPU's own squaring runs (64K), the thread count per length comes from the
// threads file, or is measured and appended when the length's line names none.
TEST_F(thread_settings_test, the_cpu_thread_count_per_length)
{
    const int n = 65536;
    if (!host_threads_chosen(n)) GTEST_SKIP() << "the thread count is given, or there is one core";
    const int all = omp_get_max_threads();
    const char* old_line = "   64  512  256   64   2.5000\n";
    const struct {
        const char* name;
        const char* file;
        const char* given;   // OMP_NUM_THREADS; null when not given
        bool measures;
        int threads;         // 0: the count measured
    } cases[] = {
        {"a line with its count", "   64  512  256   64   2.5000    1\n", nullptr, false, 1},
        {"the later line's count", "   64  512  256   64   2.5000    1\n   64  512  256   64   2.4000    2\n",
         nullptr, false, 2},
        {"an earlier version's line", old_line, nullptr, true, 0},
        {"no file", nullptr, nullptr, true, 0},
        {"a count the user gave", old_line, "2", false, all},
    };
    for (const auto& c : cases) {
        std::remove(device_file("_threads.txt").c_str());
        if (c.file) write_text_file(device_file("_threads.txt"), c.file);
        omp_set_num_threads(all);
        set_in_force({256, 128, 128});
        std::unique_ptr<scoped_thread_count> given(c.given ? new scoped_thread_count(c.given) : nullptr);
        testing::internal::CaptureStdout();
        settle_thread_settings(n, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Running benchmark") != std::string::npos, c.measures) << c.name << "\n" << out;
        // The block sizes of an earlier line stay; none is timed.
        EXPECT_EQ(out.find("Norm1 threads"), std::string::npos) << c.name;
        if (c.file) {
            EXPECT_TRUE(in_force() == (counts{512, 256, 64})) << c.name;
        }
        int threads = c.threads;
        if (c.measures) {
            const std::string file = read_text_file(device_file("_threads.txt"));
            std::smatch m;
            ASSERT_TRUE(std::regex_search(file, m, std::regex("   64 ([ \\d]{4}) ([ \\d]{4}) ([ \\d]{4}) +\\d+\\.\\d{4} +(\\d+)\n$")))
                << c.name << "\n" << file;
            threads = std::stoi(m[4]);
            EXPECT_TRUE(threads >= 1 && threads <= all) << c.name << ": " << threads;
            if (c.file) {
                EXPECT_EQ(file.rfind(old_line, 0), 0u) << c.name << ": the earlier line stays";
            }
        }
        EXPECT_EQ(omp_get_max_threads(), threads) << c.name;
        if (!c.given) {
            EXPECT_NE(out.find("Using " + std::to_string(threads) + " CPU threads.\n"), std::string::npos) << c.name;
        }
    }
    omp_set_num_threads(all);
}

// A count the user gave, at a length no block size serves: no block size is timed (at
// 5760K that took 8 s), only the step at that count, and the line names no count, so
// that a later run without a given count measures its own.
TEST_F(thread_settings_test, a_given_count_times_no_block_size)
{
    const int n = 65536;
    if (!block_sizes_unused(n)) GTEST_SKIP() << "the shared kernels run this length";
    const scoped_thread_count given("2");
    set_in_force({256, 128, 128});
    testing::internal::CaptureStdout();
    settle_thread_settings(n, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Running benchmark"), std::string::npos) << out;
    EXPECT_EQ(out.find("Norm1 threads"), std::string::npos) << out;
    const std::string file = read_text_file(device_file("_threads.txt"));
    EXPECT_TRUE(std::regex_match(file, std::regex("   64  256  128  128 +\\d+\\.\\d{4}\n"))) << file;
    EXPECT_TRUE(in_force() == (counts{256, 128, 128}));
}

TEST_F(thread_settings_test, a_refused_line_is_reported)
{
    write_text_file(device_file("_threads.txt"), " 4096  512  256   64 2.5\n 4096 2048  256   64 2.4\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    settle_thread_settings(4194304, 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning"), std::string::npos);
    EXPECT_NE(err.find("2048"), std::string::npos);
}

TEST_F(thread_settings_test, a_missing_entry_runs_the_benchmark_whose_line_the_run_uses)
{
    const counts before = {256, 128, 128};
    // A file with an entry for another length only; then no file at all.
    for (const bool file_exists : {true, false}) {
        std::remove(device_file("_threads.txt").c_str());
        if (file_exists) write_text_file(device_file("_threads.txt"), " 4096  512  256   64 2.5\n");
        set_in_force(before);
        testing::internal::CaptureStdout();
        settle_thread_settings(4096, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string why = file_exists ? "No entry for fft = 4k found. Running benchmark.\n"
                                            : "No " + device_file("_threads.txt") + " file found. Running benchmark.\n";
        EXPECT_EQ(out.rfind(why, 0), 0u) << out;
        EXPECT_NE(out.find("CUDA bench, testing various thread sizes for fft 4K, doing 15 passes.\n"), std::string::npos);
        const std::string file = read_text_file(device_file("_threads.txt"));
        const std::string appended = file.substr(file_exists ? std::string(" 4096  512  256   64 2.5\n").size() : 0);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(appended, m, std::regex("    4 ([ \\d]{4}) ([ \\d]{4}) ([ \\d]{4}) +\\d+\\.\\d{4}\n")))
            << appended;
        const counts chosen = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
        // norm1 is timed up to 512, mult and norm2 up to 1024; the mult size must tile n/4 = 1024 points.
        for (int c : {chosen.norm1, chosen.mult, chosen.norm2}) EXPECT_TRUE(c >= 32 && c <= 1024 && (c & (c - 1)) == 0);
        EXPECT_LE(chosen.norm1, 512);
        EXPECT_EQ(4096 % (4 * chosen.mult), 0);
        // This run goes on with the entry it has just written.
        EXPECT_TRUE(in_force() == chosen);
        char using_line[128];
        std::snprintf(using_line, sizeof using_line, "Using threads: norm1 %d, mult %d, norm2 %d.\n", chosen.norm1,
                      chosen.mult, chosen.norm2);
        EXPECT_NE(out.find(using_line), std::string::npos);

        testing::internal::CaptureStdout();
        settle_thread_settings(4096, 0);
        const std::string again = testing::internal::GetCapturedStdout();
        EXPECT_EQ(again.find("Running benchmark"), std::string::npos);
        EXPECT_TRUE(in_force() == chosen);
    }
}

}  // namespace
