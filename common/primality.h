// Trial division, for exponents and the lengths of the benchmark tables.
#pragma once

#include <cstdint>

int is_prime(uint32_t n);
