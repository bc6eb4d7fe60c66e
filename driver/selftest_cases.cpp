#include "driver/selftest.h"

// Known factors f of 2^p - 1 with the prime factorisation of f - 1, which says what
// each case exercises. A new row needs a factor whose f - 1 is smooth for its bounds;
// the estimate is its run time on a reference device.
const selftest_case selftest_cases[] = {
    // f - 1 = 2 * 3^4 * 968819: stage 1.
    {1, selftest_bounds, 968819, 55296, 0, 20000, 0, 156948679ull, 3.0f},
    // f - 1 = 2^5 * 7 * 277 * 81119: stage 1, then the same factor through stage 2 (277).
    {1, selftest_bounds, 81119, 4096, 0, 300, 0, 5033271713ull, 0.5f},
    {1, selftest_bounds, 81119, 4096, 0, 50, 847, 5033271713ull, 0.6f},
    // f - 1 = 2^3 * 5 * 271 * 983 * q * 7990427, B1 < q < B2: stage 2, and B1 itself in stage 1.
    {1, selftest_bounds, 7990427, 442368, 0, 983, 124000, 10509037975912491881ull, 10.9f},
    // The product of two prime factors, found together by one GCD in stage 1.
    {1, selftest_bounds, 4444091, 262144, 0, 7, 2557, 2843992382407199ull, 1.6f},
    // f - 1 = 2 * 47 * 229813 * 200003173: B1 = 47 and B2 = 229813 exactly.
    {2, selftest_bounds, 200003173, 11468800, 0, 47, 229813, 4320552944485007ull, 525.1f},
    // f - 1 = 2 * 5 * 41 * 113467 * 249500501: B1 = 41 and B2 = 113467 exactly.
    {2, selftest_bounds, 249500501, 14680064, 0, 41, 113467, 11607130072256471ull, 500.7f},
};
const int selftest_case_count = sizeof selftest_cases / sizeof selftest_cases[0];

int selftest_eta(int level)
{
    // Summed in single precision in table order, then truncated.
    float total = 0.0f;
    for (int c = 0; c < selftest_case_count; ++c)
        if (selftest_cases[c].level <= level)
            total += selftest_cases[c].estimate;
    return static_cast<int>(total);
}
