// Stage 2 of P-1: passes over the relative primes, rows of the difference table.
#pragma once

#include <cstdint>

// The record's words hold x (fresh) or the accumulator of a stage 2 checkpoint; on return
// they hold the accumulator of the last checkpoint. Outcome in g_quitting.
int run_stage2(int32_t* host_digits, uint32_t* record, int p, int n, int stage2_buffer_count, float err);
