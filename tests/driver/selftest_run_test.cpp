/*
 * Runs the quick selftest once as a whole program and checks from its error output that the five
 * cases run in order and pass.
 */
#include "tests/driver/run_fixture.h"

namespace {

using selftest_run = run_folder;

TEST_F(selftest_run, quick_selftest_finds_every_known_factor)
{
    program_run how;
    how.arguments = {"-selftest"};
    how.timeout_seconds = 1800;
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err.find("FAILED TEST"), std::string::npos) << r.err;
    size_t at = r.err.find("Entering selftest mode: 1\n");
    EXPECT_NE(at, std::string::npos);
    for (const char* exponent : {"968819", "81119", "81119", "7990427", "4444091"}) {
        at = r.err.find(std::string("Testing exponent ") + exponent + "\n", at);
        EXPECT_NE(at, std::string::npos) << exponent;
        // 81119 is listed twice; stepping past the match makes the next search find a second run
        // and not the same line again.
        ++at;
    }
    EXPECT_NE(r.err.find("\nPassed tests: 5\nFailed tests: 0\n"), std::string::npos) << r.err;
    // Nothing reaches the results or checkpoint files.
    EXPECT_FALSE(exists("results.txt"));
    EXPECT_FALSE(holds_checkpoint_files());
}

} // namespace
