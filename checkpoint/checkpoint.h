// Checkpoint records and files: ceil(p/32) residue words followed by a 25-word trailer,
// little-endian on disk and followed there by a checksum, with a current ("c") and a
// previous ("t") file per stage. A file is resumed only after its checksum, its trailer
// and (in stage 1) its residue's Jacobi symbol have been checked.
#pragma once

#include <cstdint>

#include "checkpoint/checkpoint_checks.h"
#include "common/checkpoint_record.h"

// False, after naming each file and the system's reason, when a checkpoint file of p
// exists but cannot be read (no permission, an I/O error, a folder of that name): the
// exponent must then not run, or it would start over and write over the file.
bool checkpoint_files_readable(int p);
// A newly allocated record (delete[] by the caller), read from "c%ds1"/"t%ds1" or fresh.
// A file that fails a check is named with the reason on the error stream. After a stop
// request during the checks the record is fresh and no file has been judged or renamed.
uint32_t* read_stage1_checkpoint(int p);
// The record of a stage 1 not yet begun: iteration 1, no length, no bounds.
void make_fresh_record(uint32_t* record, int p);
void write_stage1_checkpoint(const uint32_t* record, int p);
// True when a stage 2 file was found whose B1 is that of the stage 1 record in `record` and
// whose stage 2 fields pass `stage2_fields_usable`; the record then holds it.
bool read_stage2_checkpoint(uint32_t* record, int p, stage2_fields_check stage2_fields_usable);
void write_stage2_checkpoint(const uint32_t* record, int p);
// Deletes the checkpoint files of exponent p (a missing file is no error): both stages',
// or only stage 2's when keep_stage1.
void remove_checkpoint_files(int p, bool keep_stage1);

// Signed device digits of any size to digits in [0, 2^b_j), same residue in [0, 2^p - 1].
void make_digits_nonnegative(int32_t* digits, int p, int n);
void pack_residue_words(const int32_t* digits, uint32_t* words, int p, int n);
