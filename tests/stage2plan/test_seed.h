// Seed of the random cases: fixed, or TORVEL_TEST_SEED when set.
#pragma once

#include <cstdint>
#include <cstdlib>

inline uint64_t test_seed()
{
    const char* text = std::getenv("TORVEL_TEST_SEED");
    return text ? std::strtoull(text, nullptr, 0) : 20240611;
}
