#include "tests/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"

std::string describe(const engine_case& c)
{
    char text[160];
    std::snprintf(text, sizeof text, "p=%d n=%d threads norm1=%d mult=%d norm2=%d", c.p, c.n, c.norm1_threads,
                  c.mult_threads, c.norm2_threads);
    return text;
}

void engine_open(const engine_case& c)
{
    g_norm1_threads = c.norm1_threads;
    g_mult_threads = c.mult_threads;
    g_norm2_threads = c.norm2_threads;
    DEVICE_CHECK(device_get_properties(&g_device_props, 0));
    engine_allocate(c.n);
    engine_build_weights(c.p, c.n);
}

void engine_close()
{
    engine_teardown();
    delete[] g_transform.bit_flags;
    g_transform.bit_flags = nullptr;
}

mpz_class mersenne(int p)
{
    mpz_class m = 1;
    m <<= p;
    return m - 1;
}

// Σ d_i·2^(start of digit i − start of digit lo) over digits [lo, hi), halving the
// range so that the cost stays near one multiplication of the whole size.
static mpz_class digit_range_value(const int32_t* digits, int lo, int hi, int q)
{
    if (hi - lo == 1) return digits[lo];
    const int mid = lo + (hi - lo) / 2;
    long low_bits = 0;
    for (int i = lo; i < mid; ++i) low_bits += q + g_transform.bit_flags[i];
    mpz_class high = digit_range_value(digits, mid, hi, q);
    high <<= low_bits;
    return high + digit_range_value(digits, lo, mid, q);
}

mpz_class digits_to_residue(const int32_t* digits, int p, int n)
{
    return mod_mersenne(digit_range_value(digits, 0, n, p / n), p);
}

// 2^p ≡ 1: fold the bits above p onto the low ones until the value fits.
mpz_class mod_mersenne(const mpz_class& x, int p)
{
    const mpz_class m = mersenne(p);
    mpz_class r = abs(x);
    while (mpz_sizeinbase(r.get_mpz_t(), 2) > size_t(p)) {
        mpz_class high = r >> p;
        r &= m;
        r += high;
    }
    if (r == m) r = 0;
    if (x < 0 && r != 0) r = m - r;
    return r;
}

// Digits straight from the binary expansion of x, then balanced like a restore.
static std::vector<int32_t> balanced_digits_of(const mpz_class& x, int p, int n)
{
    std::vector<uint32_t> words((p + 31) / 32 + 1, 0);
    size_t count = 0;
    mpz_export(words.data(), &count, -1, 4, 0, 0, x.get_mpz_t());
    std::vector<int32_t> digits(n);
    unpack_words(digits.data(), words.data(), p, n);
    balance_digits(digits.data(), p, n);
    return digits;
}

void load_residue(const mpz_class& x)
{
    load_residue_into(g_transform.d_data, x);
}

void load_residue_into(double* buffer, const mpz_class& x)
{
    const int n = g_transform.n;
    const std::vector<int32_t> digits = balanced_digits_of(x, g_transform.p, n);
    DEVICE_CHECK(device_copy_to_device(g_transform.d_digits, digits.data(), 4 * size_t(n)));
    engine_load_digits(n, buffer, g_transform.d_digits);
}

mpz_class read_residue(const int32_t* device_digits)
{
    const int n = g_transform.n;
    std::vector<int32_t> digits(n);
    DEVICE_CHECK(device_copy_to_host(digits.data(), device_digits ? device_digits : g_transform.d_digits,
                                     4 * size_t(n)));
    return digits_to_residue(digits.data(), g_transform.p, n);
}

unsigned long test_seed()
{
    const char* text = std::getenv("TORVEL_TEST_SEED");
    return text ? std::strtoul(text, nullptr, 0) : 20260501UL;
}

std::vector<mpz_class> test_residues(int p, int randoms, gmp_randclass& random)
{
    const mpz_class m = mersenne(p);
    const mpz_class one = 1;
    std::vector<mpz_class> list = {0, 1, 2, one << (p - 1), m - 1, m - 2};
    list.push_back(one << (p / 2));                        // a single bit inside the residue
    list.push_back((one << (p / 3)) - 1);                  // low run of ones
    list.push_back(m - ((one << (2 * p / 3)) - 1));        // high run of ones over zeros
    // Runs of 7 ones and 5 zeros over a stretch of 240 bits. Over the whole residue
    // such a pattern makes every digit alike, and the coherent sums of the
    // convolution would exceed what a length near its limit can round.
    mpz_class runs = 0;
    for (int bit = 0; bit < 240 && bit + p / 4 < p; bit += 12) runs += ((one << 7) - 1) << (bit + p / 4);
    list.push_back(runs);
    for (int i = 0; i < randoms; ++i) list.push_back(random.get_z_range(m));
    return list;
}

std::string hex(const mpz_class& x)
{
    const std::string digits = x.get_str(16);
    if (digits.size() <= 160) return "0x" + digits;
    return "0x" + digits.substr(0, 64) + "..." + digits.substr(digits.size() - 64) + " (" +
           std::to_string(digits.size()) + " hex digits)";
}

void for_each_squaring_path(int n, const std::function<void()>& body)
{
    const bool before = g_use_cpu_square;
    for (const bool cpu : {true, false}) {
        if (cpu && !cpu_square_covers(n)) continue;
        SCOPED_TRACE(cpu ? "the CPU squaring" : "the shared kernels");
        g_use_cpu_square = cpu;
        body();
    }
    g_use_cpu_square = before;
}
