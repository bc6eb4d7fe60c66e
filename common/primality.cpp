#include "common/primality.h"

int is_prime(uint32_t n)
{
    if (n <= 1) return 0;
    if (n == 2) return 1;
    if (n % 2 == 0) return 0;
    // d < 65536 keeps d*d inside 32 bits; every composite 32-bit n has a factor below 2^16.
    for (uint32_t d = 3; d * d <= n && d < 65536; d += 2)
        if (n % d == 0) return 0;
    return 1;
}
