#include "stage1/stage1_exponent.h"

#include <gmp.h>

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

// E = 2p * prod over primes q <= B1 of the largest q^k <= B1. The odd-factor search is
// allowed to run past B1: when the odd numbers after the last prime up to B1 are all
// composite, the odd number where the search stopped is multiplied in once. Checkpoints
// store an index into these bits, so this quirk must stay exactly as it is.
uint32_t* make_stage1_exponent(int b1, int p, int* length)
{
    mpz_t e;
    mpz_init(e);
    mpz_set_ui(e, 2 * static_cast<unsigned long>(p));

    int c = 1;
    while (c <= b1 / 2) c *= 2;
    mpz_mul_ui(e, e, c);

    if (b1 >= 3) {
        int q = 3;
        do {
            while (q <= b1 && !is_prime(q)) q += 2;
            int power = q;
            while (power <= b1 / q) power *= q;
            mpz_mul_ui(e, e, power);
            q += 2;
        } while (q <= b1);
    }

    int bits = static_cast<int>(mpz_sizeinbase(e, 2));
    int words = (bits + 31) / 32;
    uint32_t* out = new uint32_t[words]();
    mpz_export(out, nullptr, -1, sizeof(uint32_t), 0, 0, e);
    mpz_clear(e);
    *length = bits;
    return out;
}
