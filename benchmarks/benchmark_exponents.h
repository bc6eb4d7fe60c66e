// Exponents for timing a length: about 17.5 bits per digit (prime, below 17.5·n), so
// that the round-off stays sound at every length the benchmarks time.
#pragma once

inline bool is_prime_for_benchmark(int v)
{
    for (int d = 3; static_cast<long long>(d) * d <= v; d += 2)
        if (v % d == 0) return false;
    return v > 2 && v % 2 == 1;
}

inline int exponent_for(int n)
{
    int p = static_cast<int>(17.5 * n) | 1;
    while (!is_prime_for_benchmark(p)) p -= 2;
    return p;
}
