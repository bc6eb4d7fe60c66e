// A squaring modulo 2^p − 1 of the CPU backend's own, on the engine's weighted
// digits, in two sweeps through memory instead of the shared path's transforms,
// pointwise kernel and normalization. Between steps the residue stays in a private
// form: the work buffer holds the first pass of the next step,
//   pass 1, columns: the first radix-R0 transform pass over digits M apart (the data
//      read as R0 rows of M points) with its twiddles.
// A step is then two sweeps:
//   rows: for each row k and its mirror R0 − k the rest of the forward transform,
//      the real-data fix-up with the pointwise square, and the way back, in cache;
//   columns: the last inverse pass, unweighting, rounding, the round-off error, the
//      optional factor 3, the balanced carry along R0 independent chains, the
//      re-weighting and pass 1 of the next step, in one visit of each column.
// The first step enters the private form (pass 1 from d_data); leaving it writes the
// weighted digits back into d_data in the layout the shared kernels use, so the two
// paths mix freely: the shared path stays for the lengths this one does not cover.
#pragma once

#include <cstddef>
#include <cstdint>

// Squares the residue modulo 2^p − 1 (times 3 if asked), entering the private form
// from d_data if it is not there yet and leaving the result in it, raising the error
// slot above threshold and saving the balanced digits to the first half of d_digits
// when asked. Returns false, doing nothing, for a length it does not cover.
bool cpu_square_step(int n, float threshold, bool times3, bool save_digits);

// Brings the residue back into d_data as weighted digits, exactly what the last
// step's digits weigh; nothing when d_data holds it already. Every engine entry
// that reads or writes d_data calls it first.
void cpu_square_leave();

// Forgets the private form: d_data is about to be overwritten with a new residue.
void cpu_square_drop();

// Lengths the CPU squaring covers.
bool cpu_square_covers(int n);

// Bytes of its own buffers at length n (0 where it does not cover n), beside the
// engine's device buffers: stage 2's memory budget leaves room for them.
size_t cpu_square_buffer_bytes(int n);

// Whether engine_square_step and stage 2's products (engine.h) take this squaring's
// passes where it covers the length (the default) or the shared kernels, which the
// GPU runs, at every length. Set at
// start-up from TORVEL_SQUARING ("shared" picks the shared kernels); tests set it
// to hold both paths against GMP.
extern bool g_use_cpu_square;

// Frees its tables and buffers, forgetting the private form (the engine's teardown calls it).
void cpu_square_release();
