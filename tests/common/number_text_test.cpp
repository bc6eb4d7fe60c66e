/*
 * Runs tables of short texts through readers for whole numbers, positive decimals and lengths with
 * a K or M unit, comparing the status and, for accepted texts, the value. Two refusals are kept
 * apart: text of the wrong form, and a well-formed number outside the range the caller gives. Form
 * is judged first, so junk after a huge number counts as junk. The last test calls no reader: it
 * hands a chosen status to the message functions and compares the line they build.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/number_text.h"

namespace {

// Every reader of numbers in user text goes through these; the edges are the ends of the
// signed 32-bit range, the wrapping inputs users met (2^32 + 1000 ran as 1000) and the
// texts that were read as a shorter number ("3 00" as 3, "1e6" and "1M" as 1).
TEST(number_text, whole_number_is_the_whole_text)
{
    // Rows for refused texts leave out the value, which is then 0 and is not used.
    // 18446744073709551617 is 2^64 + 1 and would come out as 1 from a wrapping 64-bit sum, while
    // the long run of zeros before 12 shows that size is judged by value and not by digit count.
    // The smallest int is written as a subtraction because 2147483648 alone does not fit an int.
    const struct {
        const char* text;
        whole_range range;
        number_text_status status;
        int value;
    } cases[] = {
        {"81119", any_int, number_read, 81119},
        {"  -64 \t", any_int, number_read, -64},
        {"+7", any_int, number_read, 7},
        {"2147483647", any_int, number_read, 2147483647},
        {"-2147483648", any_int, number_read, -2147483647 - 1},
        {"0000000000000000000012", any_int, number_read, 12},
        {"300\r\n", any_int, number_read, 300},
        {"-0", {0, 5}, number_read, 0},
        {"2147483648", any_int, number_out_of_range},
        {"-2147483649", any_int, number_out_of_range},
        {"4294968296", any_int, number_out_of_range},
        {"99999999999", any_int, number_out_of_range},
        {"18446744073709551617", any_int, number_out_of_range},
        {"1000000001", {0, 1000000000}, number_out_of_range},
        {"1000000000", {0, 1000000000}, number_read, 1000000000},
        {" -30", {0, 100}, number_out_of_range},
        {"0", {1, 100}, number_out_of_range},
        {"", any_int, number_not_a_number},
        {"   ", any_int, number_not_a_number},
        {"abc", any_int, number_not_a_number},
        {"-", any_int, number_not_a_number},
        {" + 5", any_int, number_not_a_number},
        {"+-5", any_int, number_not_a_number},
        {"3 00", any_int, number_not_a_number},
        {"50=00", any_int, number_not_a_number},
        {"1e6", any_int, number_not_a_number},
        {"1M", any_int, number_not_a_number},
        {"300#", any_int, number_not_a_number},
        {"0x10", any_int, number_not_a_number},
        {"70.9", any_int, number_not_a_number},
        {"81118xyz", any_int, number_not_a_number},
        // Too large and followed by junk: the junk decides, whatever the size.
        {"99999999999x", any_int, number_not_a_number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int value = -1;
        EXPECT_EQ(read_whole_number(c.text, c.range, &value), c.status);
        // A refused text must leave the caller's variable as it was. No accepted row has the value
        // -1, so the starting value cannot pass for a result.
        EXPECT_EQ(value, c.status == number_read ? c.value : -1);
    }
}

// A field of a work line is a piece of a longer text: nothing past its end is read.
TEST(number_text, whole_number_stops_at_the_given_end)
{
    const char line[] = "300,5000";
    int value = 0;
    EXPECT_EQ(read_whole_number(line, line + 3, any_int, &value), number_read);
    EXPECT_EQ(value, 300);
    // One character more takes in the comma, and "300," is refused as a whole instead of being
    // read as 300.
    EXPECT_EQ(read_whole_number(line, line + 4, any_int, &value), number_not_a_number);
    // A NUL inside the field is a character like any other, not an end.
    const char with_nul[] = {'3', '0', '\0', '0'};
    // This array has no terminator, so the end pointer is the only bound. A reader that stopped at
    // the NUL would return 30.
    EXPECT_EQ(read_whole_number(with_nul, with_nul + 4, any_int, &value), number_not_a_number);
}

// A digit is needed before the point but not after it: "2." is read and ".5" is not. Zero is
// refused as out of range, and the exponent, hex, inf and nan forms that strtod takes are refused
// as not numbers.
TEST(number_text, decimal_takes_an_optional_fraction_and_nothing_else)
{
    const struct {
        const char* text;
        number_text_status status;
        double value;
    } cases[] = {
        {"0.5", number_read, 0.5},
        {"1.3 ", number_read, 1.3},
        {"2", number_read, 2},
        {"2.", number_read, 2},
        {"1.30000000000000000000000000001", number_read, 1.3},
        {"0.0", number_out_of_range},
        {"0", number_out_of_range},
        {"2147483648.5", number_out_of_range},
        {"11", number_out_of_range},   // above the high of 10 used here
        {"-0.25", number_out_of_range},
        {"+0.25", number_read, 0.25},
        {"1.5e300", number_not_a_number},
        {"0x10", number_not_a_number},
        {".5", number_not_a_number},
        {"inf", number_not_a_number},
        {"nan", number_not_a_number},
        {"1.2.3", number_not_a_number},
        {"", number_not_a_number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double value = -1;
        EXPECT_EQ(read_positive_decimal(c.text, c.text + std::strlen(c.text), 10, &value), c.status);
        // The comparison is exact, so the reader must give the same double as the compiler does
        // for the literal; the extra digits of the long 1.3 row vanish in rounding.
        EXPECT_EQ(value, c.status == number_read ? c.value : -1);
    }
}

// K multiplies by 1024 and M by 1024 * 1024, so 4096K and 4M both give 4194304. Unlike the whole
// number reader, this one takes no sign.
TEST(number_text, length_is_digits_with_an_optional_unit)
{
    // The range applies to the multiplied length: 2K is 2048 and falls below 4096. 2047M still
    // fits an int, while 2048M is 2^31 and does not. 4294967300 is 2^32 + 4, which would pass for
    // 4K if the count wrapped at 32 bits.
    const struct {
        const char* text;
        whole_range range;
        number_text_status status;
        int value;
        bool unit;
    } cases[] = {
        {"4096K", any_int, number_read, 4194304, true},
        {"4M", any_int, number_read, 4194304, true},
        {"4m ", any_int, number_read, 4194304, true},
        {" 4194304", any_int, number_read, 4194304, false},
        {"2047M", any_int, number_read, 2146435072, true},
        {"2048M", any_int, number_out_of_range},
        {"4294967300K", any_int, number_out_of_range},
        {"2K", {4096, INT_MAX}, number_out_of_range},
        {"4K", {4096, INT_MAX}, number_read, 4096, true},
        {"4096 K", any_int, number_not_a_number},
        {"+4K", any_int, number_not_a_number},
        {"-4096K", any_int, number_not_a_number},
        {"K", any_int, number_not_a_number},
        {"4KK", any_int, number_not_a_number},
        {"4Kx", any_int, number_not_a_number},
        {"1e6", any_int, number_not_a_number},
        {"", any_int, number_not_a_number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int value = -1;
        bool unit = false;
        EXPECT_EQ(read_length_text(c.text, c.text + std::strlen(c.text), c.range, &value, &unit), c.status);
        // The outputs are compared only for accepted texts; the flag tells a bare 4194304 from the
        // same length written with a unit.
        if (c.status == number_read) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(unit, c.unit);
        }
    }
}

// The line a user sees names the field and shows the text as written, on one line.
TEST(number_text, problems_name_the_field_and_the_text)
{
    // The pointers stay valid after the lambda returns because they point into string literals.
    const auto of = [](const char* text) { return std::make_pair(text, text + std::strlen(text)); };
    auto t = of(" 50=00 ");
    // Blanks around the text are dropped, and text that is no number is quoted, while an out of
    // range number is shown bare.
    EXPECT_EQ(number_problem("B2", t.first, t.second, number_not_a_number, any_int), "B2 \"50=00\" is not a whole number");
    t = of("3000000000");
    EXPECT_EQ(number_problem("-b1", t.first, t.second, number_out_of_range, {0, 1000000000}),
              "-b1 3000000000 is out of range (0 to 1000000000)");
    // A carriage return, quote or backslash would break the line or its quoting, so each becomes
    // \x and two hex digits.
    t = of("a\r\"b\\");
    EXPECT_EQ(number_problem("x", t.first, t.second, number_not_a_number, any_int),
              "x \"a\\x0D\\x22b\\x5C\" is not a whole number");
    // Long text is cut to its first 40 characters, followed by three dots.
    const std::string long_text(100, '7');
    EXPECT_EQ(number_problem("n", long_text.data(), long_text.data() + long_text.size(), number_out_of_range, {0, 9}),
              "n " + std::string(40, '7') + "... is out of range (0 to 9)");
    // The low end reads "above 0" because zero itself is refused.
    t = of("0.0");
    EXPECT_EQ(decimal_problem("tests_saved", t.first, t.second, number_out_of_range, 2147483647),
              "tests_saved 0.0 is out of range (above 0 to 2147483647)");
    // The limits are shown in K, rounded down: INT_MAX / 1024 gives 2097151.
    t = of("2K");
    EXPECT_EQ(length_problem("FFT length", t.first, t.second, number_out_of_range, {4096, INT_MAX}),
              "FFT length 2K is out of range (4K to 2097151K)");
    t = of("4096 K");
    EXPECT_EQ(length_problem("-f", t.first, t.second, number_not_a_number, {0, INT_MAX}),
              "-f \"4096 K\" is not an FFT length");
}

} // namespace
