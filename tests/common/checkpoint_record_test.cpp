// The trailer record against the word layout of the checkpoint files.
#include <gtest/gtest.h>

#include <vector>

#include "common/checkpoint_record.h"

namespace {

// Every field lands in its own word, the words no field names keep what they held, and
// reading gives back what was written; for p whose residue ends mid-word and on a word.
TEST(checkpoint_trailer, fields_land_in_their_words_and_leave_the_rest)
{
    // Each row ties a member pointer to its offset counted from the end of the residue. Words 6 to
    // 9 have no row, so the test holds them to be words that a write must leave alone.
    const struct {
        int checkpoint_trailer::*field;
        int word;
    } layout[] = {
        {&checkpoint_trailer::exponent, 0},    {&checkpoint_trailer::fft_length, 1},
        {&checkpoint_trailer::iteration, 2},   {&checkpoint_trailer::stage, 3},
        {&checkpoint_trailer::elapsed, 4},     {&checkpoint_trailer::b1, 5},
        {&checkpoint_trailer::b2, 10},         {&checkpoint_trailer::d, 11},
        {&checkpoint_trailer::e, 12},          {&checkpoint_trailer::nrp, 13},
        {&checkpoint_trailer::pass_start, 14}, {&checkpoint_trailer::resume_row, 15},
        {&checkpoint_trailer::pair_index, 16}, {&checkpoint_trailer::extra_init_transforms, 17},
        {&checkpoint_trailer::init_transforms, 18}, {&checkpoint_trailer::main_transforms, 19},
        {&checkpoint_trailer::init_seconds, 20},    {&checkpoint_trailer::main_seconds, 21},
    };
    // 81119 leaves 31 bits in its last residue word, 86243 leaves 3 and 64 leaves none, so the
    // trailer starts after a nearly full, a nearly empty and an exactly filled word.
    for (const int p : {81119, 86243, 64}) {
        const int words = residue_word_count(p);
        std::vector<uint32_t> record(size_t(words + checkpoint_trailer_words));
        // The fill differs in every word, so a word moved from elsewhere is noticed as well as one
        // overwritten.
        for (size_t k = 0; k < record.size(); ++k) record[k] = uint32_t(0xa5a50000u + k);
        checkpoint_trailer written = {};
        // The rows get -7, -8 and so on down to -24: distinct, so swapped fields show, and
        // negative, so the sign must survive storage in unsigned words.
        for (size_t k = 0; k < sizeof layout / sizeof layout[0]; ++k) written.*layout[k].field = -int(k) - 7;
        write_trailer(record.data(), p, written);

        std::vector<bool> named(checkpoint_trailer_words, false);
        for (size_t k = 0; k < sizeof layout / sizeof layout[0]; ++k) {
            named[size_t(layout[k].word)] = true;
            EXPECT_EQ(int32_t(record[size_t(words + layout[k].word)]), -int(k) - 7) << "p " << p << " word " << layout[k].word;
        }
        for (int w = 0; w < checkpoint_trailer_words; ++w)
            if (!named[size_t(w)]) EXPECT_EQ(record[size_t(words + w)], uint32_t(0xa5a50000u + words + w)) << w;
        for (int w = 0; w < words; ++w) EXPECT_EQ(record[size_t(w)], uint32_t(0xa5a50000u + w)) << "residue word " << w;

        // The words were checked against the table first, so a writer and reader that share the
        // same wrong layout cannot pass by agreeing with each other.
        const checkpoint_trailer read = read_trailer(record.data(), p);
        for (const auto& place : layout) EXPECT_EQ(read.*place.field, written.*place.field) << place.word;
    }
}

}  // namespace
