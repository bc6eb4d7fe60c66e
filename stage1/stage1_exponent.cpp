#include "stage1/stage1_exponent.h"

#include <gmp.h>

#include <climits>
#include <vector>

#include "common/assignment.h"
#include "common/run_settings.h"
#include "stage1/odd_prime_sieve.h"

namespace {

// Machine words multiplied one by one into a chunk before it joins the tree: small
// products are cheapest that way, large ones by the balanced tree.
constexpr int chunk_words = 32;
// Levels of the tree; level k holds the product of 2^k chunks.
constexpr int tree_levels = 64;

// A product tree built as the factors arrive: like a binary counter, a new chunk is
// multiplied with the equal-sized product waiting at each level it carries through, so
// every multiplication takes operands of about the same size. Each level then costs
// about one multiplication of the final size, the whole about the level count of them,
// where multiplying in one factor at a time costs the square of the final size.
struct product_tree {
    mpz_t level[tree_levels];
    bool used[tree_levels];
    mpz_t chunk;
    int chunk_count;      // words in chunk
    unsigned long word;   // the product of the factors not yet in chunk
};

void start_tree(product_tree& t)
{
    for (int k = 0; k < tree_levels; ++k) {
        mpz_init(t.level[k]);
        t.used[k] = false;
    }
    mpz_init_set_ui(t.chunk, 1);
    t.chunk_count = 0;
    t.word = 1;
}

void release_tree(product_tree& t)
{
    for (int k = 0; k < tree_levels; ++k) mpz_clear(t.level[k]);
    mpz_clear(t.chunk);
}

void carry_chunk(product_tree& t)
{
    int k = 0;
    for (; t.used[k]; ++k) {
        mpz_mul(t.chunk, t.chunk, t.level[k]);
        t.used[k] = false;
    }
    mpz_swap(t.level[k], t.chunk);
    t.used[k] = true;
    mpz_set_ui(t.chunk, 1);
    t.chunk_count = 0;
}

void flush_word(product_tree& t)
{
    mpz_mul_ui(t.chunk, t.chunk, t.word);
    t.word = 1;
    if (++t.chunk_count == chunk_words) carry_chunk(t);
}

void multiply_in(product_tree& t, unsigned long factor)
{
    if (t.word > ULONG_MAX / factor) flush_word(t);
    t.word *= factor;
}

// The whole product into e, the smaller levels first; false when a stop request came.
bool finish_tree(product_tree& t, mpz_t e)
{
    flush_word(t);
    mpz_mul(e, e, t.chunk);
    for (int k = 0; k < tree_levels && g_quitting == 0; ++k)
        if (t.used[k]) mpz_mul(e, e, t.level[k]);
    return g_quitting == 0;
}

// The largest power of q not above b1 (e * q <= b1 is tested as e <= b1 / q, in range).
uint32_t prime_power(uint32_t q, uint32_t b1)
{
    uint32_t e = q;
    while (e <= b1 / q) e *= q;
    return e;
}

// The odd part of E; false when a stop request came. The factors are those of a search
// that goes up the odd numbers from 3 and multiplies in each prime's largest power up
// to B1; when the odd numbers after the largest odd prime up to B1 are all composite up
// to B1, that search ends on the first odd number past B1 and multiplies it in once.
// Checkpoints store an index into the bits of E, so this must stay exactly so.
bool multiply_odd_factors(mpz_t e, uint32_t b1)
{
    product_tree t;
    start_tree(t);
    odd_prime_sieve sieve;
    start_odd_prime_sieve(sieve, b1);
    std::vector<uint32_t> primes;
    uint32_t largest = 0;
    while (g_quitting == 0 && next_odd_primes(sieve, &primes))
        for (uint32_t q : primes) {
            multiply_in(t, prime_power(q, b1));
            largest = q;
        }
    if (largest != 0 && largest + 2 <= b1) multiply_in(t, b1 % 2 ? b1 + 2 : b1 + 1);
    const bool finished = g_quitting == 0 && finish_tree(t, e);
    release_tree(t);
    return finished;
}

}  // namespace

uint32_t* make_stage1_exponent(int b1, int p, int* length)
{
    if (b1 > max_b1) return nullptr;
    mpz_t e;
    mpz_init(e);
    mpz_set_ui(e, 2 * static_cast<unsigned long>(p));

    int c = 1;
    while (c <= b1 / 2) c *= 2;
    mpz_mul_ui(e, e, c);

    if (b1 >= 3 && !multiply_odd_factors(e, uint32_t(b1))) {
        mpz_clear(e);
        return nullptr;
    }

    int bits = static_cast<int>(mpz_sizeinbase(e, 2));
    int words = (bits + 31) / 32;
    uint32_t* out = new uint32_t[words]();
    mpz_export(out, nullptr, -1, sizeof(uint32_t), 0, 0, e);
    mpz_clear(e);
    *length = bits;
    return out;
}
