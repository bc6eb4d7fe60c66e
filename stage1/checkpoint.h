// Checkpoint records and files: ceil(p/32) residue words followed by a 25-word trailer,
// little-endian on disk and followed there by a checksum, with a current ("c") and a
// previous ("t") file per stage. A file is resumed only after its checksum, its trailer
// and (in stage 1) its residue's Jacobi symbol have been checked.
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

// A newly allocated record (delete[] by the caller), read from "c%ds1"/"t%ds1" or fresh.
// A file that fails a check is named with the reason on the error stream.
uint32_t* read_stage1_checkpoint(int p);
void write_stage1_checkpoint(const uint32_t* record, int p);
// True when a stage 2 file was found whose B1 is that of the stage 1 record in `record`;
// the record then holds it.
bool read_stage2_checkpoint(uint32_t* record, int p);
void write_stage2_checkpoint(const uint32_t* record, int p);

// Signed device digits of any size to digits in [0, 2^b_j), same residue in [0, 2^p - 1].
void make_digits_nonnegative(int32_t* digits, int p, int n);
void pack_residue_words(const int32_t* digits, uint32_t* words, int p, int n);
