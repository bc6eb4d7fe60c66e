// GCD of a stage's residue with 2^p - 1 and the console and results lines.
#pragma once

#include <cstdint>

// 1 when a factor was found, 0 otherwise; stage is 1 or 2.
int report_gcd(const uint32_t* words, int p, int n, int stage);
