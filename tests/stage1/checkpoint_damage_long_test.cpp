// The damaged checkpoints of longer runs: single flipped bits in a stage 1 residue and in a
// late stage 2 accumulator, which a reader without checks resumed into "found no factor".
#include "damaged_checkpoints.h"

namespace {

// 156948679 - 1 = 2 * 3^4 * 968819: any B1 from 81 finds it in stage 1.
TEST_F(DamagedCheckpoints, Stage1At48K)
{
    args = {"-c", "5000"};
    run_reference(968819, "156948679", "Pminus1=N/A,1,2,968819,-1,20000,20000", args);
    const std::string done = file("c968819s1"), partial = file("t968819s1");
    // The cases below expect a checksum refusal, which a file without a checksum could not give.
    ASSERT_TRUE(parse_checkpoint_bytes(partial, p).checksummed);
    const std::string c = "c968819s1", restart = "The backup t968819s1 does not exist. Restarting test.\n";
    std::vector<damage_case> cases;
    // One bit near the bottom of the residue, one in the middle and the topmost, p - 1.
    for (size_t bit : {size_t(3), size_t(500001), size_t(p - 1)})
        cases.push_back({"residue bit " + std::to_string(bit),
                         {{c, flip_bit(partial, bit)}},
                         {refusal(c, checksum_wrong), restart}});
    // With a good t file the run goes on from there, so no restart line is expected.
    cases.push_back({"completion record, good backup",
                     {{c, flip_bit(done, 4242)}, {"t968819s1", partial}},
                     {refusal(c, checksum_wrong)}});
    run_table("stage 1 at 48K", cases);
}

// 10509037975912491881 - 1 needs B1 = 983 and B2 = 124000 (a prime above 120000).
TEST_F(DamagedCheckpoints, Stage2At432K)
{
    args = {"-c", "2000", "-nrp2", "20"};
    // Only the reference run saves its copies; the runs of the table use args without that option.
    std::vector<std::string> reference_args = args;
    reference_args.insert(reference_args.end(), {"-s", "saved"});
    keep_stage1_files("SaveFolder=saved\n");
    run_reference(7990427, "10509037975912491881", "Pminus1=N/A,1,2,7990427,-1,983,124000", reference_args);
    std::string done;
    std::vector<std::string> stage2_copies;
    for (const std::string& copy : folder_files(folder + "/saved")) {
        const std::string bytes = file("saved/" + copy);
        // A nonzero word 10 marks a stage 2 file. Of the rest, only the one with word 3 equal to
        // 2, a finished stage 1, is kept; stage 2 cannot resume without it.
        if (field_of(bytes, 10) != 0)
            stage2_copies.push_back(bytes);
        else if (field_of(bytes, 3) == 2)
            done = bytes;
    }
    // Orders the copies by work done, words 18 and 19 added in 64 bits so that the sum cannot
    // overflow.
    std::sort(stage2_copies.begin(), stage2_copies.end(), [this](const std::string& a, const std::string& b) {
        return int64_t(field_of(a, 18)) + field_of(a, 19) < int64_t(field_of(b, 18)) + field_of(b, 19);
    });
    ASSERT_FALSE(done.empty());
    ASSERT_GE(stage2_copies.size(), 3u);
    // With 10 copies these are indices 8 and 5. The size check above keeps size() - 2 from
    // wrapping.
    const std::string late = stage2_copies[stage2_copies.size() - 2], earlier = stage2_copies[stage2_copies.size() / 2];
    const std::string s1 = "c7990427s1", c = "c7990427s2";
    // The finished stage 1 file is intact in both cases, so a refusal costs stage 2 work only.
    const std::vector<damage_case> cases = {
        {"late accumulator",
         {{s1, done}, {c, flip_bit(late, 77777)}},
         {refusal(c, checksum_wrong), "The backup t7990427s2 does not exist. Restarting stage 2.\n"}},
        {"late accumulator, good backup",
         {{s1, done}, {c, flip_bit(late, 123)}, {"t7990427s2", earlier}},
         {refusal(c, checksum_wrong)}},
    };
    run_table("stage 2 at 432K", cases);
}

}  // namespace
