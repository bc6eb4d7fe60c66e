// Digit widths of the weighted representation from their definition: digit i carries
// bits ceil(p*i/n) up to ceil(p*(i+1)/n) - 1. Installed as the engine's bit_flags.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"

inline int64_t digit_start(int p, int n, int i) { return (int64_t(p) * i + n - 1) / n; }

inline std::vector<unsigned char> install_bit_flags(int p, int n)
{
    std::vector<unsigned char> flags(n);
    for (int i = 0; i < n; i++) flags[i] = digit_start(p, n, i + 1) - digit_start(p, n, i) > p / n;
    g_transform.bit_flags = flags.data();
    g_transform.p = p;
    g_transform.n = n;
    return flags;
}
