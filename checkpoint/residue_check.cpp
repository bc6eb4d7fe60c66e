#include "checkpoint/residue_check.h"

#include <gmp.h>

#include "checkpoint/checkpoint.h"

int residue_jacobi_symbol(const uint32_t* words, int p)
{
    mpz_t residue, modulus;
    mpz_init(residue);
    mpz_init(modulus);
    mpz_import(residue, residue_word_count(p), -1, sizeof(uint32_t), 0, 0, words);
    mpz_setbit(modulus, p);
    mpz_sub_ui(modulus, modulus, 1);
    int symbol = mpz_jacobi(residue, modulus);
    mpz_clear(residue);
    mpz_clear(modulus);
    return symbol;
}

int expected_stage1_symbol(const uint32_t* exponent_bits, int length, int iterations_done)
{
    if (iterations_done <= 0) return 1;
    // Iteration i processes bit length - i, so the last one done is bit length - iterations_done.
    const int bit = length - iterations_done;
    return ((exponent_bits[bit / 32] >> (bit % 32)) & 1) ? -1 : 1;
}
