#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "workfile/work_parser.h"

namespace {

struct parse_case {
    const char* line;
    work_line_status status;
    const char* message;   // what the parser prints on standard output
    // Fields, checked for valid lines only.
    uint32_t exponent;
    int fft_length, tf_depth;
    double tests_saved;
    int b1, b2;
    const char* aid;
    const char* comment;
};

const parse_case parse_cases[] = {
    {"Pfactor=1,2,81119,-1,70,2\n", line_valid, "", 81119, 0, 70, 2, 0, 0, "", ""},
    {"pfactor=1,2,81119\n", line_valid, "", 81119, 0, 0, 0, 0, 0, "", ""},
    {"Pminus1=N/A,1,2,81119,-1,50,847,70\n", line_valid, "", 81119, 0, 70, 0, 50, 847, "N/A", ""},
    {"Pminus1=N/A,1,2,81119,-1,50,847,70,4608K\n", line_malformed, ""},
    // Commas inside the remark are not counted; the space after the marker is dropped.
    {"Pfactor=1,2,81119,-1,70,2 # done, twice,,,,,,,\n", line_valid, "", 81119, 0, 70, 2, 0, 0,
     "", "done, twice,,,,,,,"},
    {"PFACTOR=  1,2,81119,-1,70,2// note \n", line_valid, "", 81119, 0, 70, 2, 0, 0, "", "note "},
    {"Pfactor=1,2,81119 \\\\\n", line_valid, "", 81119, 0, 0, 0, 0, 0, "", ""},
    // A hex letter anywhere makes an id, which does not count as a numeric field.
    {"Pfactor=1,2,81119,-1,70e,2\n", line_valid, "", 81119, 0, 2, 0, 0, 0, "70e", ""},
    {"Pfactor=ABC12 ,1,2,81119\n", line_valid, "", 81119, 0, 0, 0, 0, 0, "ABC12 ", ""},
    {"Pminus1=1,2,81119,-1,1000,20000,70,2048K\n", line_valid, "", 81119, 2097152, 70, 0, 1000,
     20000, "", ""},
    {"Pminus1=1,2,81119,1m,-1,1000\n", line_valid, "", 81119, 1048576, 0, 0, 1000, 0, "", ""},
    {"Pfactor=1,2,81119,-1,70,2\r\n", line_valid, "", 81119, 0, 70, 2, 0, 0, "", ""},
    {"Pfactor=1,2,81119,-1,70,2,3\n", line_out_of_range, ""},
    {"Pminus1=1,2,81119,-1,50,847,70,3\n", line_out_of_range, ""},
    {"Pfactor=1,2,50,-1,70,2\n", line_out_of_range, ""},
    {"Pfactor=1,2,81119,-1,70,2,2K\n", line_out_of_range, ""},
    {"Pfactor=1,2,81119,-1,70,2,3000M\n", line_out_of_range, ""},
    {"Pfactor=1,2,81119,-1,70,2,99999999999K\n", line_out_of_range, ""},
    {"Pfactor=1,2,81119,-1,70,2,4096 K\n", line_malformed, ""},
    {"Pfactor=1,2,81119,-1,70,2,K\n", line_malformed, ""},
    {"Pfactor=1,2,81119,-1,70,2,,\n", line_malformed, ""},
    {"Pfactor=\n", line_malformed, ""},
    {"Pfactor=3,2,81119\n", line_out_of_range, "First value should be 1\n"},
    {"Pfactor=1,10,81119\n", line_out_of_range, "Second value should be 2\n"},
    {"Pfactor=1,2,0\n", line_out_of_range, "Invalid Exponent\n"},
    {"Pfactor=1,2,81119,1\n", line_out_of_range, "Should be -1\n"},
    {"Pfactor=1,2,81119,-1,0,2\n", line_out_of_range, ""},
    {"Pminus1=1,2,81119,-1,50,847,-3\n", line_out_of_range, ""},
    {"Pfactor=1,2,2147483648\n", line_out_of_range, "Exponent too large \n"},
    {"Pfactor=1,2,81119,-1,70,-2147483649\n", line_out_of_range, "Exponent too large \n"},
    // Tools write the saved tests of a "Pfactor=" line as a decimal; every other field is
    // an integer whose fraction is ignored.
    {"Pfactor=1,2,1200077,-1,70,0.5\n", line_valid, "", 1200077, 0, 70, 0.5, 0, 0, "", ""},
    {"Pfactor=1,2,1200077,-1,70,1.3 # x\n", line_valid, "", 1200077, 0, 70, 1.3, 0, 0, "", "x"},
    {"Pfactor=1,2,81119,-1,70.9,2\n", line_valid, "", 81119, 0, 70, 2, 0, 0, "", ""},
    {"Pminus1=1,2,81119,-1,50,847.5,70\n", line_valid, "", 81119, 0, 70, 0, 50, 847, "", ""},
    {"Pfactor=1,2,81119,-1,70,0.0\n", line_out_of_range, ""},
    {"Pfactor=1,2,81119,-1,70,-0.5\n", line_out_of_range, ""},
    {"Pfactor=1,2,81119,-1,70,.5\n", line_malformed, ""},
    {"Pfactor=1,2,81119,-1,70,2147483648.5\n", line_out_of_range, "Exponent too large \n"},
    // Numbers beyond 32 bits are refused, not wrapped (2^32 + 1000 and 2^32 + 81119).
    {"Pminus1=1,2,81119,-1,4294968296,5000\n", line_out_of_range, "Exponent too large \n"},
    {"Pfactor=1,2,4295048415\n", line_out_of_range, "Exponent too large \n"},
    {"Pfactor=1,2,81119,2047M\n", line_valid, "", 81119, 2146435072, 0, 0, 0, 0, "", ""},
    {"Pfactor=1,2,81119,2048M\n", line_out_of_range, ""},
    {"Pfactor=1,2,81119,4294967300K\n", line_out_of_range, ""},
    {"Pfactor=1,2,81119,-4096K\n", line_malformed, ""},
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
        testing::internal::CaptureStdout();
        work_line_status status = parse_work_line(file, &a, text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(status, c.status);
        std::string without_end = line.substr(0, line.find_first_of("\r\n"));
        EXPECT_EQ(text, without_end);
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
