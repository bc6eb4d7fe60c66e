/*
 * Runs the integer and the decimal reader over tables of texts and checks three results of each
 * call: the status, the value and where reading stopped. Both readers take the longest number at
 * the start of the text and leave it to the caller to judge what follows.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/number_text.h"

namespace {

// Every reader of numbers in user text goes through these two; the edges are the ends of
// the signed 32-bit range and the wrapping inputs users met (2^32 + 1000 ran as 1000).
TEST(number_text, int32_reads_up_to_the_first_non_digit_and_refuses_what_does_not_fit)
{
    // The offset counts leading blanks and the sign: "  -64 bits" stops at 2 + 1 + 2 = 5. A number
    // that does not fit is still passed over to its last digit, but a text without digits leaves
    // the end at 0, even after a blank and a sign.
    const struct {
        const char* text;
        number_text_status status;
        int value;
        size_t end;   // offset of the first character after the digits
    } cases[] = {
        {"81119", number_read, 81119, 5},
        {"  -64 bits", number_read, -64, 5},
        {"+7,", number_read, 7, 2},
        {"2147483647", number_read, 2147483647, 10},
        {"-2147483648", number_read, -2147483647 - 1, 11},
        {"0000000000000000000012", number_read, 12, 22},
        {"2147483648", number_out_of_range, 0, 10},
        {"-2147483649", number_out_of_range, 0, 11},
        {"4294968296", number_out_of_range, 0, 10},
        {"99999999999", number_out_of_range, 0, 11},
        {"18446744073709551617", number_out_of_range, 0, 20},
        {"", number_missing, 0, 0},
        {"abc", number_missing, 0, 0},
        {"-", number_missing, 0, 0},
        {" + 5", number_missing, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to -1 because failures must store 0.
        int value = -1;
        const char* end = nullptr;
        EXPECT_EQ(read_int32(c.text, &value, &end), c.status);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
    }
}

TEST(number_text, decimal_takes_an_optional_fraction_and_nothing_else)
{
    // A digit has to come before the point, though none is needed after it, so "2." is read whole
    // and ".5" is missing. An integer part out of range stops the reading before the point, at 10
    // for "2147483648.5".
    const struct {
        const char* text;
        number_text_status status;
        double value;
        size_t end;
    } cases[] = {
        {"0.5", number_read, 0.5, 3},
        {"1.3,", number_read, 1.3, 3},
        {"2", number_read, 2, 1},
        {"2.", number_read, 2, 2},
        {" -0.25", number_read, -0.25, 6},
        {"1.30000000000000000000000000001", number_read, 1.3, 31},
        // Exponents, infinities and hexadecimal are not decimals here.
        {"1.5e300", number_read, 1.5, 3},
        {"0x10", number_read, 0, 1},
        {".5", number_missing, 0, 0},
        {"inf", number_missing, 0, 0},
        {"2147483648.5", number_out_of_range, 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double value = -1;
        const char* end = nullptr;
        EXPECT_EQ(read_decimal(c.text, &value, &end), c.status);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
    }
}

} // namespace
