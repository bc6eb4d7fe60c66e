/*
 * Runs get_next_assignment over small work files in a scratch folder and compares its return code,
 * its exact stderr text and the assignment it leaves behind. The search() helper hands it a
 * current assignment that is already filled in, so a test can tell a field the chosen line
 * replaced from one that was kept. When several searches share a passed_over_lines record, the
 * test carries that record from one to the next, as the work-file loop does. The last test calls
 * check_assignment directly, with no file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/workfile/scratch_directory.h"
#include "workfile/next_assignment.h"
#include "workfile/work_parser.h"

namespace {

using next_assignment = scratch_directory_test;

// The current assignment as the work-file loop leaves it before a search.
assignment current_before_search()
{
    assignment a;
    // The exponent is not set below, so it stays 0 and an exponent seen after a search must come
    // from the file.
    std::memset(&a, 0, sizeof a);
    // These values differ from what the Pfactor= test line gives: a kept b1 reads 11, while one
    // reset by mistake would read 0.
    a.fft_length = 4096;
    a.tf_depth = 74;
    a.tests_saved = 2;
    a.b1 = 11;
    a.b2 = 22;
    std::strcpy(a.aid, "old");
    return a;
}

// Holds the return code, the whole stderr text and the assignment as the search left it.
struct search_result {
    int code;
    std::string errors;
    assignment current;
};

// Each call starts again from current_before_search(), so a second search in one test owes nothing
// to the first except what `passed` carries. A null `passed` searches without a record.
search_result search(const char* name, passed_over_lines* passed = nullptr)
{
    search_result r;
    r.current = current_before_search();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    r.code = get_next_assignment(name, &r.current, passed);
    // Standard output is captured only to keep it out of the test log; its text is not compared.
    testing::internal::GetCapturedStdout();
    r.errors = testing::internal::GetCapturedStderr();
    return r;
}

// Bad lines are reported with their numbers (blank and comment lines counted) and skipped;
// the tail of a too-long line is never taken for an assignment, even when it reads as one.
TEST_F(next_assignment, skips_bad_lines_and_copies_the_first_runnable_one)
{
    // The 131 z's fill one parser piece exactly, so the next piece starts right at "Pfactor=". Its
    // exponent 81131 would be runnable, so taking the tail by mistake would show up as 81131
    // instead of 81119.
    std::string long_line = std::string(131, 'z') + "Pfactor=1,2,81131,-1,70,2";
    write_file("work.txt", "# header\r\n"
                           "\n"
                           "Test=1,2,81119,-1,70,2\n"
                           "Pfactor=1,2,5003,-1,70,2\n"
                           "Pfactor=1,2,81121,-1,70,2\r\n" +
                               long_line + "\n"
                               "Pminus1=N/A,1,2,81119,-1,50,847\n"
                               "Pminus1=1,2,81131,-1,60,900,71\n");
    search_result r = search("work.txt");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.errors,
              "Warning: ignoring line 3: \"Test=1,2,81119,-1,70,2\" in \"work.txt\". Reason: "
              "doesn't begin with Test= or DoubleCheck=.\n"
              "Warning: exponents < 8000 are not supported!\n"
              "Warning: ignoring line 4: \"Pfactor=1,2,5003,-1,70,2\" in \"work.txt\". Reason: "
              "invalid data.\n"
              "Warning: exponent is not prime!\n"
              "Warning: ignoring line 5: \"Pfactor=1,2,81121,-1,70,2\" in \"work.txt\". Reason: "
              "invalid data.\n"
              "Warning: ignoring line 6: \"" + long_line.substr(0, 131) +
                  "\" in \"work.txt\". Reason: line is too long.\n"
                  "Warning: ignoring line 7: \"Pfactor=1,2,81131,-1,70,2\" in \"work.txt\". "
                  "Reason: line is too long.\n");
    // A "Pminus1=" line replaces the bounds and keeps the tests saved; no length keeps the old one.
    EXPECT_EQ(r.current.exponent, 81119u);
    EXPECT_EQ(r.current.fft_length, 4096);
    // The line gives no depth, so the old 74 becomes 0 rather than being kept.
    EXPECT_EQ(r.current.tf_depth, 0);
    EXPECT_EQ(r.current.tests_saved, 2);
    // 50 and 847 also show that the search stopped at the first runnable line; the one after it
    // has 60 and 900.
    EXPECT_EQ(r.current.b1, 50);
    EXPECT_EQ(r.current.b2, 847);
    EXPECT_STREQ(r.current.aid, "N/A");
}

TEST_F(next_assignment, pfactor_line_keeps_bounds_and_sets_length)
{
    write_file("work.txt", "Pfactor=1,2,81119,-1,69,1,6K\n");
    search_result r = search("work.txt");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.errors, "");
    // 6K is 6 * 1024 = 6144, which replaces the old 4096.
    EXPECT_EQ(r.current.fft_length, 6144);
    EXPECT_EQ(r.current.tf_depth, 69);
    EXPECT_EQ(r.current.tests_saved, 1);
    EXPECT_EQ(r.current.b1, 11);
    EXPECT_EQ(r.current.b2, 22);
    // A line without an id clears the old "old", so an id never carries over to another
    // assignment.
    EXPECT_STREQ(r.current.aid, "");
}

// With a record of passed-over lines each refused line is reported by the first search
// only, and a line the loop adds (a run that failed) is skipped silently; the file stays.
TEST_F(next_assignment, passed_over_lines_are_reported_once)
{
    // One line that is refused, then two that can run.
    const std::string text = "Pfactor=1,2,81121,-1,70,2\n"
                             "Pminus1=1,2,81119,-1,50,847\n"
                             "Pminus1=1,2,81131,-1,60,900\n";
    write_file("work.txt", text);
    passed_over_lines passed;
    search_result r = search("work.txt", &passed);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.errors, "Warning: exponent is not prime!\n"
                        "Warning: ignoring line 1: \"Pfactor=1,2,81121,-1,70,2\" in \"work.txt\". Reason: "
                        "invalid data.\n");
    EXPECT_EQ(r.current.exponent, 81119u);
    EXPECT_EQ(passed.found, "Pminus1=1,2,81119,-1,50,847");

    // Stands in for the loop after a failed run: `found` holds the text of the line the search
    // chose, and adding it to `texts` makes the next search pass over it.
    passed.texts.push_back(passed.found);
    r = search("work.txt", &passed);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.current.exponent, 81131u);

    // With this the record covers all three lines, so the search ends as it does for a file with
    // nothing to run.
    passed.texts.push_back(passed.found);
    r = search("work.txt", &passed);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.errors, "No valid assignment found.\n\n");
    EXPECT_EQ(read_file("work.txt"), text);
    EXPECT_FALSE(file_exists("work.txt.lck"));
}

TEST_F(next_assignment, nothing_to_run)
{
    // Covers a line of spaces, the three comment markers and a last line without a newline.
    write_file("blank.txt", "\n# only comments\n  \n// and blanks\r\n\\\\ here");
    search_result r = search("blank.txt");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.errors, "No valid assignment found.\n\n");

    // A file that can't be opened gives 1, distinct from the 2 of a file with nothing to run.
    r = search("missing.txt");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.errors, "Can't open workfile missing.txt\n\n");
}

// `errors` is the complete stderr text expected, empty when the pair is accepted.
struct check_case {
    int p, fft_length;
    bool ok;
    const char* errors;
};

const char below_8000[] = "Warning: exponents < 8000 are not supported!\n";
const char not_prime[] = "Warning: exponent is not prime!\n";
const char bad_length[] =
    "Warning: FFT length 4097 is invalid, it must be a multiple of 1024. See Brisgate.ini for "
    "more details about good lengths.\n";

TEST(check_assignment, exponent_and_length_rules)
{
    // These strings must outlive `cases`, which keeps only their c_str() pointers.
    const std::string both = std::string(below_8000) + not_prime;
    const std::string all_three = both + bad_length;
    // The rules don't stop at the first failure: 1 with length 4097 prints all three warnings in
    // this order. 7999 = 19 * 421 breaks two rules, 8001 = 3 * 2667 only the prime rule, and
    // length 0 passes.
    const check_case cases[] = {
        {81119, 0, true, ""},
        {8009, 4096, true, ""},
        {7993, 0, false, below_8000},
        {7999, 0, false, both.c_str()},
        {8001, 0, false, not_prime},
        {81119, 4097, false, bad_length},
        {1, 4097, false, all_three.c_str()},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.p);
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_assignment(c.p, c.fft_length), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    }
}

} // namespace
