// Whether the stage 2 fields of a checkpoint trailer describe a plan and a resume
// position that stage 2 can work with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/checkpoint_record.h"

// True when B1, B2, d, e, nrp, the pass start, the resume row, the pair index and the
// counters are all possible for one plan; otherwise false, with the reason in `reason`.
bool stored_stage2_fields_usable(const checkpoint_trailer& trailer, char* reason, size_t reason_size);
// True when none of the stage 2 counters (transforms and seconds) is negative.
bool stored_counters_usable(const checkpoint_trailer& trailer, char* reason, size_t reason_size);
