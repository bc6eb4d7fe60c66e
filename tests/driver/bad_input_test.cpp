// Bad input in whole runs: each bad work line is reported once, in one line naming the
// field and the text, and stays in the work file; the lines after it run; the end says with
// status 1 that a line was passed over. Inputs that only the run can judge (a length for
// the exponent, a stage 2 plan for the bounds) are refused before any work at them.
#include "tests/driver/run_fixture.h"

#include <vector>

namespace {

using bad_input = run_folder;

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct bad_line {
    std::string text;
    std::string reason;   // after "Reason: "
};

// 5033271713 divides 2^81119 - 1 and is found with B1 = 300, B2 = 400.
const std::string good_line = "Pminus1=N/A,1,2,81119,-1,300,400,70,4K";

TEST_F(bad_input, refused_work_lines_are_reported_once_and_kept)
{
    const std::vector<bad_line> lines = {
        {"Pminus1=1,2,81131,-1,300,50=00,70", "invalid format: B2 \"50=00\" is not a whole number."},
        {"Pminus1=1,2,81131,-1,3 00,5000,70", "invalid format: B1 \"3 00\" is not a whole number."},
        {"Pminus1=1,2,81131,-1,1e6,5000,70", "invalid format: B1 \"1e6\" is not a whole number."},
        {"Pminus1=1,2,81131,-1,300#,5000,70", "invalid format: fields after the comment marker #."},
        {std::string("Pminus1=1,2,81131,-1,300\0,5000,70", 34), "invalid format: a NUL byte at column 25."},
        {"Pfactor=1,2,81131,-1,1024,2", "invalid data: tf_depth 1024 is out of range (1 to 99)."},
        {"Pminus1=N/A,1,2,82013,-1,300,2000000000,70", "invalid data: B2 2000000000 is out of range (1 to 1300000000)."},
        {"Pfactor=1,2,81121,-1,70,2", "invalid data."},   // after the checks' own line: not prime
    };
    std::string work;
    for (const bad_line& line : lines)
        work += line.text + "\n";
    write_text_file(folder + "/worktodo.txt", work + good_line + "\n");
    program_result r = run({});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string shown = lines[i].text.substr(0, lines[i].text.find('\0'));
        SCOPED_TRACE(shown);
        EXPECT_EQ(count_of(r.err, "Warning: ignoring line " + std::to_string(i + 1) + ": \"" + shown +
                                      "\" in \"worktodo.txt\". Reason: " + lines[i].reason + "\n"),
                  1u)
            << r.err;
    }
    EXPECT_EQ(count_of(r.err, "Warning: ignoring line"), lines.size()) << r.err;
    EXPECT_EQ(file("worktodo.txt"), work);
    EXPECT_NE(file("results.txt").find("M81119 has a factor: 5033271713"), std::string::npos);
}

// A length the exponent cannot take and bounds no stage 2 plan can cover end their line
// before any benchmark or stage starts at them, with one line each; the next line runs.
TEST_F(bad_input, lines_the_run_refuses_end_before_any_work)
{
    const std::vector<bad_line> lines = {
        {"Pminus1=1,2,81157,-1,300,5000,70,2047M",
         "The fft length 2096128K is beyond the largest length of the table, 65536K.\n"},
        {"Pminus1=1,2,81163,-1,300,5000,70,64K",
         "The fft length 64K is too large for the exponent 81163. Restart with smaller fft.\n"},
        {"Pminus1=1,2,81173,-1,300,1200000000", "No stage 2 plan fits B1 = 300, B2 = 1200000000 with "},
    };
    std::string work;
    for (const bad_line& line : lines)
        work += line.text + "\n";
    write_text_file(folder + "/worktodo.txt", work + good_line + "\n");
    program_result r = run({});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    for (const bad_line& line : lines)
        EXPECT_EQ(count_of(r.out + r.err, line.reason), 1u) << line.text << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("CUDA bench"), std::string::npos) << r.out;
    for (const char* p : {"81157", "81163", "81173"})
        EXPECT_EQ(r.out.find(std::string("Starting stage 1 P-1, M") + p), std::string::npos) << r.out;
    EXPECT_EQ(file("worktodo.txt"), work);
    EXPECT_NE(file("results.txt").find("M81119 has a factor: 5033271713"), std::string::npos);
}

// The same refusals for an exponent given on the command line: one line, status 1.
TEST_F(bad_input, command_line_exponent_refused_before_any_work)
{
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"-f", "64K", "-b1", "300", "-b2", "400", "81119"},
         "The fft length 64K is too large for the exponent 81119. Restart with smaller fft.\n"},
        {{"-b1", "300", "-b2", "1200000000", "81119"}, "No stage 2 plan fits B1 = 300, B2 = 1200000000 with "},
        {{"-b1", "300", "-b2", "5000", "-d2", "2310", "-e2", "12", "-nrp2", "13", "81119"},
         "No stage 2 plan fits B1 = 300, B2 = 5000 with 13 buffers, d = 2310, e = 12: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        program_run how;
        how.arguments = c.arguments;
        program_result r = run(how);
        EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
        EXPECT_EQ(count_of(r.out + r.err, c.message), 1u) << r.out << r.err;
        EXPECT_EQ(r.out.find("Starting stage 1"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("CUDA bench"), std::string::npos) << r.out;
        EXPECT_FALSE(holds_checkpoint_files());
    }
}

} // namespace
