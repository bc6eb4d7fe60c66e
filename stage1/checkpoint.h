// Checkpoint records and files: ceil(p/32) residue words followed by a 25-word trailer,
// little-endian on disk and followed there by a checksum, with a current ("c") and a
// previous ("t") file per stage. A file is resumed only after its checksum, its trailer
// and (in stage 1) its residue's Jacobi symbol have been checked.
#pragma once

#include <cstdint>

#include "common/checkpoint_record.h"

// A newly allocated record (delete[] by the caller), read from "c%ds1"/"t%ds1" or fresh.
// A file that fails a check is named with the reason on the error stream. After a stop
// request during the checks the record is fresh and no file has been judged or renamed.
uint32_t* read_stage1_checkpoint(int p);
void write_stage1_checkpoint(const uint32_t* record, int p);
// True when a stage 2 file was found whose B1 is that of the stage 1 record in `record`;
// the record then holds it.
bool read_stage2_checkpoint(uint32_t* record, int p);
void write_stage2_checkpoint(const uint32_t* record, int p);

// Signed device digits of any size to digits in [0, 2^b_j), same residue in [0, 2^p - 1].
void make_digits_nonnegative(int32_t* digits, int p, int n);
void pack_residue_words(const int32_t* digits, uint32_t* words, int p, int n);
