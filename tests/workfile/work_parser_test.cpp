#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "workfile/work_parser.h"

namespace {

struct parse_case {
    std::string line;
    work_line_status status;
    const char* reason;   // what the search prints after the status's own reason
    // Fields, checked for valid lines only.
    uint32_t exponent;
    int fft_length, tf_depth;
    double tests_saved;
    int b1, b2;
    const char* aid;
    const char* comment;
};

const std::string id32 = "0123456789abcdef0123456789ABCDEF";

// Each field of each line kind at the edges of what it takes: empty, negative, too large,
// trailing junk, exponent notation, embedded spaces, NUL bytes. Nothing is printed by the
// parser; the reason names the field and the text that failed.
const parse_case parse_cases[] = {
    {"Pfactor=1,2,81119,-1,70,2\n", line_valid, "", 81119, 0, 70, 2, 0, 0, "", ""},
    {"pfactor=1,2,81119\n", line_valid, "", 81119, 0, 0, 0, 0, 0, "", ""},
    {"Pminus1=N/A,1,2,81119,-1,50,847,70\n", line_valid, "", 81119, 0, 70, 0, 50, 847, "N/A", ""},
    // The id and the length are both optional, so both may stand in one line.
    {"Pminus1=N/A,1,2,81119,-1,50,847,70,4608K\n", line_valid, "", 81119, 4718592, 70, 0, 50, 847, "N/A", ""},
    {"Pminus1=N/A,1,2,81119,-1,50,847,70,4608K,1\n", line_malformed, "more than 9 fields"},
    // Commas inside the remark are not counted; the space after the marker is dropped.
    {"Pfactor=1,2,81119,-1,70,2 # done, twice,,,,,,,\n", line_valid, "", 81119, 0, 70, 2, 0, 0,
     "", "done, twice,,,,,,,"},
    {"PFACTOR=  1,2,81119,-1,70,2// note \n", line_valid, "", 81119, 0, 70, 2, 0, 0, "", "note "},
    {"Pfactor=1,2,81119 \\\\\n", line_valid, "", 81119, 0, 0, 0, 0, 0, "", ""},
    // A comment marker inside the fields cuts them short: refused, not read as fewer fields.
    {"Pminus1=1,2,81119,-1,300#,5000,70\n", line_malformed, "fields after the comment marker #"},
    {"Pminus1=1,2,81119,-1,300 // ,5000\n", line_malformed, "fields after the comment marker //"},
    // An id is the first field, in one of the forms ids take; elsewhere a hex letter is no id.
    {"Pfactor=1,2,81119,-1,70e,2\n", line_malformed, "tf_depth \"70e\" is not a whole number"},
    {"Pminus1=1,2,81119,-1,1e6,5000,70\n", line_malformed, "B1 \"1e6\" is not a whole number"},
    {"Pfactor=1,2,81119,ABC,70,2\n", line_malformed, "c \"ABC\" is not a whole number"},
    {"Pfactor=ABC12 ,1,2,81119\n", line_valid, "", 81119, 0, 0, 0, 0, 0, "ABC12 ", ""},
    {"Pminus1=ABCDEF012345,1,2,81119,-1,50,847\n", line_valid, "", 81119, 0, 0, 0, 50, 847, "ABCDEF012345", ""},
    {"Pfactor=n/a,1,2,81119,-1,70,2\n", line_valid, "", 81119, 0, 70, 2, 0, 0, "n/a", ""},
    {"Pfactor=" + id32 + ",1,2,81119,-1,70,2\n", line_valid, "", 81119, 0, 70, 2, 0, 0, id32.c_str(), ""},
    {"Pfactor=01234567890123456789012345678901,1,2,81119\n", line_valid, "", 81119, 0, 0, 0, 0, 0,
     "01234567890123456789012345678901", ""},
    {"Pfactor=" + id32 + "0,1,2,81119\n", line_malformed, "k \"0123456789abcdef0123456789ABCDEF0\" is not a whole number"},
    {"Pfactor=N/A1,1,2,81119\n", line_malformed, "k \"N/A1\" is not a whole number"},
    {"Pfactor=xyz,1,2,81119\n", line_malformed, "k \"xyz\" is not a whole number"},
    // Lengths, wherever they stand.
    {"Pminus1=1,2,81119,-1,1000,20000,70,2048K\n", line_valid, "", 81119, 2097152, 70, 0, 1000,
     20000, "", ""},
    {"Pminus1=1,2,81119,1m,-1,1000\n", line_valid, "", 81119, 1048576, 0, 0, 1000, 0, "", ""},
    {"Pfactor=1,2,81119,2047M\n", line_valid, "", 81119, 2146435072, 0, 0, 0, 0, "", ""},
    {"Pfactor=1,2,81119,-1,70,2,2K\n", line_out_of_range, "2K is out of range (4K to 2097151K)"},
    {"Pfactor=1,2,81119,-1,70,2,3000M\n", line_out_of_range, "3000M is out of range (4K to 2097151K)"},
    {"Pfactor=1,2,81119,2048M\n", line_out_of_range, "2048M is out of range (4K to 2097151K)"},
    {"Pfactor=1,2,81119,-1,70,2,99999999999K\n", line_out_of_range, "99999999999K is out of range (4K to 2097151K)"},
    {"Pfactor=1,2,81119,4294967300K\n", line_out_of_range, "4294967300K is out of range (4K to 2097151K)"},
    {"Pfactor=1,2,81119,-1,70,2,4096 K\n", line_malformed, "\"4096 K\" is not an FFT length"},
    {"Pfactor=1,2,81119,-1,70,2,K\n", line_malformed, "\"K\" is not an FFT length"},
    {"Pfactor=1,2,81119,-4096K\n", line_malformed, "\"-4096K\" is not an FFT length"},
    {"Pfactor=1,2,81119,4K,-1,70,8K\n", line_malformed, "a second FFT length, 8K"},
    {"Pfactor=1,2,81119,-1,70,2\r\n", line_valid, "", 81119, 0, 70, 2, 0, 0, "", ""},
    // More numbers than the kind holds.
    {"Pfactor=1,2,81119,-1,70,2,3\n", line_out_of_range, "\"3\" is one value more than a Pfactor= line holds"},
    {"Pminus1=1,2,81119,-1,50,847,70,3\n", line_out_of_range, "\"3\" is one value more than a Pminus1= line holds"},
    {"Pfactor=1,2,81119,-1,70,2,,\n", line_malformed, "value 7 \"\" is not a whole number"},
    {"Pfactor=\n", line_malformed, "k \"\" is not a whole number"},
    {"Pfactor=1,2\n", line_out_of_range, "the line gives no exponent"},
    // k, b and c have one value each.
    {"Pfactor=3,2,81119\n", line_out_of_range, "k 3 should be 1"},
    {"Pfactor=1,10,81119\n", line_out_of_range, "b 10 should be 2"},
    {"Pfactor=1,2,81119,1\n", line_out_of_range, "c 1 should be -1"},
    {"Pfactor=1,2,81119,- 1\n", line_malformed, "c \"- 1\" is not a whole number"},
    {"Pfactor=1 ,2,81119, -1 \n", line_valid, "", 81119, 0, 0, 0, 0, 0, "", ""},
    // The exponent.
    {"Pfactor=1,2,0\n", line_out_of_range, "exponent 0 is out of range (100 to 2147483647)"},
    {"Pfactor=1,2,50,-1,70,2\n", line_out_of_range, "exponent 50 is out of range (100 to 2147483647)"},
    {"Pfactor=1,2,100\n", line_valid, "", 100, 0, 0, 0, 0, 0, "", ""},
    {"Pfactor=1,2,-81119\n", line_out_of_range, "exponent -81119 is out of range (100 to 2147483647)"},
    {"Pfactor=1,2,2147483648\n", line_out_of_range, "exponent 2147483648 is out of range (100 to 2147483647)"},
    // Numbers beyond 32 bits are refused, not wrapped (2^32 + 81119).
    {"Pfactor=1,2,4295048415\n", line_out_of_range, "exponent 4295048415 is out of range (100 to 2147483647)"},
    {"Pfactor=1,2,81119x\n", line_malformed, "exponent \"81119x\" is not a whole number"},
    {"Pfactor=1,2,811 19\n", line_malformed, "exponent \"811 19\" is not a whole number"},
    // The trial-factoring depth of both kinds.
    {"Pfactor=1,2,81119,-1,0,2\n", line_out_of_range, "tf_depth 0 is out of range (1 to 99)"},
    {"Pfactor=1,2,81119,-1,99,2\n", line_valid, "", 81119, 0, 99, 2, 0, 0, "", ""},
    {"Pfactor=1,2,81119,-1,100,2\n", line_out_of_range, "tf_depth 100 is out of range (1 to 99)"},
    {"Pfactor=1,2,81119,-1,1024,2\n", line_out_of_range, "tf_depth 1024 is out of range (1 to 99)"},
    {"Pfactor=1,2,81119,-1,70.9,2\n", line_malformed, "tf_depth \"70.9\" is not a whole number"},
    {"Pminus1=1,2,81119,-1,50,847,-3\n", line_out_of_range, "tf_depth -3 is out of range (1 to 99)"},
    {"Pminus1=1,2,81119,-1,50,847,7O\n", line_malformed, "tf_depth \"7O\" is not a whole number"},
    // Tools write the saved tests of a "Pfactor=" line as a decimal; every other field is
    // a whole number.
    {"Pfactor=1,2,1200077,-1,70,0.5\n", line_valid, "", 1200077, 0, 70, 0.5, 0, 0, "", ""},
    {"Pfactor=1,2,1200077,-1,70,1.3 # x\n", line_valid, "", 1200077, 0, 70, 1.3, 0, 0, "", "x"},
    {"Pfactor=1,2,81119,-1,70,0.0\n", line_out_of_range, "tests_saved 0.0 is out of range (above 0 to 2147483647)"},
    {"Pfactor=1,2,81119,-1,70,-0.5\n", line_out_of_range, "tests_saved -0.5 is out of range (above 0 to 2147483647)"},
    {"Pfactor=1,2,81119,-1,70,.5\n", line_malformed, "tests_saved \".5\" is not a decimal number"},
    {"Pfactor=1,2,81119,-1,70,1e3\n", line_malformed, "tests_saved \"1e3\" is not a decimal number"},
    {"Pfactor=1,2,81119,-1,70,1 .5\n", line_malformed, "tests_saved \"1 .5\" is not a decimal number"},
    {"Pfactor=1,2,81119,-1,70,2147483648.5\n", line_out_of_range,
     "tests_saved 2147483648.5 is out of range (above 0 to 2147483647)"},
    {"Pfactor=1,2,81119,-1,70,-2147483649\n", line_out_of_range,
     "tests_saved -2147483649 is out of range (above 0 to 2147483647)"},
    // B1 and B2.
    {"Pminus1=1,2,81119,-1,300,50=00,70\n", line_malformed, "B2 \"50=00\" is not a whole number"},
    {"Pminus1=1,2,81119,-1,3 00,5000,70\n", line_malformed, "B1 \"3 00\" is not a whole number"},
    {"Pminus1=1,2,81119,-1,,5000\n", line_malformed, "B1 \"\" is not a whole number"},
    {"Pminus1=1,2,81119,-1,-300,5000\n", line_out_of_range, "B1 -300 is out of range (1 to 100000000)"},
    {"Pminus1=1,2,81119,-1,+300,5000\n", line_valid, "", 81119, 0, 0, 0, 300, 5000, "", ""},
    {"Pminus1=1,2,81119,-1,847.5,9000\n", line_malformed, "B1 \"847.5\" is not a whole number"},
    {"Pminus1=1,2,81119,-1,100000000,1300000000\n", line_valid, "", 81119, 0, 0, 0, 100000000, 1300000000, "",
     ""},
    {"Pminus1=1,2,81119,-1,100000001,5000\n", line_out_of_range, "B1 100000001 is out of range (1 to 100000000)"},
    {"Pminus1=1,2,81119,-1,4294968296,5000\n", line_out_of_range, "B1 4294968296 is out of range (1 to 100000000)"},
    {"Pminus1=N/A,1,2,82013,-1,300,2000000000,70\n", line_out_of_range,
     "B2 2000000000 is out of range (1 to 1300000000)"},
    {"Pminus1=1,2,81119,-1,300,0\n", line_out_of_range, "B2 0 is out of range (1 to 1300000000)"},
    // Unprintable bytes are shown escaped, so the reason stays one line.
    {"Pminus1=1,2,81119,-1,300,5\r00\n", line_malformed, "B2 \"5\\x0D00\" is not a whole number"},
    {std::string("Pminus1=1,2,81119,-1,300\0,5000,70\n", 35), line_malformed, "a NUL byte at column 25"},
    {"Test=1,2,81119,-1,70,2\n", line_wrong_kind, ""},
    {"  \t\n", line_blank, ""},
    {"\n", line_blank, ""},
    {"  # Pfactor=1,2,81119\n", line_comment, ""},
    {"//x\n", line_comment, ""},
    {"\\\\x\n", line_comment, ""},
};

// Each case as the only line of a stream.
TEST(work_parser, line_grammar)
{
    for (const parse_case& c : parse_cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        FILE* file = fmemopen(line.data(), line.size(), "r");
        ASSERT_NE(file, nullptr);
        assignment a;
        char text[work_line_max + 2];
        char reason[line_reason_size] = "unchanged";
        testing::internal::CaptureStdout();
        work_line_status status = parse_work_line(file, &a, text, reason);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(status, c.status);
        EXPECT_STREQ(reason, c.reason);
        std::string without_end = line.substr(0, line.find('\n'));
        if (!without_end.empty() && without_end.back() == '\r') without_end.pop_back();
        EXPECT_EQ(text, without_end.substr(0, without_end.find('\0')));
        if (c.status == line_valid) {
            EXPECT_EQ(a.exponent, c.exponent);
            EXPECT_EQ(a.fft_length, c.fft_length);
            EXPECT_EQ(a.tf_depth, c.tf_depth);
            EXPECT_EQ(a.tests_saved, c.tests_saved);
            EXPECT_EQ(a.b1, c.b1);
            EXPECT_EQ(a.b2, c.b2);
            EXPECT_STREQ(a.aid, c.aid);
            EXPECT_STREQ(a.comment, c.comment);
            EXPECT_EQ(a.kind, line[1] == 'f' || line[1] == 'F' ? kind_pfactor : kind_pminus1);
        }
        std::fclose(file);
    }
}

// Every field of both kinds with the texts users and tools get wrong: each refuses the line
// and the reason names that field and shows the text.
TEST(work_parser, every_field_refuses_bad_text)
{
    struct line_kind {
        const char* prefix;
        std::vector<std::string> fields;   // a valid line's fields after the id
        std::vector<std::string> names;
    };
    const line_kind kinds[] = {
        {"Pfactor=N/A,", {"1", "2", "81119", "-1", "70", "2"}, {"k", "b", "exponent", "c", "tf_depth", "tests_saved"}},
        {"Pminus1=N/A,", {"1", "2", "81119", "-1", "300", "5000", "70"}, {"k", "b", "exponent", "c", "B1", "B2", "tf_depth"}},
    };
    const struct {
        const char* text;
        work_line_status status;
        const char* why;   // how the reason ends, "" for the one-value fields' own words
    } variants[] = {
        {"", line_malformed, "\"\" is not a"},
        {"-5", line_out_of_range, "-5 "},
        {"99999999999", line_out_of_range, "99999999999 "},
        {"7x", line_malformed, "\"7x\" is not a"},
        {"7e3", line_malformed, "\"7e3\" is not a"},
        {"7 0", line_malformed, "\"7 0\" is not a"},
        {"0x10", line_malformed, "\"0x10\" is not a"},
    };
    for (const line_kind& kind : kinds)
        for (size_t i = 0; i < kind.fields.size(); ++i)
            for (const auto& v : variants) {
                std::vector<std::string> fields = kind.fields;
                fields[i] = v.text;
                std::string line = kind.prefix;
                for (size_t k = 0; k < fields.size(); ++k) line += (k ? "," : "") + fields[k];
                SCOPED_TRACE(line);
                assignment a;
                std::memset(&a, 0, sizeof a);
                char reason[line_reason_size] = "";
                EXPECT_EQ(parse_work_text(line.c_str(), &a, reason), v.status);
                const std::string named = kind.names[i] + " " + (v.status == line_malformed ? "\"" : "") + v.text;
                EXPECT_EQ(std::string(reason).rfind(named, 0), 0u) << reason;
                EXPECT_NE(std::string(reason).find(v.why), std::string::npos) << reason;
            }
    // A NUL byte anywhere in a field refuses the line where it stands.
    for (size_t at : {8, 12, 20, 27}) {
        std::string line = "Pminus1=1,2,81119,-1,300,5000,70";
        line.insert(at, 1, '\0');
        assignment a;
        std::memset(&a, 0, sizeof a);
        char reason[line_reason_size] = "";
        EXPECT_EQ(parse_work_piece(line.data(), int(line.size()), &a, reason), line_malformed) << at;
        EXPECT_EQ(std::string(reason), "a NUL byte at column " + std::to_string(at + 1));
    }
}

// A valid line padded with a remark to exactly `length` characters.
std::string padded_line(size_t length)
{
    std::string line = "Pfactor=1,2,81119,-1,70,2 #";
    return line + std::string(length - line.size(), 'x');
}

// Lines of 130 characters are whole; 131 make a too-long piece whose line end follows as a
// blank line; the parser's pieces and its line text never exceed 131 characters.
TEST(work_parser, line_length_limit)
{
    std::string text = padded_line(130) + "\n" + padded_line(130) + "\r\n" + padded_line(131) +
                       "\n" + padded_line(131);
    FILE* file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    const work_line_status expected[] = {line_valid,    line_valid, line_too_long,
                                         line_blank,    line_too_long, line_end_of_file};
    const size_t expected_text[] = {130, 130, 131, 0, 131};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        assignment a;
        char line_text[work_line_max + 2];
        EXPECT_EQ(parse_work_line(file, &a, line_text), expected[i]);
        if (i < std::size(expected_text)) {
            EXPECT_EQ(std::string(line_text).size(), expected_text[i]);
        }
    }
    std::fclose(file);
}

// A carriage return that is not part of a line end stays in the line.
TEST(work_parser, lone_carriage_return_is_text)
{
    std::string text = "ab\rcd\r\n\r";
    FILE* file = fmemopen(text.data(), text.size(), "r");
    char piece[work_line_max + 2];
    bool continues;
    EXPECT_EQ(read_line_piece(file, piece, &continues), 5);
    EXPECT_EQ(std::string(piece), "ab\rcd");
    EXPECT_EQ(read_line_piece(file, piece, &continues), 1);
    EXPECT_EQ(std::string(piece), "\r");
    EXPECT_FALSE(continues);
    EXPECT_EQ(read_line_piece(file, piece, &continues), -1);
    std::fclose(file);
}

} // namespace
