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

// The trailer's fields as a record. Stage 1 records leave the stage 2 fields zero; the
// words the layout does not name are not held, and writing a trailer leaves them as they are.
struct checkpoint_trailer {
    int exponent;
    int fft_length;               // in doubles
    int iteration;                // stage 1: the next iteration
    int stage;                    // a stage_code
    int elapsed;                  // seconds of stage 1
    int b1;
    int b2;
    int d;                        // the pairing's D, or the polynomial route's D
    int e;                        // Brent-Suyama exponent; 0 for the polynomial route
    int nrp;                      // relative primes per pass, or the polynomial block size m
    int pass_start;
    int resume_row;               // the pairing's next row, or the polynomial route's next K
    int pair_index;
    int extra_init_transforms;
    int init_transforms;
    int main_transforms;
    int init_seconds;
    int main_seconds;
};

// Where each field lives among the trailer's words, in word order: the one place that
// ties the record to the bytes on disk.
struct trailer_place {
    int checkpoint_trailer::*field;
    checkpoint_field word;
};
inline constexpr trailer_place trailer_layout[] = {
    {&checkpoint_trailer::exponent, trailer_exponent},
    {&checkpoint_trailer::fft_length, trailer_fft_length},
    {&checkpoint_trailer::iteration, trailer_iteration},
    {&checkpoint_trailer::stage, trailer_stage},
    {&checkpoint_trailer::elapsed, trailer_elapsed},
    {&checkpoint_trailer::b1, trailer_b1},
    {&checkpoint_trailer::b2, trailer_b2},
    {&checkpoint_trailer::d, trailer_d},
    {&checkpoint_trailer::e, trailer_e},
    {&checkpoint_trailer::nrp, trailer_nrp},
    {&checkpoint_trailer::pass_start, trailer_pass_start},
    {&checkpoint_trailer::resume_row, trailer_resume_row},
    {&checkpoint_trailer::pair_index, trailer_pair_index},
    {&checkpoint_trailer::extra_init_transforms, trailer_extra_init_transforms},
    {&checkpoint_trailer::init_transforms, trailer_init_transforms},
    {&checkpoint_trailer::main_transforms, trailer_main_transforms},
    {&checkpoint_trailer::init_seconds, trailer_init_seconds},
    {&checkpoint_trailer::main_seconds, trailer_main_seconds},
};

// The trailer of a record of exponent p, decoded, and written back into the record.
checkpoint_trailer read_trailer(const uint32_t* record, int p);
void write_trailer(uint32_t* record, int p, const checkpoint_trailer& trailer);
// Decodes the trailer, lets `change` set its fields, and writes it back.
template <class Change>
void change_trailer(uint32_t* record, int p, Change change)
{
    checkpoint_trailer trailer = read_trailer(record, p);
    change(trailer);
    write_trailer(record, p, trailer);
}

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
