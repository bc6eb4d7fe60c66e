/*
 * Runs clear_assignment for exponent 81119 on whole work files and compares the resulting text
 * byte for byte. A table of before and after texts covers successful removals, one after another
 * in the same folder. A second test goes through the return codes 5, 3 and 4 and checks that the
 * work file keeps its text.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/workfile/scratch_directory.h"
#include "workfile/work_completion.h"

namespace {

using work_completion = scratch_directory_test;

// The tables below are built from these strings when the program starts, in order of definition,
// so they must stay above them.
const std::string line_p = "Pfactor=1,2,81119,-1,70,2";
const std::string other_a = "Pfactor=1,2,81131,-1,70,2";
const std::string other_b = "Pminus1=1,2,81157,-1,50,847";
// Longer than a parser piece; its tail on its own would read as the assignment for p.
const std::string long_line = "# " + std::string(129, 'y') + line_p;

// `before` and `after` are complete file contents; `name` labels a failure in the test output.
struct removal_case {
    const char* name;
    std::string before, after;
};

// Removing p = 81119: the line and the non-assignment lines just above it, back to the
// nearest valid line, or to the first blank line when no valid line stands above.
const removal_case removal_cases[] = {
    {"block between two assignments",
     "# c1\n\n" + other_a + "\n# c4\n\n" + line_p + "\n# c7\n" + other_b + "\n",
     "# c1\n\n" + other_a + "\n# c7\n" + other_b + "\n"},
    {"back to the first blank line", "# c1\n\n# c3\n" + line_p + "\n", "# c1\n\n"},
    {"no blank line above", "# c1\n" + line_p + "\n", "# c1\n"},
    {"only the first line for p", line_p + "\nPminus1=1,2,81119,-1,50,847\n",
     "Pminus1=1,2,81119,-1,50,847\n"},
    {"bad lines belong to the block", other_a + "\nTest=1\nPfactor=1,2,81119,-1,70,2,3\n" +
                                          line_p + "\n" + other_b,
     other_a + "\n" + other_b + "\n"},
    {"last line without newline", other_a + "\n" + line_p + "\n# tail", other_a + "\n# tail\n"},
    {"line ends normalised", "# c1\r\n" + other_a + "\r\n" + line_p + "\r\n",
     "# c1\n" + other_a + "\n"},
    {"long lines carried over whole", long_line + "\n" + other_a + "\n" + long_line + "\n" +
                                          line_p + "\n" + long_line,
     long_line + "\n" + other_a + "\n" + long_line + "\n"},
};

TEST_F(work_completion, removes_the_block_of_the_finished_assignment)
{
    for (const removal_case& c : removal_cases) {
        SCOPED_TRACE(c.name);
        write_file("work.txt", c.before);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(clear_assignment("work.txt", 81119), 0);
        testing::internal::GetCapturedStdout();
        // Removal is silent about bad lines too: "Test=1" and the line with a value too many print
        // nothing here.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(read_file("work.txt"), c.after);
        // The rewrite must not leave its temporary file behind.
        EXPECT_FALSE(file_exists("__worktodo__.tmp"));
    }
}

TEST_F(work_completion, failures_leave_the_work_file_alone)
{
    // The only text naming 81119 is the tail of the long line: "# " and 129 y's make 131
    // characters, a full piece. Code 5 therefore also shows that such a tail is not matched.
    const std::string before = "# c1\n" + other_a + "\n" + long_line + "\n";
    write_file("work.txt", before);
    testing::internal::CaptureStderr();
    EXPECT_EQ(clear_assignment("work.txt", 81119), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Assignment M81119 completed but not found in workfile\n\n");
    EXPECT_EQ(read_file("work.txt"), before);

    testing::internal::CaptureStderr();
    // Code 3 tells a missing work file from one without the assignment.
    EXPECT_EQ(clear_assignment("missing.txt", 81119), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open workfile missing.txt\n\n");

    // The temporary file's name taken by a folder: it cannot be created.
    std::filesystem::remove("__worktodo__.tmp");
    // Creating the folder would fail if a plain file still had this name, hence the removal first.
    std::filesystem::create_directory("__worktodo__.tmp");
    // The file does hold the assignment, so code 4 can only come from the temporary file and not
    // from a failed match.
    write_file("work.txt", line_p + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(clear_assignment("work.txt", 81119), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open tmp workfile\n\n");
    EXPECT_EQ(read_file("work.txt"), line_p + "\n");
}

} // namespace
