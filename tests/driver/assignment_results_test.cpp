// Every assignment ends with exactly one result, for the bounds its line asked: whole runs
// from a fresh folder, the result and JSON lines they leave, the work file and the status.
#include "tests/driver/run_fixture.h"

#include "tests/support/json_lines.h"

namespace {

struct assignment_results : run_folder {
    void SetUp() override
    {
        run_folder::SetUp();
        // M269189 runs at 14K.
        for (const std::string& name : files_named("_threads.txt"))
            write_text_file(folder + "/" + name, file(name) + "   14  256  128  128   1.0000\n");
    }
    std::vector<std::string> files_named(const std::string& end)
    {
        std::vector<std::string> names;
        DIR* listing = opendir(folder.c_str());
        while (dirent* entry = listing ? readdir(listing) : nullptr) {
            const std::string name = entry->d_name;
            if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
                names.push_back(name);
        }
        if (listing) closedir(listing);
        return names;
    }
    program_result run_work(const std::string& work, const std::string& stop_after = "",
                            const std::vector<std::string>& arguments = {})
    {
        write_text_file(folder + "/worktodo.txt", work);
        program_run how;
        how.arguments = arguments;
        how.signal_after_text = stop_after;
        return run(how);
    }
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

struct expected_result {
    const char* text;       // the results line up to its version
    const char* status;     // "F" or "NF"
    int b1;
    int b2;                 // 0: no B2 key
};

const char version[] = " Torvel v0.22.notstable)";

TEST_F(assignment_results, each_line_of_a_work_file_gets_its_own_result)
{
    const struct {
        const char* name;
        const char* ini;    // Torvel.ini, "" for none
        std::string work;
        std::vector<expected_result> results;
        std::vector<const char*> said;   // on the console, in order
    } cases[] = {
        {"stage 1 only, no factor", "", "Pminus1=N/A,1,2,81119,-1,50,50\n",
         {{"M81119 found no factor (P-1, B1=50, B2=50, e=0, n=4K", "NF", 50, 0}},
         {}},
        {"B2 below B1, no factor", "", "Pminus1=N/A,1,2,81119,-1,50,20\n",
         {{"M81119 found no factor (P-1, B1=50, B2=50, e=0, n=4K", "NF", 50, 0}},
         {}},
        // The files of the first line go with it: the second starts from nothing.
        {"a later line with larger bounds", "",
         "Pminus1=N/A,1,2,81119,-1,300,300\nPminus1=N/A,1,2,81119,-1,1000,100000\n",
         {{"M81119 has a factor: 5033271713 (P-1, B1=300, B2=300, e=0, n=4K", "F", 300, 0},
          {"M81119 has a factor: 5033271713 (P-1, B1=1000, B2=1000, e=0, n=4K", "F", 1000, 0}},
         {}},
        // Kept stage 1 files of a smaller B1 cannot answer for a larger one.
        {"kept stage 1 files of a smaller B1", "KeepStage1SaveFile=1\n",
         "Pminus1=N/A,1,2,81119,-1,50,50\nPminus1=N/A,1,2,81119,-1,1000,1000\n",
         {{"M81119 found no factor (P-1, B1=50, B2=50, e=0, n=4K", "NF", 50, 0},
          {"M81119 has a factor: 5033271713 (P-1, B1=1000, B2=1000, e=0, n=4K", "F", 1000, 0}},
         {"The stage 1 checkpoint of M81119 covers B1 = 50, less than the B1 = 1000 asked: stage 1 starts over.\n"}},
        // Kept stage 1 files of a larger B1 may serve: the line reports what they cover.
        {"kept stage 1 files of a larger B1", "KeepStage1SaveFile=1\n",
         "Pminus1=N/A,1,2,81119,-1,50,50\nPminus1=N/A,1,2,81119,-1,40,847\n",
         {{"M81119 found no factor (P-1, B1=50, B2=50, e=0, n=4K", "NF", 50, 0},
          {"M81119 has a factor: 5033271713 (P-1, B1=50, B2=847, e=2, n=4K", "F", 50, 847}},
         {"Using B1 = 50 from savefile.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : {"results.txt", "results.json.txt", "Torvel.ini"})
            std::remove((folder + "/" + name).c_str());
        if (c.ini[0]) write_text_file(folder + "/Torvel.ini", c.ini);
        const program_result r = run_work(c.work);
        EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
        size_t at = 0;
        for (const char* text : c.said) {
            at = r.out.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << "\n" << r.out;
        }
        const std::vector<std::string> texts = lines_of(file("results.txt"));
        const std::vector<json_object> objects = parse_json_lines(file("results.json.txt"));
        ASSERT_EQ(texts.size(), c.results.size()) << file("results.txt");
        ASSERT_EQ(objects.size(), c.results.size());
        for (size_t k = 0; k < c.results.size(); k++) {
            const expected_result& e = c.results[k];
            EXPECT_EQ(texts[k], e.text + std::string(version));
            EXPECT_EQ(objects[k]["status"], e.status);
            EXPECT_EQ(objects[k]["B1"], e.b1);
            EXPECT_EQ(objects[k].contains("B2"), e.b2 != 0) << objects[k].dump();
            if (e.b2) EXPECT_EQ(objects[k]["B2"], e.b2);
        }
        EXPECT_EQ(file("worktodo.txt"), "");
        // Only stage 1 files that the settings keep stay behind.
        for (const std::string& name : {"c81119s2", "t81119s2", "M81119.pending"}) EXPECT_FALSE(exists(name)) << name;
        EXPECT_EQ(exists("c81119s1"), c.ini[0] != 0);
        std::remove((folder + "/c81119s1").c_str());
        std::remove((folder + "/t81119s1").c_str());
    }
}

// Stage 2 stopped at B2 = 100000 and its line raised to 400000 before the next start: the
// stage 2 file covers too little, stage 2 starts over from the stage 1 result and reaches
// the factor 273605853113 of M269189, whose largest prime of f - 1 lies above 100000.
TEST_F(assignment_results, a_raised_b2_is_covered)
{
    // The pairing route's checkpoint and plan.
    write_text_file(folder + "/Torvel.ini", "Stage2Route=0\n");
    // Checkpoints close together: the stop comes long before stage 2 ends.
    program_result stopped = run_work("Pminus1=N/A,1,2,269189,-1,10000,100000\n", "Transforms:", {"-c", "100"});
    ASSERT_TRUE(exists("c269189s2")) << stopped.out;
    const program_result r = run_work("Pminus1=N/A,1,2,269189,-1,10000,400000\n");
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("The stage 2 checkpoint of M269189 covers B2 = 100000, less than the B2 = 400000 asked: "
                         "stage 2 starts over.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(file("results.txt"),
              "M269189 has a factor: 273605853113 (P-1, B1=10000, B2=400000, e=6, n=14K Torvel v0.22.notstable)\n");
    EXPECT_FALSE(holds_checkpoint_files());
}

// What stage 2 plans for a line does not depend on the line before it: each line's plan and
// result are those it gets alone (the first line's plan uses e = 6, the second's alone e = 2).
TEST_F(assignment_results, a_line_is_planned_as_if_it_ran_alone)
{
    const std::string first = "Pminus1=N/A,1,2,12497,-1,100,250000\n", second = "Pminus1=N/A,1,2,81119,-1,50,5000\n";
    auto plan_and_result = [&](const std::string& work, int p) {
        std::remove((folder + "/results.txt").c_str());
        const program_result r = run_work(work);
        EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
        const std::string mark = "Starting stage 1 P-1, M" + std::to_string(p);
        const size_t from = r.out.find(mark);
        const size_t plan = r.out.find("Using b1 = ", from);
        EXPECT_NE(plan, std::string::npos) << r.out;
        const std::vector<std::string> results = lines_of(file("results.txt"));
        return r.out.substr(plan, r.out.find('\n', plan) - plan) + "\n" + (results.empty() ? "" : results.back());
    };
    const std::string alone = plan_and_result(second, 81119);
    EXPECT_NE(alone.find(", e = 2,"), std::string::npos) << alone;
    EXPECT_EQ(plan_and_result(first + second, 81119), alone);
}

} // namespace

namespace {

// A stored end that cannot be read whole (here cut short) is named, set aside for the user,
// and the assignment runs from its checkpoints as if none were stored.
TEST_F(assignment_results, a_damaged_stored_end_is_set_aside)
{
    write_text_file(folder + "/M81119.pending", "Torvel result being recorded\nexponent=81119\nassign");
    const program_result r = run_work("Pminus1=N/A,1,2,81119,-1,300,300\n");
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("M81119.pending is damaged: it is not a whole result of M81119.\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("M81119.pending is set aside as M81119.pending.damaged.\n"), std::string::npos) << r.err;
    EXPECT_TRUE(exists("M81119.pending.damaged"));
    EXPECT_FALSE(exists("M81119.pending"));
    EXPECT_EQ(file("results.txt"),
              "M81119 has a factor: 5033271713 (P-1, B1=300, B2=300, e=0, n=4K Torvel v0.22.notstable)\n");
    EXPECT_EQ(file("worktodo.txt"), "");
}

} // namespace
