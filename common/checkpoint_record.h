// The checkpoint record every layer reads: ceil(p/32) residue words, least significant
// first, followed by a 25-word trailer of signed 32-bit fields.
#pragma once

#include <cstdint>

constexpr int checkpoint_trailer_words = 25;

// Fields of the trailer, by word index.
enum checkpoint_field {
    trailer_exponent = 0,
    trailer_fft_length = 1,
    trailer_iteration = 2,
    trailer_stage = 3,
    trailer_elapsed = 4,
    trailer_b1 = 5,
    trailer_b2 = 10,
    trailer_d = 11,
    trailer_e = 12,
    trailer_nrp = 13,
    trailer_pass_start = 14,
    trailer_resume_row = 15,
    trailer_pair_index = 16,
    trailer_extra_init_transforms = 17,
    trailer_init_transforms = 18,
    trailer_main_transforms = 19,
    trailer_init_seconds = 20,
    trailer_main_seconds = 21,
};

// Stage codes stored in the trailer.
enum stage_code { stage_fresh = 0, stage_one = 1, stage_two = 2, stage_b1_extension = 3 };

// In 64 bits: p + 31 overflows for exponents near 2^31.
inline int residue_word_count(int p) { return int((int64_t(p) + 31) / 32); }
// The trailer of a record of exponent p.
inline int32_t* checkpoint_trailer_of(uint32_t* record, int p)
{
    return reinterpret_cast<int32_t*>(record + residue_word_count(p));
}
inline const int32_t* checkpoint_trailer_of(const uint32_t* record, int p)
{
    return reinterpret_cast<const int32_t*>(record + residue_word_count(p));
}
