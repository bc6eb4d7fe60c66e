/*
 * Tests the length and thread benchmarks at two levels: the helpers that pick lengths and thread
 * sizes get tables of made-up timings with a known answer, while fft_benchmark runs for real and
 * has its output and files read back. Real timings differ between runs, so those tests check what
 * holds regardless of speed: which lengths are timed, how rows are laid out and ordered, and which
 * file is written. The table from the first real run is also loaded through read_fft_lengths, to
 * see how measured lengths replace the defaults.
 */
#include <gmp.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "bench/fft_benchmark.h"
#include "bench/thread_benchmark.h"
#include "engine/fft_lengths.h"
#include "tests/lengths/device_folder_test.h"

namespace {

// Lengths in K below 100 that are even, 7-smooth and no multiple of 210.
const std::vector<int> bench_lengths_to_100 = {2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 24, 28, 30, 32, 36,
                                               40, 42, 48, 50, 54, 56, 60, 64, 70, 72, 80, 84, 90, 96, 98};

TEST(is_bench_length, lengths_to_100_and_excluded_factors)
{
    std::vector<int> timed;
    // The range includes odd lengths, so comparing the complete list also catches a length that is
    // wrongly accepted.
    for (int k = 1; k < 100; ++k)
        if (is_bench_length(k)) timed.push_back(k);
    EXPECT_EQ(timed, bench_lengths_to_100);
    // 420 = 2^2*3*5*7 uses all four primes; 22 has the factor 11.
    for (int k : {420, 210 * 4, 22, 2 * 11 * 13, 0, -2}) EXPECT_FALSE(is_bench_length(k)) << k;
    // Repeated factors are allowed as long as one of the four primes is missing: 150 lacks 7 and
    // 294 lacks 5.
    for (int k : {100, 4096, 4608, 65536, 2 * 3 * 5 * 5, 2 * 3 * 7 * 7}) EXPECT_TRUE(is_bench_length(k)) << k;
}

TEST(max_exponent_for_length, largest_prime_not_above_the_bound)
{
    for (int k : {1, 2, 4, 14, 64, 1000, 4096, 65536}) {
        // The expected bound is computed here independently, so a changed constant in the function
        // shows up as a wrong prime near the limit.
        const double bound = std::floor(22366.92473079 * std::pow(k, 0.9784876919) / 1.01);
        const int m = max_exponent_for_length(k);
        mpz_t z, next;
        mpz_init_set_ui(z, static_cast<unsigned long>(m));
        mpz_init(next);
        EXPECT_NE(mpz_probab_prime_p(z, 30), 0) << k << ": " << m;
        EXPECT_EQ(m % 2, 1) << k;
        EXPECT_LE(m, bound) << k;
        // mpz_nextprime gives the first prime strictly above m. With m prime and within the bound,
        // this one lying past it proves that m is the largest that fits.
        mpz_nextprime(next, z);
        EXPECT_GT(mpz_get_d(next), bound) << k << ": a larger prime fits";
        mpz_clear(z);
        mpz_clear(next);
    }
    // For 1K the bound is floor(22366.92473079 / 1.01) = 22145.
    EXPECT_EQ(std::floor(22366.92473079 / 1.01), 22145.0);
}

TEST(keep_fast_lengths, a_length_stays_exactly_when_faster_than_every_longer_one)
{
    // In the first case the scan keeps 2560 at 1.2, then 2304 because 0.9 beats it, and drops 2048
    // because 1.0 does not beat 0.9. In the invalid case, 8K at 0.01 would otherwise knock out the
    // three shorter lengths.
    const struct {
        const char* name;
        int start_k, end_k, passes;
        std::map<int, float> times;   // sums over the passes
        std::vector<int> kept;
    } cases[] = {
        {"scan from the top", 2048, 2560, 1, {{2048, 1.0f}, {2304, 0.9f}, {2560, 1.2f}}, {2304, 2560}},
        {"sums of two passes", 2048, 2560, 2, {{2048, 2.0f}, {2304, 1.8f}, {2560, 2.4f}}, {2304, 2560}},
        {"equal is not faster", 10, 14, 1, {{10, 0.5f}, {12, 0.5f}, {14, 0.6f}}, {12, 14}},
        {"increasing times keep all", 2, 8, 1, {{2, 0.1f}, {4, 0.2f}, {6, 0.3f}, {8, 0.4f}}, {2, 4, 6, 8}},
        // 8K in 0.01 ms is 800 K/ms, over 2000 times the average of 18 K in 50.01 ms.
        {"five times the average is invalid", 2, 8, 1, {{2, 10.0f}, {4, 20.0f}, {6, 30.0f}, {8, 0.01f}}, {2, 4, 6}},
        // Only the first length timed: the average is not a number and no length is invalid.
        {"only the first length", 4, 8, 1, {{4, 0.3f}}, {4}},
        {"nothing timed", 4, 8, 1, {}, {}},
    };
    for (const auto& c : cases) {
        // The array covers both ends of the range and is indexed by distance from start_k, so 2304
        // in a range from 2048 sits at 256. Lengths missing from the map stay 0, which stands for
        // not timed.
        std::vector<float> times(c.end_k - c.start_k + 1);
        for (const auto& [k, t] : c.times) times[k - c.start_k] = t;
        // The function's printed output is captured only to keep it out of the test log; it is not
        // checked.
        testing::internal::CaptureStdout();
        keep_fast_lengths(times.data(), c.start_k, c.end_k, c.passes);
        testing::internal::GetCapturedStdout();
        std::vector<int> kept;
        for (int k = c.start_k; k <= c.end_k; ++k)
            if (times[k - c.start_k] > 0) {
                kept.push_back(k);
                // The comparison is exact because a kept sum must not be rescaled, for instance
                // divided by the passes. The at() call throws if a length that was never timed
                // comes out as kept.
                EXPECT_EQ(times[k - c.start_k], c.times.at(k)) << c.name << ": a kept time is left as it was";
            }
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

TEST(pick_thread_combination, the_fastest_timed_entry_is_chosen)
{
    // Entries of mult index 2 (128 threads), by (norm1 index, norm2 index).
    const struct {
        const char* name;
        std::map<std::pair<int, int>, float> sums;
        int norm1_index, norm2_index;
        float sum;
    } cases[] = {
        // 0.2 lies far below 0.75 of the mean of 3.0, 3.0, 0.2 and 4.0 (2.55): it is a real
        // timing all the same, and the fastest.
        {"fastest below 0.75 of the mean", {{{1, 0}, 3.0f}, {{1, 4}, 3.0f}, {{3, 5}, 0.2f}, {{3, 1}, 4.0f}}, 3, 5, 0.2f},
        {"ties keep the earlier entry", {{{1, 0}, 3.0f}, {{1, 4}, 3.0f}, {{3, 1}, 4.0f}}, 1, 0, 3.0f},
        // Entries never timed (a stop, a size that does not tile the length) stay 0.
        {"untimed entries are no timings", {{{0, 0}, 0.0f}, {{2, 3}, 5.0f}}, 2, 3, 5.0f},
        {"nothing timed", {}, 0, 0, FLT_MAX},
    };
    for (const auto& c : cases) {
        float sums[bench_combination_count] = {};
        // The flat index is 36 * norm1 + 6 * mult + norm2, with mult fixed at 2. Entry (1, 0)
        // lands at 48 and (1, 4) at 52, which is why (1, 0) is the earlier one in the tie; (3, 5)
        // lands at 125.
        for (const auto& [at, sum] : c.sums) sums[36 * at.first + 6 * 2 + at.second] = sum;
        const thread_choice best = pick_thread_combination(sums);
        EXPECT_EQ(best.norm1_index, c.norm1_index) << c.name;
        EXPECT_EQ(best.norm2_index, c.norm2_index) << c.name;
        EXPECT_EQ(best.sum, c.sum) << c.name;
    }
}

using fft_benchmark_test = device_folder_test;

// The lengths named by the "fft size = %dK, ave time" lines of the output.
std::vector<int> timed_lengths(const std::string& out)
{
    std::vector<int> lengths;
    // The pattern spells out the whole line, so a line with a wrong number of decimals is not
    // matched and its length goes missing from the result.
    const std::regex line("fft size = (\\d+)K, ave time = \\d+\\.\\d{4} msec, max-ave = -?\\d+\\.\\d{5}\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        lengths.push_back(std::stoi((*it)[1]));
    return lengths;
}

std::string expected_header()
{
    char text[1024];
    // The properties hold the clocks in kHz; the integer division to MHz drops any remainder.
    std::snprintf(text, sizeof text,
                  "Device              %s\nCompatibility       %d.%d\nclockRate (MHz)     %d\nmemClockRate (MHz)  %d\n"
                  "\n  fft    max exp  ms/iter\n",
                  g_device_props.name, g_device_props.major, g_device_props.minor, g_device_props.clockRate / 1000,
                  g_device_props.memoryClockRate / 1000);
    return text;
}

TEST_F(fft_benchmark_test, times_the_reasonable_lengths_and_writes_a_table_that_later_runs_merge)
{
    testing::internal::CaptureStdout();
    fft_benchmark(1, 64, 1, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(out.rfind("CUDA bench, testing reasonable fft sizes 1K to 64K, doing 1 passes.\n", 0), 0u);
    // The first 23 entries of the list are those up to 64, the end of the range timed here.
    EXPECT_EQ(timed_lengths(out), std::vector<int>(bench_lengths_to_100.begin(), bench_lengths_to_100.begin() + 23));
    EXPECT_NE(out.find("Optimal fft lengths saved in " + device_file("_fft.txt") + ".\n"), std::string::npos);

    const std::string file = read_text_file(device_file("_fft.txt"));
    const std::string header = expected_header();
    ASSERT_EQ(file.substr(0, header.size()), header);
    std::istringstream rows(file.substr(header.size()));
    std::string row;
    std::vector<int> kept;
    float previous_time = 0;
    while (std::getline(rows, row)) {
        std::smatch m;
        // The columns are 5 and 10 characters wide, then a time with four decimals padded to at
        // least 8. Leading blanks in the first two do no harm, since stoi skips them.
        ASSERT_TRUE(std::regex_match(row, m, std::regex("([ \\d]{5}) ([ \\d]{10}) ([ \\d]{3}\\d*\\.\\d{4})"))) << row;
        const int k = std::stoi(m[1]);
        EXPECT_TRUE(is_bench_length(k)) << row;
        EXPECT_EQ(std::stoi(m[2]), max_exponent_for_length(k)) << row;
        // Kept lengths rise in K and in time: each is faster than every longer one.
        EXPECT_TRUE(kept.empty() || k > kept.back()) << row;
        EXPECT_GE(std::stof(m[3]), previous_time) << row;   // equal only by rounding to 4 places
        previous_time = std::stof(m[3]);
        kept.push_back(k);
    }
    // The code below calls front() and back(), which are undefined on an empty vector.
    ASSERT_FALSE(kept.empty());

    testing::internal::CaptureStdout();
    // The reader fills the global table and returns its length, so the count has to be stored
    // before the table is examined.
    g_fft_count = read_fft_lengths();
    testing::internal::GetCapturedStdout();
    // The defaults below the first kept length, the kept ones, the defaults above the last.
    const std::vector<int> defaults_to_100 = {2, 4, 6, 8, 10, 12, 14, 16, 18, 32, 36, 48, 50, 54, 64, 70, 72, 80, 96, 100};
    std::vector<int> expected;
    // If the kept lengths ran from 4 to 64, the default 2 would come before them and 70, 72, 80,
    // 96 and 100 after. Defaults inside the measured span that were not kept must not come back.
    for (int k : defaults_to_100)
        if (k < kept.front()) expected.push_back(k);
    expected.insert(expected.end(), kept.begin(), kept.end());
    for (int k : defaults_to_100)
        if (k > kept.back()) expected.push_back(k);
    const std::vector<int> table(g_fft_lengths, g_fft_lengths + g_fft_count);
    // The table goes on past 100K, so it must be longer than the expected part; this also keeps
    // the iterator range below within the array.
    ASSERT_GT(table.size(), expected.size());
    EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + expected.size()), expected);
}

TEST_F(fft_benchmark_test, a_reversed_range_times_nothing_and_writes_only_the_header)
{
    testing::internal::CaptureStdout();
    fft_benchmark(64, 1, 1, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(timed_lengths(out).empty());
    // Equality with the header alone shows both that the file is still written and that no row
    // follows.
    EXPECT_EQ(read_text_file(device_file("_fft.txt")), expected_header());
}

TEST_F(fft_benchmark_test, one_length_runs_the_thread_benchmark_instead)
{
    testing::internal::CaptureStdout();
    // Equal ends of the range select the thread benchmark, which reports block sizes and writes a
    // different file.
    fft_benchmark(2, 2, 1, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("CUDA bench, testing various thread sizes for fft 2K, doing 1 passes.\n", 0), 0u);
    const auto count = [&](const char* text) {
        const std::regex pattern(text);
        return std::distance(std::sregex_iterator(out.begin(), out.end(), pattern), std::sregex_iterator());
    };
    // Only the block sizes that change this backend's speed are timed. 2K has 512
    // pointwise threads: a block of 1024 would leave half the work undone.
    const thread_search& search = g_thread_search;
    int square_sizes = 0;
    // A range of a single size leaves nothing to compare, so no square timings are expected then.
    // Otherwise both ends count, less the sizes above 512.
    if (search.mult.first != search.mult.last)
        for (int i = search.mult.first; i <= search.mult.last; ++i) square_sizes += bench_thread_counts[i] <= 512;
    EXPECT_EQ(count("fft size = 2K, square time"), square_sizes);
    // The dot does not match a newline, so a match stays within one line. Reaching the same total
    // as above means that no timed line names another size.
    EXPECT_EQ(count("square time = .*, threads (32|64|128|256|512)\n"), square_sizes);
    // Both ends of the norm2 range are included: indices 0 to 5 would give 5 * 6 = 30 lines.
    EXPECT_EQ(count("Norm1 threads"), 5 * (search.norm2.last - search.norm2.first + 1));
    EXPECT_NE(out.find("\nBest time for fft = 2K, time: "), std::string::npos);
    EXPECT_FALSE(std::ifstream(device_file("_fft.txt")).good());
    // regex_match must cover the complete text, so the file holds exactly one row: the length,
    // three block sizes and a time.
    EXPECT_TRUE(std::regex_match(read_text_file(device_file("_threads.txt")),
                                 std::regex("    2 [ \\d]{4} [ \\d]{4} [ \\d]{4} +\\d+\\.\\d{4}\n")));
}

}  // namespace
