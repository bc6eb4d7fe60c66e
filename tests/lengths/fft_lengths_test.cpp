#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fft_lengths.h"
#include "tests/lengths/device_folder_test.h"

namespace {

constexpr fft_length_request automatic = {length_automatic, 0};

// The built-in lengths in K as published for users, independent of the code's table.
const std::vector<int> published_defaults = {
    2,     4,     6,     8,     10,    12,    14,    16,    18,    32,    36,    48,    50,    54,    64,
    70,    72,    80,    96,    100,   112,   128,   144,   160,   162,   192,   196,   200,   216,   224,
    256,   288,   320,   324,   336,   360,   384,   392,   400,   432,   448,   512,   540,   560,   576,
    640,   648,   672,   720,   800,   864,   1024,  1080,  1120,  1134,  1152,  1280,  1296,  1344,  1350,
    1400,  1440,  1458,  1512,  1568,  1600,  1728,  1792,  2048,  2304,  2560,  2592,  2700,  2744,  2880,
    2916,  3136,  3200,  3402,  3456,  4096,  4608,  4800,  5120,  5184,  5600,  5760,  5832,  6048,  6144,
    6272,  6400,  6912,  7168,  7200,  8192,  8640,  8748,  9216,  9408,  9600,  10240, 10368, 10584, 11200,
    11520, 11664, 12096, 12288, 12544, 12800, 13824, 14336, 14400, 15552, 16384, 17496, 18432, 20480, 20736,
    21168, 21952, 23040, 23328, 24192, 24576, 25088, 25600, 26244, 27648, 28672, 28800, 32768, 34992, 36288,
    36864, 38880, 40960, 41472, 43200, 43904, 44800, 46656, 48384, 49152, 51200, 52488, 55296, 57344, 57600,
    58320, 61440, 65536,
};

const char fft_file_header[] =
    "Device              Some Device\n"
    "Compatibility       8.6\n"
    "clockRate (MHz)     1700\n"
    "memClockRate (MHz)  9501\n"
    "\n  fft    max exp  ms/iter\n";

std::vector<int> load_table()
{
    testing::internal::CaptureStdout();
    g_fft_count = read_fft_lengths();
    testing::internal::GetCapturedStdout();
    return std::vector<int>(g_fft_lengths, g_fft_lengths + g_fft_count);
}

int index_of(int length_k)
{
    for (int i = 0; i < g_fft_count; ++i)
        if (g_fft_lengths[i] == length_k) return i;
    return -1;
}

using fft_lengths_test = device_folder_test;

TEST_F(fft_lengths_test, without_a_file_the_table_is_the_defaults_after_the_hint)
{
    testing::internal::CaptureStdout();
    g_fft_count = read_fft_lengths();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::vector<int>(g_fft_lengths, g_fft_lengths + g_fft_count), published_defaults);
    EXPECT_EQ(out, "No " + device_file("_fft.txt") +
                       " file found. Using default fft lengths.\nFor optimal fft selection, please run\n"
                       "./Torvel -cufftbench 1 8192 r\nfor some small r, 0 < r < 6 e.g.\n");
}

TEST_F(fft_lengths_test, file_lengths_replace_the_defaults_between_its_first_and_last)
{
    write_text_file(device_file("_fft.txt"), std::string(fft_file_header) +
                                                 " 3000     50000000   1.0000\n"
                                                 " 3072     51000000   1.1000\n"
                                                 " 3200     53000000   1.2000\n");
    std::vector<int> expected;
    for (int k : published_defaults)
        if (k < 3000) expected.push_back(k);
    expected.insert(expected.end(), {3000, 3072, 3200});
    for (int k : published_defaults)
        if (k > 3200) expected.push_back(k);
    EXPECT_EQ(load_table(), expected);
    EXPECT_EQ(index_of(3136), -1);
    EXPECT_EQ(g_fft_lengths[index_of(3000) - 1], 2916);
    EXPECT_EQ(g_fft_lengths[index_of(3200) + 1], 3402);
}

TEST_F(fft_lengths_test, files_without_usable_lengths_give_the_defaults)
{
    for (const std::string& body : {std::string(fft_file_header), std::string(""), std::string("   -5 1 1\nabc\n")}) {
        write_text_file(device_file("_fft.txt"), body);
        EXPECT_EQ(load_table(), published_defaults) << body;
    }
}

TEST_F(fft_lengths_test, a_file_beyond_the_capacity_fills_the_table_and_warns)
{
    std::string body = fft_file_header;
    for (int k = 1; k <= 300; ++k) body += std::to_string(100000 + k) + " 1 1\n";
    write_text_file(device_file("_fft.txt"), body);
    testing::internal::CaptureStderr();
    const std::vector<int> table = load_table();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning"), std::string::npos);
    ASSERT_EQ(table.size(), size_t(fft_table_capacity));
    // All 153 defaults lie below the first file length; the file supplies the rest in order.
    EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + 153), published_defaults);
    EXPECT_EQ(table[153], 100001);
    EXPECT_EQ(table.back(), 100000 + fft_table_capacity - 153);
}

TEST_F(fft_lengths_test, estimate_picks_the_first_table_length_not_below_it)
{
    load_table();
    const struct {
        int p;
        int length_k;
    } cases[] = {{81119, 4}, {968819, 48}, {4444091, 256}, {7990427, 432}};
    for (const auto& c : cases) EXPECT_EQ(choose_fft_length(c.p, 0, automatic), c.length_k * 1024) << c.p;
    // Beyond the longest table length there is no candidate, and no length 0 may pass.
    testing::internal::CaptureStderr();
    EXPECT_EQ(choose_fft_length(2147483647, 0, automatic), 0);
    EXPECT_FALSE(fft_length_fits_exponent(2147483647, 0));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

TEST_F(fft_lengths_test, settings_and_stored_lengths)
{
    load_table();
    // What a setting asks: nothing, a place in the table below its size, else a length.
    const struct {
        int setting;
        fft_length_request request;
    } settings[] = {{0, automatic},
                    {1, {length_table_place, 1}},
                    {104, {length_table_place, 104}},
                    {g_fft_count - 1, {length_table_place, g_fft_count - 1}},
                    {g_fft_count, {length_in_doubles, g_fft_count}},
                    {5000000, {length_in_doubles, 5000000}}};
    for (const auto& c : settings) {
        const fft_length_request r = fft_length_request_of(c.setting);
        EXPECT_EQ(r.kind, c.request.kind) << c.setting;
        EXPECT_EQ(r.value, c.request.value) << c.setting;
    }
    // An explicit length is used as given, whatever the stored length.
    EXPECT_EQ(choose_fft_length(81119, 8192, fft_length_request_of(5000000)), 5000000);
    // A place in the table is that place's length, whatever the stored length.
    EXPECT_EQ(choose_fft_length(81119, 8192, fft_length_request_of(104)), 11200 * 1024);
    // Without a setting a stored length is used as stored.
    EXPECT_EQ(choose_fft_length(81119, 5000000, automatic), 5000000);
}

// The step a run takes after round-off: the next table entry, also from a length between
// two entries or below the first; none from the last.
TEST_F(fft_lengths_test, next_longer_length)
{
    load_table();
    EXPECT_EQ(next_longer_fft_length(1024), g_fft_lengths[0] * 1024);
    for (int i = 0; i + 1 < g_fft_count; ++i) {
        EXPECT_EQ(next_longer_fft_length(g_fft_lengths[i] * 1024), g_fft_lengths[i + 1] * 1024) << i;
        EXPECT_EQ(next_longer_fft_length(g_fft_lengths[i] * 1024 + 1), g_fft_lengths[i + 1] * 1024) << i;
    }
    EXPECT_EQ(next_longer_fft_length(g_fft_lengths[g_fft_count - 1] * 1024), 0);
}

// With no option every exponent from 8000 (the smallest the assignment checks take)
// up to the longest length gets a length the size rule admits: the shortest length
// takes every narrower digit, and each longer one already the smallest exponent
// its automatic range starts with (the rule holds for every larger one).
TEST_F(fft_lengths_test, every_automatic_choice_passes_the_size_rule)
{
    load_table();
    testing::internal::CaptureStderr();
    for (const int p : {8009, 8011, 10007, 12491}) {
        const int n = choose_fft_length(p, 0, automatic);
        EXPECT_EQ(n, 2048) << p;
        EXPECT_TRUE(fft_length_fits_exponent(p, n)) << p;
    }
    for (int i = 1; i < g_fft_count; ++i) {
        const int n = g_fft_lengths[i] * 1024;
        // The smallest p the choice gives n or more (or no length at all, beyond the table).
        int low = 8000, high = 2000000000;
        while (high - low > 1) {
            const int mid = low + (high - low) / 2;
            const int chosen = choose_fft_length(mid, 0, automatic);
            (chosen == 0 || chosen >= n ? high : low) = mid;
        }
        EXPECT_EQ(choose_fft_length(high, 0, automatic), n) << "p=" << high;
        EXPECT_TRUE(fft_length_fits_exponent(high, n)) << "p=" << high << " n=" << n;
    }
    // An explicit length keeps the rule; only the shortest one is exempt.
    EXPECT_FALSE(fft_length_fits_exponent(12491, 4096));
    EXPECT_TRUE(fft_length_fits_exponent(8009, 2048));
    testing::internal::GetCapturedStderr();
}

TEST(parse_fft_length, accepted_texts)
{
    const struct {
        const char* text;
        int length;
    } cases[] = {{"4096K", 4194304}, {"4096k", 4194304}, {"4M", 4194304}, {"4m", 4194304},
                 {"4194304", 4194304}, {"", 0}, {"100", 100}, {"2047M", 2047 * 1048576}};
    for (const auto& c : cases) EXPECT_EQ(parse_fft_length(c.text), c.length) << c.text;
}

TEST(parse_fft_length_death, unreadable_texts_end_with_status_2)
{
    // A blank before the suffix, signs (strtoul would negate), no digits, lengths that do
    // not fit 32 bits (the product would wrap), and anything after the unit.
    for (const char* text : {"4096 K", "-4096K", "+4096K", "K", "x", "2048M", "4294967296", "99999999999999999999K",
                             "4096Kx", "4K4", "1e6", " "})
        EXPECT_EXIT(parse_fft_length(text), testing::ExitedWithCode(2), "can't parse fft length \"") << text;
}

TEST(fft_length_fits_exponent, lengths_too_large_for_the_exponent_are_refused)
{
    // 0.8 * 4096 * ln 4096 = 27255.67
    const struct {
        int p;
        int n;
        bool fits;
    } cases[] = {{27255, 4096, false}, {27256, 4096, true}, {81119, 4096, true}, {81119, 65536, false}, {81119, -4096, false}};
    testing::internal::CaptureStderr();
    for (const auto& c : cases) EXPECT_EQ(fft_length_fits_exponent(c.p, c.n), c.fits) << c.p << " " << c.n;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The fft length 4K is too large for the exponent 27255. Restart with smaller fft.\n"), std::string::npos);
}

// Before anything is timed or allocated at a length: within the table, the size rule, and
// the engine's buffers in the memory there is (26 bytes a double at least).
TEST_F(fft_lengths_test, usable_lengths_fit_the_table_the_exponent_and_the_memory)
{
    load_table();
    const size_t plenty = size_t(1) << 40;
    const struct {
        int p, n;
        size_t free_bytes;
        bool usable;
        const char* message;
    } cases[] = {
        {81119, 4096, plenty, true, ""},
        {2147483647, 65536 * 1024, plenty, true, ""},
        {2147483647, 65537 * 1024, plenty, false, "The fft length 65537K is beyond the largest length of the table, 65536K.\n"},
        {81119, 2047 * 1048576, plenty, false, "The fft length 2096128K is beyond the largest length of the table, 65536K.\n"},
        {81119, 65536, plenty, false, "The fft length 64K is too large for the exponent 81119. Restart with smaller fft.\n"},
        {81119, 0, plenty, false, "No fft length is large enough for the exponent 81119.\n"},
        // The engine's own buffers alone take 26n bytes; the CPU squaring's come on top.
        {81119, 4096, 26 * 4096, false, "The fft length 4K needs at least "},
        {100000007, 5760 * 1024, size_t(140) << 20, false, "The fft length 5760K needs at least "},
        {100000007, 5760 * 1024, size_t(1) << 30, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + " at " + std::to_string(c.n));
        testing::internal::CaptureStderr();
        EXPECT_EQ(fft_length_usable(c.p, c.n, c.free_bytes), c.usable);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message.substr(0, std::strlen(c.message)), c.message);
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), c.usable ? 0 : 1) << message;
    }
}

}  // namespace
