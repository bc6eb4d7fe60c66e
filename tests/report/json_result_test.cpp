/*
 * Builds result lines from a json_result and compares them with the expected text, or parses them
 * back and checks single keys. The tests start from the filled record of stage2_factor and change
 * just the fields they are about. parse_one takes the record to a line and the line to an object,
 * which hides the spacing, so the first test compares the raw text instead. Warnings about dropped
 * texts go to stderr and are captured there.
 */
#include <gtest/gtest.h>

#include <string>

#include "report/json_result.h"
#include "tests/support/json_lines.h"

namespace {

json_result stage2_factor()
{
    json_result r = {};
    r.factor_found = true;
    r.exponent = 7990427;
    r.fft_length = 425984;
    r.b1 = 10000;
    r.b2 = 124000;
    r.brent_suyama = 6;
    // Factors are decimal strings: this one is above 2^63 - 1 and would not fit a signed 64-bit
    // integer.
    r.factors = {"10509037975912491881"};
    r.version = "0.22.notstable";
    r.time = 1798519752;   // 2026-12-29 04:49:12 UTC
    return r;
}

json_object parse_one(const json_result& r)
{
    const std::string line = json_result_line(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    std::vector<json_object> objects = parse_json_lines(line);
    // When nothing parses, an empty object lets the caller's key checks fail instead of indexing
    // an empty vector.
    return objects.empty() ? json_object() : objects[0];
}

TEST(json_result, every_key_in_order_with_the_spacing_of_the_field)
{
    json_result r = stage2_factor();
    r.aid = "0123456789ABCDEF0123456789ABCDEF";
    r.user = "alice";
    r.computer = "gpu-box";
    EXPECT_EQ(json_result_line(r),
              "{\"status\":\"F\", \"exponent\":7990427, \"worktype\":\"P-1\", \"fft-length\":425984, \"B1\":10000, "
              "\"B2\":124000, \"brent-suyama\":6, \"factors\":[\"10509037975912491881\"], "
              "\"program\":{\"name\":\"Torvel\", \"version\":\"0.22.notstable\"}, "
              "\"timestamp\":\"2026-12-29 04:49:12 UTC\", \"aid\":\"0123456789ABCDEF0123456789ABCDEF\", "
              "\"user\":\"alice\", \"computer\":\"gpu-box\"}\n");
}

// Texts from the work file and the ini file reach the parser unchanged; what is not
// UTF-8 is left out with a warning, never written raw.
TEST(json_result, texts_are_escaped_or_left_out)
{
    const struct {
        const char* aid;
        bool kept;
    } cases[] = {
        {"A\"B\\C", true},
        {"\\\\\"\"", true},
        {"tab\there\r\x01\x1f\x7f", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"caf\xc3", false},          // cut short
        {"\xc0\xaf", false},         // overlong "/"
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aid);
        json_result r = stage2_factor();
        r.aid = c.aid;
        r.user = c.aid;
        // The capture has to start before parse_one, because the warnings are written while the
        // line is being made.
        testing::internal::CaptureStderr();
        json_object object = parse_one(r);
        const std::string warnings = testing::internal::GetCapturedStderr();
        if (c.kept) {
            EXPECT_EQ(object["aid"], c.aid);
            EXPECT_EQ(object["user"], c.aid);
            EXPECT_EQ(warnings, "");
        } else {
            EXPECT_FALSE(object.contains("aid"));
            EXPECT_FALSE(object.contains("user"));
            EXPECT_EQ(warnings, "Warning: the aid is not valid UTF-8 text; it is left out of the JSON result\n"
                                "Warning: the user is not valid UTF-8 text; it is left out of the JSON result\n");
        }
        // Dropping a text must not cost the keys around it.
        EXPECT_EQ(object["exponent"], 7990427);
    }
}

TEST(json_result, optional_keys_are_left_out_when_not_given)
{
    // aid and computer are not set by stage2_factor, so their absence from the key list below is
    // checked too.
    json_result r = stage2_factor();
    r.factor_found = false;
    r.factors.clear();
    r.b2 = 0;
    r.brent_suyama = 0;
    r.user = "";
    json_object object = parse_one(r);
    EXPECT_EQ(keys_of(object), (std::vector<std::string>{"status", "exponent", "worktype", "fft-length", "B1",
                                                         "program", "timestamp"}));
    EXPECT_EQ(object["status"], "NF");
}

} // namespace
