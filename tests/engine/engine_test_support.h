// Test helpers for the engine: residues as GMP integers, an engine set up for one
// (p, n, block sizes) case, and random operands with a reproducible seed.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Exponent, length and block sizes of one engine configuration.
struct engine_case {
    int p;
    int n;
    int norm1_threads;
    int mult_threads;
    int norm2_threads;
};

std::string describe(const engine_case& c);

// Sets the block sizes, allocates the engine and builds the weights; engine_close undoes it.
void engine_open(const engine_case& c);
void engine_close();

mpz_class mersenne(int p);
// x mod 2^p − 1 in [0, 2^p − 2], also for negative x, without a division.
mpz_class mod_mersenne(const mpz_class& x, int p);
// Value of signed digits of the live transform modulo 2^p − 1, in [0, 2^p − 2].
mpz_class digits_to_residue(const int32_t* digits, int p, int n);
// Loads x (0 ≤ x < 2^p) into the first half of d_digits and weights it into d_data.
void load_residue(const mpz_class& x);
// The residue in the first n ints of d_digits, or in another device digit array.
mpz_class read_residue(const int32_t* device_digits = nullptr);
// Weighted digits of x in an n-double device buffer (through d_digits).
void load_residue_into(double* buffer, const mpz_class& x);

// Seed from TORVEL_TEST_SEED or the fixed default.
unsigned long test_seed();
// Residues that stress carries and the wrap at 2^p: 0, 1, 2, 2^(p−1), 2^p − 2, a
// single top bit of a digit, runs of ones and zeros; then `randoms` random ones.
std::vector<mpz_class> test_residues(int p, int randoms, gmp_randclass& random);

std::string hex(const mpz_class& x);

// Runs `body` once on each path engine_square_step can take at length n: the CPU
// backend's own squaring where it covers n, then the shared kernels the GPU runs;
// failures name the path. The switch is restored afterwards.
void for_each_squaring_path(int n, const std::function<void()>& body);
