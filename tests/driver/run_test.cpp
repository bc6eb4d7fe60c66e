// Whole runs: the command-line exponent, the work-file loop, stop requests and keys.
#include "tests/driver/run_fixture.h"
#include "tests/support/json_lines.h"

namespace {

using run_modes = run_folder;

// 5033271713 divides 2^81119 - 1 and 5033271712 = 2^5 * 7 * 277 * 81119.
TEST_F(run_modes, command_line_exponent_runs_with_the_given_bounds)
{
    // With p = 81119 the factor is 2kp + 1 with k = 16 * 7 * 277, and 277 lies below B1 = 300, so
    // stage 1 is enough.
    program_run how;
    how.arguments = {"-b1", "300", "-b2", "400", "81119"};
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("M81119 has a factor: 5033271713"), std::string::npos) << r.out;
    EXPECT_NE(file("results.txt").find("M81119 has a factor: 5033271713"), std::string::npos);
}

// Status 2 is how the loop ends once the list is empty, even though both runs went through. Bounds
// of 300 and 400 keep each run short.
TEST_F(run_modes, work_loop_runs_and_removes_every_assignment_then_ends_with_status_2)
{
    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\nPminus1=1,2,81131,-1,300,400\n");
    program_result r = run({});
    EXPECT_EQ(r.exit_status, 2);
    const std::string tail = "No valid assignment found.\n\n";
    // Without this bound the subtraction below would wrap around on a short error text and substr
    // would throw.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(file("worktodo.txt").find("Pminus1"), std::string::npos);
    const std::string results = file("results.txt");
    EXPECT_NE(results.find("M81119 "), std::string::npos) << results;
    EXPECT_NE(results.find("M81131 "), std::string::npos) << results;
}

// The bounds of a "Pminus1=" line do not carry over to a later "Pfactor=" line,
// which gets bounds chosen for it. 162263 = 2 * 81131 + 1 divides 2^81131 - 1, so any
// stage 1 finds a factor.
TEST_F(run_modes, pfactor_line_after_pminus1_line_chooses_its_own_bounds)
{
    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\nPfactor=1,2,81131,-1,40,2\n");
    program_result r = run({});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    // The first line gives both bounds, so only the second run selects any.
    EXPECT_NE(r.out.find("Selected B1="), std::string::npos) << r.out;
    const std::string results = file("results.txt");
    const size_t line = results.find("M81131 has a factor: ");
    ASSERT_NE(line, std::string::npos) << results;
    // The search starts at the second result, because the first one rightly holds B1=300. The
    // comma keeps a selected bound such as 3000 from matching.
    EXPECT_EQ(results.find("B1=300,", line), std::string::npos) << results;
}

// A stop keeps the assignment in hand and every later one; a new start resumes it.
TEST_F(run_modes, stop_request_checkpoints_and_keeps_the_work_line)
{
    const std::string kept = "Pminus1=1,2,81131,-1,200000,200000\nPminus1=1,2,81157,-1,300,400\n";
    write_text_file(folder + "/worktodo.txt", "Pminus1=1,2,81119,-1,300,400\n" + kept);
    program_run how;
    // By the time this text appears the first assignment is done, so its line must be gone from
    // the file while the two in kept stay byte for byte.
    how.signal_after_text = "Starting stage 1 P-1, M81131";
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\tSIGINT caught, writing checkpoint.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Estimated time spent so far: "), std::string::npos);
    EXPECT_EQ(file("worktodo.txt"), kept);
    EXPECT_TRUE(exists("c81131s1"));

    // This text shows that the checkpoint was read. Without it no signal would be sent and the
    // SIGTERM check would fail. how can be used again because run() adds the folder and
    // environment to its own copy.
    how.signal_after_text = "Continuing stage 1 from a partial result of M81131";
    how.signal_number = SIGTERM;
    r = run(how);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\tSIGTERM caught, writing checkpoint.\n"), std::string::npos) << r.out;
    EXPECT_EQ(file("worktodo.txt"), kept);
}

// Three steps are linked here: -s kept turns saving on, the typed s turns it off and prints a
// message, and that message triggers the stop, so the long stage 1 need not finish.
TEST_F(run_modes, keys_on_a_terminal_act_during_stage_1)
{
    program_run how;
    how.arguments = {"-k", "-s", "kept", "-b1", "200000", "-b2", "200000", "81131"};
    how.input = "s\n";
    how.input_is_terminal = true;
    how.signal_after_text = "   disabling -s\n";
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    size_t key = r.out.find("   disabling -s\n");
    EXPECT_NE(key, std::string::npos) << r.out;
    EXPECT_GT(r.out.find("\tSIGINT caught"), key);
}

// One failed case is counted in all, against five cases in a full quick selftest, so the stop ends
// the whole selftest and not just the case in hand. The exit status is 0 even so.
TEST_F(run_modes, stop_request_in_the_selftest_counts_the_case_as_failed_and_ends_it)
{
    program_run how;
    // The exponent is parsed but not run.
    how.arguments = {"-selftest", "81119"};
    // The run installs the stop handler before it prints its first stage 1 line.
    how.signal_after_text = "Starting stage 1 P-1, M968819";
    how.signal_number = SIGTERM;
    program_result r = run(how);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("Assuming exponent is trial factored to 45 bits\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tSIGTERM caught.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("\nPassed tests: 0\nFailed tests: 1\n"), std::string::npos) << r.err;
    // 81119 is also the exponent of the next selftest case, so this rules out both that case and a
    // run of the argument.
    EXPECT_EQ(r.err.find("Testing exponent 81119"), std::string::npos);
    EXPECT_FALSE(holds_checkpoint_files());
}

// Each results line has its JSON object beside it, carrying the bounds the run covered.
// 642953 and 2571809 divide 2^80369 - 1 (k = 4 and 16) and stage 1 finds both at once;
// 5033271713 of 2^81119 - 1 needs stage 2 at B1 = 50 (its k holds 277); 2^80051 - 1 has no
// factor within these bounds.
TEST_F(run_modes, json_results_beside_the_text_results)
{
    // The three lines cover a factor from stage 1, a factor from stage 2 and no factor. N/A counts
    // as having no assignment ID, so the third result carries no aid.
    write_text_file(folder + "/worktodo.txt",
                    "Pminus1=ABCDEF012345,1,2,80369,-1,300,400\nPminus1=1,2,81119,-1,50,2000\n"
                    "Pminus1=N/A,1,2,80051,-1,50,200\n");
    write_text_file(folder + "/Torvel.ini", "UserName=alice\nComputerName=box_7\n");
    program_result r = run({});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    // The text gives the product 642953 * 2571809 = 1653552311977, where the JSON lists both
    // primes. B2 reads 300 although 400 was asked for, since the factors came from stage 1 and
    // stage 2 did not run.
    EXPECT_EQ(file("results.txt"),
              "M80369 has a factor: 1653552311977 (P-1, B1=300, B2=300, e=0, n=4K, aid=ABCDEF012345 "
              "Torvel v0.22.notstable)\n"
              "M81119 has a factor: 5033271713 (P-1, B1=50, B2=2000, e=2, n=4K Torvel v0.22.notstable)\n"
              "M80051 found no factor (P-1, B1=50, B2=200, e=2, n=4K Torvel v0.22.notstable)\n");
    std::vector<json_object> lines = parse_json_lines(file("results.json.txt"));
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::string> head = {"status", "exponent", "worktype", "fft-length", "B1"};
    // Builds the expected keys in file order: for the first line head, factors, program,
    // timestamp, then aid, user and computer. The comparison depends on that order.
    auto keys = [&](std::vector<std::string> middle, std::vector<std::string> end) {
        std::vector<std::string> all = head;
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), {"program", "timestamp"});
        all.insert(all.end(), end.begin(), end.end());
        return all;
    };
    EXPECT_EQ(keys_of(lines[0]), keys({"factors"}, {"aid", "user", "computer"}));
    EXPECT_EQ(keys_of(lines[1]), keys({"B2", "factors"}, {"user", "computer"}));
    EXPECT_EQ(keys_of(lines[2]), keys({"B2"}, {"user", "computer"}));
    const int exponents[] = {80369, 81119, 80051}, b1[] = {300, 50, 50};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i]["exponent"], exponents[i]);
        EXPECT_EQ(lines[i]["worktype"], "P-1");
        EXPECT_EQ(lines[i]["fft-length"], 4096);
        EXPECT_EQ(lines[i]["B1"], b1[i]);
        EXPECT_EQ(lines[i]["program"]["name"], "Torvel");
        EXPECT_EQ(lines[i]["program"]["version"], "0.22.notstable");
        EXPECT_EQ(lines[i]["user"], "alice");
        EXPECT_EQ(lines[i]["computer"], "box_7");
        expect_recent_utc_timestamp(lines[i]);
    }
    EXPECT_EQ(lines[0]["status"], "F");
    EXPECT_EQ(lines[0]["factors"], (std::vector<std::string>{"642953", "2571809"}));
    EXPECT_EQ(lines[0]["aid"], "ABCDEF012345");
    EXPECT_EQ(lines[1]["status"], "F");
    EXPECT_EQ(lines[1]["B2"], 2000);
    EXPECT_EQ(lines[1]["factors"], (std::vector<std::string>{"5033271713"}));
    EXPECT_EQ(lines[2]["status"], "NF");
    EXPECT_EQ(lines[2]["B2"], 200);
    EXPECT_FALSE(exists("results.json.txt.lck"));
}

// Without an ini file the JSON file has its default name; an empty JsonResultsFile, or
// one naming another file, is obeyed.
TEST_F(run_modes, json_results_file_setting)
{
    const struct {
        const char* ini;   // nullptr: no ini file
        const char* json_file;
    } cases[] = {
        {nullptr, "results.json.txt"},
        {"JsonResultsFile=\n", nullptr},
        {"JsonResultsFile=  \r\n", nullptr},
        {"JsonResultsFile=mine.json\n", "mine.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no ini file");
        // All cases share one folder, so an ini file left from the previous case would decide this
        // one.
        std::remove((folder + "/Torvel.ini").c_str());
        if (c.ini) write_text_file(folder + "/Torvel.ini", c.ini);
        program_run how;
        how.arguments = {"-b1", "300", "-b2", "300", "81119"};
        program_result r = run(how);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        // Both names are checked in each round, so that a default file written beside mine.json is
        // noticed too.
        for (const char* name : {"results.json.txt", "mine.json"}) {
            // The null check has to come first, since a std::string must not be compared with a
            // null pointer.
            const bool written = c.json_file && std::string(name) == c.json_file;
            EXPECT_EQ(exists(name), written) << name;
            if (written) {
                std::vector<json_object> lines = parse_json_lines(file(name));
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0]["factors"], (std::vector<std::string>{"5033271713"}));
                // None of the ini texts names a user, so the key is left out rather than written
                // empty.
                EXPECT_FALSE(lines[0].contains("user"));
            }
            std::remove((folder + "/" + name).c_str());
        }
        // Turning the JSON file off leaves the text results in place.
        EXPECT_NE(file("results.txt").find("M81119 has a factor: 5033271713"), std::string::npos);
        // A line left here would satisfy the check above in the next round, whatever that run
        // wrote.
        std::remove((folder + "/results.txt").c_str());
    }
}

} // namespace
