// The backend's half of the correlation over the residue index on pre-multiplied
// transforms (correlation_shared.cpp holds the rest): the bins, a chunk at a time,
// through the kernels of engine/kernels/correlation_kernels.h and the transform over
// the residue index. The GPU runs a chunk as launches around a batched cuFFT transform
// in a workspace of the chunk's bins; the CPU runs each group of four bins of a chunk
// whole on one core, in a workspace of its own that stays in cache, with the in-tree
// transform of four lanes.
#pragma once

#include <cstddef>

// Device pointers the chunks work on.
struct correlation_operands {
    const double* const* sources;  // u_0 … u_d (keep), or the window's 2d + m values (correlate)
    double* const* outs;           // the m outputs (correlate)
    double* kept;                  // the kept transforms of u: (L/2 + 1)·n doubles
    const double* self_sums;       // the outputs' self-paired points, 4 doubles each (correlate)
    int half;                      // d
    int values;                    // m
    int length;                    // L
    int n;
};

struct index_transform;

// The transform of L points over chunks of bins at length n; the chunk's bins divide n/2.
index_transform* index_transform_create(int L, int n);
void index_transform_release(index_transform* t);
int index_transform_chunk_bins(const index_transform* t);
// Device bytes a transform of L points at length n holds: its workspace and work area,
// within index_transform_residues() residues at every length (a chunk is halved until
// they fit).
size_t index_transform_bytes(int L, int n);
int index_transform_residues();

// The bins [first, first + chunk) of the kept transform ← ĝ/L for the even g of u.
void index_transform_keep(index_transform* t, const correlation_operands& a, int first);
// The outputs at the bins [first, first + chunk) (self_sums at the self-paired ones).
void index_transform_correlate(index_transform* t, const correlation_operands& a, int first);
// self_sums ← the self-paired points' sums of the m outputs, read from the window alone.
void launch_correlation_self_paired(const correlation_operands& a, double* self_sums, const double* u_self);

// slot_of[s] for the storage positions s of a transform whose position s holds
// frequency frequency_of[s]: the slots of the kept frequencies min(f, L − f) numbered
// as their first positions come, so that a pass over the positions reads the kept
// transform in ascending order but for the returns to a slot already read.
void correlation_kept_slots(const int* frequency_of, int L, int* slot_of);

// The shared rule for a chunk: the largest power of two of bins dividing n/2 whose
// workspace of L points a bin stays within `residues` residues (at least 8 bins).
int correlation_chunk_bins(int n, int L, int residues);
