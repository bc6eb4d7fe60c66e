// Seed for random operands: fixed, or TORVEL_TEST_SEED from the environment.
#pragma once

#include <cstdint>
#include <cstdlib>

inline uint64_t test_seed()
{
    const char* text = std::getenv("TORVEL_TEST_SEED");
    return text ? std::strtoull(text, nullptr, 0) : 20240611;
}
