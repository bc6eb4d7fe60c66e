// GCD of a stage's residue with 2^p - 1 and its console line.
#pragma once

#include <cstdint>

#include <gmp.h>

#include "common/exponent_result.h"

// 1 when a factor was found (then result->factor_found and result->factor are set), 0 when
// none was, -1 when the GCD gave a number that does not divide 2^p - 1 (an error of the
// computation, reported as such). stage is 1 or 2; the console line shows the bounds, e and
// length in *result.
int report_gcd(const uint32_t* words, int p, int stage, exponent_result* result);

// True when 2^p = 1 modulo f, i.e. f divides 2^p - 1 (f > 1).
bool divides_mersenne(const mpz_t f, int p);
