// The stage 1 exponent E = 2p times the largest power of every prime up to B1.
#pragma once

#include <cstdint>

// Bits of E, least significant 32-bit word first (caller frees with delete[]); *length = bit count L.
// Null for a B1 above max_b1, and when a stop request (g_quitting) came during the build.
uint32_t* make_stage1_exponent(int b1, int p, int* length);
