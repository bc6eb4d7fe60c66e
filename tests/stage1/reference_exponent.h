// The stage 1 exponent and residue computed with GMP straight from their definitions,
// as references for the program's own construction and stage 1 loop.
#pragma once

#include <gmp.h>

// E built straight from its definition: 2p, the largest power of every prime up to B1,
// and, when the odd numbers after the largest odd prime up to B1 are composite up to B1,
// the first odd number past B1.
inline void reference_exponent(mpz_t e, int b1, int p)
{
    mpz_set_ui(e, 2 * p);
    mpz_t q, power;
    mpz_init_set_ui(q, 2);
    mpz_init(power);
    long last_odd_prime = 0;
    while (mpz_cmp_ui(q, b1) <= 0) {
        mpz_set(power, q);
        while (mpz_cmp_ui(power, b1 / mpz_get_ui(q)) <= 0) mpz_mul(power, power, q);
        mpz_mul(e, e, power);
        if (mpz_cmp_ui(q, 2) > 0) last_odd_prime = mpz_get_si(q);
        mpz_nextprime(q, q);
    }
    if (last_odd_prime != 0 && last_odd_prime + 2 <= b1) mpz_mul_ui(e, e, b1 % 2 ? b1 + 2 : b1 + 1);
    mpz_clear(q);
    mpz_clear(power);
}

// The same E from GMP's primorials: the product of the largest prime powers up to B1 is
// lcm(1, ..., B1), which is the product over k >= 1 of the primorial of floor(B1^(1/k)).
// Fast enough for bounds in the millions.
inline void primorial_reference_exponent(mpz_t e, int b1, int p)
{
    mpz_set_ui(e, 2 * p);
    mpz_t root, primorial, q;
    mpz_inits(root, primorial, q, nullptr);
    for (unsigned long k = 1; b1 >= 2; k++) {
        mpz_set_ui(root, b1);
        mpz_root(root, root, k);
        if (mpz_cmp_ui(root, 2) < 0) break;
        mpz_primorial_ui(primorial, mpz_get_ui(root));
        mpz_mul(e, e, primorial);
    }
    // The largest odd prime up to B1, and the odd number past B1 when it is two or more below.
    long largest = b1 % 2 ? b1 : b1 - 1;
    for (; largest >= 3; largest -= 2) {
        mpz_set_si(q, largest);
        if (mpz_probab_prime_p(q, 30)) break;
    }
    if (largest >= 3 && largest + 2 <= b1) mpz_mul_ui(e, e, b1 % 2 ? b1 + 2 : b1 + 1);
    mpz_clears(root, primorial, q, nullptr);
}

// x mod 2^p - 1 (as a value in [0, 2^p - 1]) for x >= 0, using 2^p = 1.
inline void reduce_mersenne(mpz_t x, mpz_t high, int p)
{
    while (mpz_sizeinbase(x, 2) > size_t(p)) {
        mpz_tdiv_q_2exp(high, x, p);
        mpz_tdiv_r_2exp(x, x, p);
        mpz_add(x, x, high);
    }
}
