// GCD of a stage's residue with 2^p - 1 and the console and results lines.
#pragma once

#include <cstdint>

#include <gmp.h>

// 1 when a factor was found, 0 when none was, -1 when the GCD gave a number that does not
// divide 2^p - 1 (an error of the computation, reported as such; nothing is recorded).
// stage is 1 or 2.
int report_gcd(const uint32_t* words, int p, int n, int stage);

// True when 2^p = 1 modulo f, i.e. f divides 2^p - 1 (f > 1).
bool divides_mersenne(const mpz_t f, int p);
