// The round-off policy both stages follow. The error of a step is the largest distance of
// a transform output from the nearest integer; at 0.40 a digit may already have rounded
// to the wrong integer, so the state can no longer be trusted.
#pragma once

#include "engine/engine.h"

constexpr float roundoff_limit = 0.40f;

// True for an error at or above the limit, and for an error that is not a number (a
// transform that produced NaN or infinity compares false with everything).
inline bool roundoff_too_large(float err) { return !(err < roundoff_limit); }

// After each progress line the running maximum, on the host and in the device slot, decays
// by 0.85, so that it follows recent iterations rather than the worst one ever seen.
inline void decay_roundoff(float* running_max) { engine_scale_error(running_max, 0.85f); }
