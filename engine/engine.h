// The arithmetic engine: one residue modulo 2^p - 1 held on the device as an
// irrational-base discrete weighted transform of n doubles, and the operations on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/device/device.h"

// Device buffers and plan of the one live exponent.
struct transform_state {
    fft_plan plan;
    // The residue as weighted digits; between steps of the CPU squaring it lives in
    // that squaring's private form instead, and every entry below that reads or
    // writes d_data brings it back first. Only the engine names it: stage 2 takes it
    // through engine_take_residue_buffer.
    double* d_data;
    double* d_twiddle;
    int32_t* d_digits;          // 2n ints: first half normalization output, second half free for stage 2
    float* d_err;               // largest round-off error as a non-negative float
    double* d_weights;
    double* d_block_weights;
    int32_t* d_pairs32;
    int64_t* d_pairs64;
    int32_t* d_carry32;
    int64_t* d_carry64;
    unsigned char* bit_flags;   // host, n bytes: 1 for a big digit; new[] by engine_build_weights, delete[] by the caller
    int n;
    int p;
};

extern transform_state g_transform;
extern device_properties g_device_props;

// Block sizes: norm1 / weighting / copy, pointwise products, norm2.
extern int g_norm1_threads;
extern int g_mult_threads;
extern int g_norm2_threads;

// FFT lengths in K (1024 doubles), ascending; count in use.
constexpr int fft_table_capacity = 250;
extern int g_fft_lengths[fft_table_capacity];
extern int g_fft_count;

// Set-up for exponent p from a checkpoint record of ceil(p/32) words plus trailer, at
// length n (choose_fft_length of p and the record's stored length) with block sizes in
// force that fit n (block_sizes_for: the threads file's entry for n, or those in force).
// Returns the host digit array (n ints, caller frees with delete[]) or nullptr after a message.
// elapsed may be null.
int32_t* engine_setup(uint32_t* checkpoint, int p, int n, int* iteration, int* stage, int* elapsed);
void engine_allocate(int n);
// Device bytes engine_allocate takes at length n beside the FFT plan's own.
size_t engine_device_bytes(int n, int norm1_threads);
void engine_build_weights(int p, int n);
void unpack_words(int32_t* digits, const uint32_t* words, int p, int n);
void balance_digits(int32_t* digits, int p, int n);
void engine_load_digits(int n, double* data, const int32_t* device_digits);
void engine_teardown();

// Geometry and size checks before allocation; false after the message.
bool engine_check_geometry(int p, int n);

void engine_transform(double* buffer);
void engine_transform_out_of_place(double* in, double* out);
float engine_square_step(int n, int iteration, float* max_err, bool read_error, bool times3, bool save_digits);
// norm1a<save,0> + norm2a<save>; digit_destination null means the first half of d_digits.
void engine_normalize(double* buffer, int n, float threshold, bool save, int32_t* digit_destination);
// As engine_normalize, or with times3 norm1b<save> + norm2b<save>, which also multiply by 3.
void engine_carry_normalize(double* buffer, int n, float threshold, bool times3, bool save, int32_t* digit_destination);
float engine_read_error();
void engine_scale_error(float* max_err, float factor);
void engine_read_digits(int32_t* host_digits);

// Stage 2's products on buffers of n doubles, which hold a residue as weighted digits
// (as engine_normalize leaves them), as a transform (engine_forward of weighted
// digits) or pre-multiplied (engine_premultiply of a transform). Each takes the CPU
// squaring's path where the squaring step does (g_use_cpu_square, cpu_square_covers)
// and the shared kernels otherwise; a transform is only fit for the path that made it.
// Products normalize with the threshold of engine_normalize (transform_products.cpp).
//
// Host bytes the CPU squaring's path keeps at length n beside the engine's buffers
// (0 where the shared kernels run); every stage 2 buffer takes 8n bytes on both paths.
size_t engine_path_bytes(int n);
// After stage 1: the residue buffer d_data, handed to stage 2 for operands of its own.
// The CPU squaring's private form is dropped, so nothing of it comes back over them; no
// squaring step follows before the engine is set up again.
double* engine_take_residue_buffer();
// buffer ← the residue of the device digits as a pre-multiplied transform, the form
// of a base that products and powers read.
void engine_load_base(double* buffer, const int32_t* device_digits);
// out ← the transform of the weighted digits in `in` (out may be in).
void engine_forward(double* in, double* out);
void engine_premultiply(double* transform);
// out ← a·b as weighted digits; a a transform, b pre-multiplied (or a transform when
// b_premultiplied is false). out may be a or b.
void engine_multiply(double* out, const double* a, const double* b, bool b_premultiplied, float threshold);
// a ← its transform (a weighted digits), then out ← a·b as weighted digits with b a
// transform; out may be b. The CPU path does both in one visit of the rows.
void engine_forward_and_multiply(double* a, const double* b, double* out, float threshold);
// out ← a² as weighted digits, a pre-multiplied.
void engine_square_premultiplied(double* out, const double* a, float threshold);
// x ← x·(b − c), or x·b when c is null: x weighted digits, b and c pre-multiplied; the
// balanced digits go to digit_destination when it is not null.
void engine_multiply_digits(double* x, const double* b, const double* c, float threshold, int32_t* digit_destination);
// x ← x² as weighted digits.
void engine_square_digits(double* x, float threshold);

// Sums of products on transformed operands: Σ_t s_t·a_t·(b_t + c_t) modulo 2^p − 1
// for the pointwise work of every term and one inverse transform and normalization
// (stage 2's polynomial evaluation: a correlation of residues is one such sum per
// output). Operands are pre-multiplied transforms (engine_forward, then
// engine_premultiply); c_t may be null; the scale s_t is a small integer held as a
// double. A sum of t products has digits about √t times those of one product, and
// its round-off error is checked like every product's.
struct product_term {
    const double* a;
    const double* b;
    const double* c;
    double scale;
};

// out ← the sum as weighted digits; out is an operand of no term; count ≥ 1. A term
// of scale 0 adds nothing and is not computed (sums of unequal length padded to one).
void engine_sum_of_products(double* out, const product_term* terms, int count, float threshold);
// outs[k] ← sum k of terms[k·per_sum … (k+1)·per_sum − 1], for sums that share their
// operands (the values of a correlation): the CPU path visits each operand once for
// all of them. No output is an operand.
void engine_sums_of_products(double* const* outs, const product_term* terms, int per_sum, int sums,
                             float threshold);
