// Whole runs that meet damaged checkpoint files: every damage is refused with one line
// naming the file and the reason, the other file or a fresh start takes over, and the
// assignment ends in the result line of an undamaged run.
#include "damaged_checkpoints.h"

namespace {

// 5033271713 - 1 = 2^5 * 7 * 277 * 81119: stage 1 finds it from B1 = 277, and with
// B1 = 50 stage 2 finds it from B2 = 277.
const char* const factor_81119 = "5033271713";

// Stage 1 with B1 = B2 = 300: the factor comes from the stage 1 GCD, and the files stay.
TEST_F(DamagedCheckpoints, Stage1)
{
    // A checkpoint every 100 iterations leaves two files behind: the completion record under c and
    // the last partial one under t.
    args = {"-c", "100"};
    run_reference(81119, factor_81119, "Pminus1=N/A,1,2,81119,-1,300,300", args);
    const std::string done = file("c81119s1"), partial = file("t81119s1");
    ASSERT_TRUE(parse_checkpoint_bytes(done, p).checksummed);
    ASSERT_TRUE(parse_checkpoint_bytes(partial, p).checksummed);
    // The damaged values below are built on this iteration, for instance (1 << 30) | 401 =
    // 1073742225. The next check makes sure that done is a later record than partial.
    ASSERT_EQ(field_of(partial, 2), 401);
    ASSERT_GT(field_of(done, 2), 401);
    // Both exponents need 2535 words of 32 bits, so the two files have the same size and a size
    // check cannot tell them apart.
    run_args({"81101", "-b1", "300", "-b2", "300", "-c", "100"});
    const std::string foreign = file("c81101s1");  // another exponent of the same size
    ASSERT_EQ(foreign.size(), done.size());

    const std::string restart = "The backup t81119s1 does not exist. Restarting test.\n";
    const std::string c = "c81119s1";
    // The first rows are controls with no refusal expected. A checksum cut by 3 bytes counts as
    // absent, and the file is then accepted on its record alone.
    std::vector<damage_case> cases = {
        {"undamaged, resumed at the completion record", {{c, done}, {"t81119s1", partial}}, {}},
        {"undamaged older file", {{c, older(partial)}}, {}},
        {"checksum cut short: the record is whole", {{c, partial.substr(0, partial.size() - 3)}}, {}},
    };
    // Bit 32 * 1000 + 7 is bit 7 of word 1000. The residue ends at bit p - 1; bit p = 81119 is the
    // one spare bit of the last word (2535 * 32 = 81120), and the checksum must cover it too.
    for (size_t bit : {size_t(0), size_t(12345), size_t(32 * 1000 + 7), size_t(p - 1), size_t(p)})
        cases.push_back({"residue bit " + std::to_string(bit),
                         {{c, flip_bit(partial, bit)}},
                         {refusal("c81119s1", checksum_wrong), restart}});
    cases.push_back({"residue of the completion record, good backup",
                     {{c, flip_bit(done, 777)}, {"t81119s1", partial}},
                     {refusal("c81119s1", checksum_wrong)}});
    // The bit moves with the word: word 0 loses bit 3, word 1 bit 8, word 6 bit 1. As 5 and 32
    // share no factor, the 25 words are hit at 25 different positions.
    for (int field = 0; field < 25; field++)
        cases.push_back({"trailer word " + std::to_string(field),
                         {{c, flip_trailer_bit(partial, field, (5 * field + 3) % 32)}},
                         {refusal("c81119s1", checksum_wrong)}});
    // Word 25 tells a reader that a checksum follows. Damage there has a reason of its own, and
    // the file must not pass as an older one without a checksum.
    cases.push_back({"checksum marker",
                     {{c, flip_trailer_bit(partial, 25, 9)}},
                     {refusal("c81119s1", "the words after its trailer are not a checksum")}});
    cases.push_back({"checksum", {{c, flip_trailer_bit(partial, 26, 30)}}, {refusal("c81119s1", checksum_wrong)}});

    // Older files: no checksum, so the fields' ranges and the Jacobi check are what refuses them.
    const struct {
        int field;
        int32_t value;
        // Part of the refusal text. Some entries stop where a number from the run would follow, as
        // in "is not between 1 and ".
        const char* reason;
    } older_fields[] = {
        {2, -401, "its iteration -401 is not between 1 and "},
        {2, 0, "its iteration 0 is not between 1 and "},
        {2, (1 << 30) | 401, "its iteration 1073742225 is not between 1 and "},
        {3, 7, "its stage 7 is not 0 to 3"},
        {3, -1, "its stage -1 is not 0 to 3"},
        {3, 2, "its stage 2 needs all "},
        {3, 0, "its stage 0 (fresh) is at iteration 401"},
        {1, 1073790976, "its FFT length 1073790976 is not a positive multiple of 1024 up to 65536K"},
        {1, 0, "its FFT length 0 is not"},
        {1, 4096 + 1, "its FFT length 4097 is not"},
        {5, -300, "its B1 -300 is not positive"},
        {5, 0, "its B1 0 is not positive"},
        {4, -1, "its elapsed time -1 is negative"},
        {10, 5000, "it holds stage 2 fields (word 10 is 5000)"},
        {0, 81101, "it belongs to the exponent 81101"},
    };
    // One word is changed and the rest stays valid, so the refusal can be traced to that field.
    // FFT length 1073790976, for example, is 1048624 * 1024: it passes as a multiple of 1024 and
    // fails only the limit of 65536K. 4097 is the reverse, small enough but not a multiple.
    for (const auto& f : older_fields)
        cases.push_back({"older file, word " + std::to_string(f.field) + " = " + std::to_string(f.value),
                         {{c, with_field(partial, f.field, f.value)}},
                         {refusal("c81119s1", f.reason), restart}});
    // A Jacobi symbol is 1 or -1 for a residue that shares no factor with the modulus, so a
    // flipped bit can leave it as it was and go unseen. Only bits that do change it can be
    // expected to cause a refusal.
    for (size_t bit : symbol_changing_bits(older(partial), 3))
        cases.push_back({"older file, residue bit " + std::to_string(bit),
                         {{c, flip_bit(older(partial), bit)}},
                         {refusal("c81119s1", "its residue has Jacobi symbol")}});
    // The backup is an older file as well, so the run has to accept it without a checksum after
    // refusing the first.
    for (size_t bit : symbol_changing_bits(older(done), 2))
        cases.push_back({"older completion record, residue bit " + std::to_string(bit),
                         {{c, flip_bit(older(done), bit)}, {"t81119s1", older(partial)}},
                         {refusal("c81119s1", "its residue has Jacobi symbol")}});

    // A record is 2535 residue words and 25 trailer words, 2560 * 4 = 10240 bytes. Cutting at 5000
    // ends inside the residue.
    cases.push_back({"cut inside the record",
                     {{c, partial.substr(0, 5000)}},
                     {refusal("c81119s1", "it has 5000 of the 10240 bytes of a record")}});
    // An empty file is not the same as a missing one: it is refused by name, and then the backup
    // is used.
    cases.push_back({"zero length, good backup",
                     {{c, {}}, {"t81119s1", partial}},
                     {refusal("c81119s1", "it has 0 of the 10240 bytes of a record")}});
    // This file is whole and carries its own valid checksum, so only the exponent in word 0 gives
    // it away.
    cases.push_back(
        {"another exponent's file", {{c, foreign}}, {refusal("c81119s1", "it belongs to the exponent 81101")}});
    // At the full size there are words after the trailer, and random ones fail as a checksum
    // marker. The next case has just a record's length, so it is read as an older file and fails
    // on the exponent; its reason stops before that random number.
    cases.push_back({"random bytes of the file's size",
                     {{c, random_bytes(done.size(), random)}},
                     {refusal("c81119s1", "the words after its trailer are not a checksum")}});
    cases.push_back({"random bytes of a record's size",
                     {{c, random_bytes(record_size(), random)}, {"t81119s1", partial}},
                     {refusal("c81119s1", "it belongs to the exponent ")}});
    cases.push_back(
        {"c bad, t good", {{c, flip_bit(done, 5)}, {"t81119s1", partial}}, {refusal("c81119s1", checksum_wrong)}});
    // Two different kinds of damage, so each message must give the reason of its own file.
    cases.push_back({"both bad",
                     {{c, flip_bit(done, 5)}, {"t81119s1", partial.substr(0, 100)}},
                     {refusal("c81119s1", checksum_wrong),
                      "The backup t81119s1 appears to be corrupt: it has 100 of the 10240 bytes of a record. "
                      "Restarting test.\n"}});
    run_table("stage 1 table", cases);
}

// Stage 2 with B1 = 50, B2 = 5000 in two passes: the files of a stopped stage 2 are the
// save-all copies of an undamaged run.
TEST_F(DamagedCheckpoints, Stage2)
{
    args = {"-c", "20", "-nrp2", "7"};
    // The extra option makes the reference run save each checkpoint. The table's runs use args
    // without it.
    std::vector<std::string> reference_args = args;
    reference_args.insert(reference_args.end(), {"-s", "saved"});
    keep_stage1_files("SaveFolder=saved\n");
    run_reference(81119, factor_81119, "Pminus1=N/A,1,2,81119,-1,50,5000", reference_args);

    std::vector<std::string> stage1_copies, stage2_copies;
    for (const std::string& name : folder_files(folder + "/saved")) {
        const std::string bytes = file("saved/" + name);
        ASSERT_TRUE(parse_checkpoint_bytes(bytes, p).checksummed) << name;
        (field_of(bytes, 10) == 0 ? stage1_copies : stage2_copies).push_back(bytes);
    }
    // Word 2 is the iteration, so the last copy is the end of stage 1 and the one before it is
    // still inside the stage. Folder order is not relied on.
    std::sort(stage1_copies.begin(), stage1_copies.end(),
              [this](const std::string& a, const std::string& b) { return field_of(a, 2) < field_of(b, 2); });
    // Stage 2 copies in the order they were written: by the transforms done.
    std::sort(stage2_copies.begin(), stage2_copies.end(), [this](const std::string& a, const std::string& b) {
        // The first term is widened to 64 bits before the addition, which two large 32-bit counts
        // could overflow.
        return int64_t(field_of(a, 18)) + field_of(a, 19) < int64_t(field_of(b, 18)) + field_of(b, 19);
    });
    // done and before need two stage 1 copies; the stage 2 copies must be enough to have one in
    // each pass.
    ASSERT_GE(stage1_copies.size(), 2u);
    ASSERT_GE(stage2_copies.size(), 8u);
    const std::string done = stage1_copies.back(), before = stage1_copies[stage1_copies.size() - 2];
    // Word 3 is 2 once stage 1 is complete and 1 while it runs. Stage 2 can start from the first
    // kind only, which is why before serves as a stage 1 backup.
    ASSERT_EQ(field_of(done, 3), 2);
    ASSERT_EQ(field_of(before, 3), 1);
    // A checkpoint inside the second pass, and an earlier one.
    auto late = std::find_if(stage2_copies.begin(), stage2_copies.end(),
                             [this](const std::string& b) { return field_of(b, 14) == 4 && field_of(b, 15) > 3; });
    // Word 14 is the start of the pass, 4 in the second one, and word 15 the row to resume at. A
    // row above 3 means that mid has work of both passes behind it.
    ASSERT_NE(late, stage2_copies.end());
    // A quarter of the way in, index 2 of 8 copies. The next check confirms that it belongs to the
    // first pass, so falling back to it crosses a pass boundary.
    const std::string mid = *late, early = stage2_copies[stage2_copies.size() / 4];
    ASSERT_LT(field_of(early, 14), 4);
    run_args({"81101", "-b1", "300", "-b2", "300", "-c", "100"});
    const std::string foreign = file("c81101s1");

    const std::string restart = "The backup t81119s2 does not exist. Restarting stage 2.\n";
    const std::string c = "c81119s2", s1 = "c81119s1";
    // Both rows are controls: mid has to resume without a refusal, with its checksum and without
    // it, or the refusals below would prove little.
    std::vector<damage_case> cases = {
        {"undamaged, resumed in the second pass", {{s1, done}, {c, mid}}, {}},
        {"undamaged older files", {{s1, older(done)}, {c, older(mid)}}, {}},
    };
    // As in stage 1, p - 1 is the top bit of the accumulator and p the spare bit after it.
    for (size_t bit : {size_t(0), size_t(40000), size_t(p - 1), size_t(p)})
        cases.push_back({"accumulator bit " + std::to_string(bit),
                         {{s1, done}, {c, flip_bit(mid, bit)}},
                         {refusal("c81119s2", checksum_wrong), restart}});
    cases.push_back({"accumulator, good backup",
                     {{s1, done}, {c, flip_bit(mid, 999)}, {"t81119s2", early}},
                     {refusal("c81119s2", checksum_wrong)}});
    // The multiplier 7 is odd, so again no two words are hit at the same bit position: word 0 at
    // bit 1, word 1 at bit 8, word 5 at bit 4.
    for (int field = 0; field < 25; field++)
        cases.push_back({"trailer word " + std::to_string(field),
                         {{s1, done}, {c, flip_trailer_bit(mid, field, (7 * field + 1) % 32)}},
                         {refusal("c81119s2", checksum_wrong)}});
    cases.push_back({"checksum marker",
                     {{s1, done}, {c, flip_trailer_bit(mid, 25, 20)}},
                     {refusal("c81119s2", "the words after its trailer are not a checksum")}});
    cases.push_back(
        {"checksum", {{s1, done}, {c, flip_trailer_bit(mid, 26, 0)}}, {refusal("c81119s2", checksum_wrong)}});

    // Older files: the plan and position checks refuse what no plan can have.
    const int row = field_of(mid, 15), pair = field_of(mid, 16);
    // Values close to valid ones show where each limit lies: 45 is a multiple of 15 but not of 30,
    // 14 is even but above 12, and 9 is one past the largest nrp. B1 = 60 would be fine by itself
    // and fails only against the stage 1 file's 50.
    const struct {
        int field;
        int32_t value;
        // A std::string here, because some reasons are put together at run time from the row and
        // pair index of mid. An odd row plus 1 is even, which no plan can resume at.
        std::string reason;
    } older_fields[] = {
        {3, 1, "its stage 1 is not 2 or 3"},
        {5, 60, "its B1 60 is not the stage 1 checkpoint's 50"},
        {5, -50, "its B1 -50 is not the stage 1 checkpoint's 50"},
        {10, 40, "its B2 40 is not above its B1 50"},
        {10, 0, "its B2 0 is not above its B1 50"},
        {10, -5000, "its B2 -5000 is not above its B1 50"},
        {11, 45, "its d 45 is not a positive multiple of 30"},
        {11, 30 | (1 << 20), "its d 1048606 is not a positive multiple of 30"},
        {12, 3, "its e 3 is not one of 2, 4, ..., 12"},
        {12, 14, "its e 14 is not one of 2, 4, ..., 12"},
        {13, 0, "its nrp 0 is not between 1 and 8"},
        {13, 9, "its nrp 9 is not between 1 and 8"},
        {14, -1, "its pass start -1 is not between 0 and 8"},
        {14, 12, "its pass start 12 is not between 0 and 8"},
        {15, row + 1, "its resume row " + std::to_string(row + 1) + " is not an odd row"},
        {15, 1 << 24, "its resume row 16777216 is not an odd row"},
        {16, pair + 1, "its pair index " + std::to_string(pair + 1) + " is not " + std::to_string(pair)},
        {19, -7, "its stage 2 count in word 19 is negative (-7)"},
        {0, 81101, "it belongs to the exponent 81101"},
    };
    // The stage 1 file is good in each of these, so the fallback is a fresh stage 2 and not a
    // fresh test.
    for (const auto& f : older_fields)
        cases.push_back({"older file, word " + std::to_string(f.field) + " = " + std::to_string(f.value),
                         {{s1, done}, {c, with_field(mid, f.field, f.value)}},
                         {refusal("c81119s2", f.reason), restart}});

    // 10000 bytes end within the 10140 bytes of the accumulator, before the trailer starts.
    cases.push_back({"cut inside the record",
                     {{s1, done}, {c, mid.substr(0, 10000)}},
                     {refusal("c81119s2", "it has 10000 of the 10240 bytes of a record")}});
    cases.push_back({"zero length, good backup",
                     {{s1, done}, {c, {}}, {"t81119s2", early}},
                     {refusal("c81119s2", "it has 0 of the 10240 bytes of a record")}});
    // A stage 1 file under a stage 2 name: the exponent is what it is refused for.
    cases.push_back({"another exponent's file",
                     {{s1, done}, {c, foreign}},
                     {refusal("c81119s2", "it belongs to the exponent 81101")}});
    cases.push_back({"random bytes",
                     {{s1, done}, {c, random_bytes(mid.size(), random)}},
                     {refusal("c81119s2", "the words after its trailer are not a checksum")}});
    cases.push_back({"c bad, t good",
                     {{s1, done}, {c, flip_bit(mid, 3)}, {"t81119s2", early}},
                     {refusal("c81119s2", checksum_wrong)}});
    // The backup is cut to 64 bytes, so it fails on its length while the first file fails on its
    // checksum.
    cases.push_back({"both bad",
                     {{s1, done}, {c, flip_bit(mid, 3)}, {"t81119s2", early.substr(0, 64)}},
                     {refusal("c81119s2", checksum_wrong),
                      "The backup t81119s2 appears to be corrupt: it has 64 of the 10240 bytes of a record. "
                      "Restarting stage 2.\n"}});
    // The stage 1 record under the stage 2 files: a damaged one is refused and stage 1
    // ends again from its backup (or from the start), then stage 2 starts afresh.
    cases.push_back({"stage 1 result damaged, stage 1 backup good",
                     {{s1, flip_bit(done, 100)}, {"t81119s1", before}, {c, mid}},
                     {refusal("c81119s1", checksum_wrong)}});
    // mid is intact, but with no usable stage 1 record the whole test starts over.
    cases.push_back({"both stage 1 files damaged",
                     {{s1, flip_bit(done, 100)}, {"t81119s1", flip_bit(before, 9)}, {c, mid}},
                     {refusal("c81119s1", checksum_wrong), "The backup t81119s1 appears to be corrupt: " +
                                                               std::string(checksum_wrong) + ". Restarting test.\n"}});
    run_table("stage 2 table", cases);
}

}  // namespace

namespace {

// A process killed at any moment, here while it writes a checkpoint at every iteration,
// leaves whole files: the next start resumes without a refusal and ends in the result line.
TEST_F(DamagedCheckpoints, KilledWhileWritingCheckpoints)
{
    args = {"-c", "1"};
    run_reference(81119, factor_81119, "Pminus1=N/A,1,2,81119,-1,300,300", args);
    // Read from the completion record so that the last kill point follows the length of the run:
    // length - 3 is word 2 minus 5, close to the end but still in stage 1.
    const int length = field_of(file("c81119s1"), 2) - 2;
    int resumed = 0;
    for (int at : {5, 101, 222, 333, length - 3}) {
        SCOPED_TRACE("killed after iteration " + std::to_string(at));
        program_run how;
        how.arguments = args;
        // The exponent after the number keeps "Iteration 5" from matching "Iteration 50".
        how.signal_after_text = "Iteration " + std::to_string(at) + " M81119";
        // SIGKILL cannot be caught, so the program has no chance to finish or tidy up a file it is
        // writing.
        how.signal_number = SIGKILL;
        place_files({});
        const program_result killed = run(how);
        // A run that ended before the signal would leave nothing to resume, so the test stops
        // here.
        ASSERT_EQ(killed.killed_by, SIGKILL) << killed.out;
        // The result line compared below must come from the resumed run.
        std::remove((folder + "/results.txt").c_str());
        const program_result r = run_args(args);
        EXPECT_EQ(r.err.find("appears to be corrupt"), std::string::npos) << r.err;
        // A restart from the beginning would end in the same result line, so the resume message is
        // checked separately.
        EXPECT_NE(r.out.find("Continuing stage 1 from a partial result of M81119"), std::string::npos) << r.out;
        EXPECT_EQ(file("results.txt"), reference_line) << r.out << r.err;
        resumed += file("results.txt") == reference_line;
    }
    std::printf("killed while writing: %d of 5 resumed to the right result line\n", resumed);
}

}  // namespace
