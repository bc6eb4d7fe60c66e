// The Jacobi symbol of a stage 1 residue, an independent check of its correctness.
//
// For p odd, M = 2^p - 1 is 3 mod 4 and 1 mod 3, so by reciprocity (3 | M) = -(M | 3) = -1,
// and a correct residue 3^e mod M has (3^e | M) = (-1)^e. Any other symbol proves an error.
#pragma once

#include <cstdint>

// (r | 2^p - 1) for the residue r held as ceil(p/32) words, least significant first:
// +1 or -1, or 0 when r shares a factor with 2^p - 1.
int residue_jacobi_symbol(const uint32_t* words, int p);

// The symbol of a correct stage 1 residue after `iterations_done` of the `length` iterations
// over the exponent bits (read from the top): (-1)^e, e the exponent prefix processed so far,
// whose parity is its last processed bit.
int expected_stage1_symbol(const uint32_t* exponent_bits, int length, int iterations_done);
