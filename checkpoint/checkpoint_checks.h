// What a record read from a checkpoint file must hold before a run resumes from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/checkpoint_record.h"

constexpr size_t checkpoint_reason_size = 200;

// A stage 1 record of exponent p: stage, FFT length, B1, iteration and elapsed time within
// their ranges, no stage 2 fields, and a residue below 2^p whose Jacobi symbol is the one
// 3 raised to the exponent bits done so far has. `checksummed`: the file carried a checksum
// (an older writer's completion records may hold a larger iteration). False with the reason.
bool stage1_record_usable(const uint32_t* record, int p, bool checksummed, char* reason, size_t reason_size);

// Whether the stage 2 fields of a trailer describe one plan and a position in it, false with
// the reason. Stage 2 knows its plans, so its reader hands this check to the record's reader.
using stage2_fields_check = bool (*)(const checkpoint_trailer& trailer, char* reason, size_t reason_size);

// A stage 2 record grown from the completed stage 1 record `stage1_record`: its stage 1
// fields agree with it and its stage 2 fields pass `stage2_fields_usable`.
bool stage2_record_usable(const uint32_t* record, const uint32_t* stage1_record,
                          stage2_fields_check stage2_fields_usable, int p, char* reason, size_t reason_size);
