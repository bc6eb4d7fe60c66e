// The prime factors of a GCD with 2^p - 1, for the results the project's tools read.
#pragma once

#include <gmp.h>
#include <string>
#include <vector>

// Each prime factor of g (> 1, a divisor of 2^p - 1) once, in decimal, smallest first. A
// composite part not split within `seconds` is given whole.
std::vector<std::string> prime_factors(const mpz_t g, unsigned long p, double seconds);
