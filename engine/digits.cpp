// Integer digits of a residue: from checkpoint words, balanced, to and from the device.
// Digit i has width q + bit_flags[i]; digit 0 is the least significant.
#include "engine/call_checks.h"
#include "engine/cpu_square/cpu_square.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

namespace {

// Residue words read least significant bit first.
struct bit_reader {
    const uint32_t* words;
    int w;        // next word
    uint64_t a;   // bits read but not yet taken
    int h;        // how many
};

// The next k ≤ 32 bits. A word is read only when the bits in hand are too few.
uint32_t take_bits(bit_reader& r, int k)
{
    if (r.h < k) {
        r.a += uint64_t(r.words[r.w++]) << r.h;
        r.h += 32;
    }
    const uint32_t v = uint32_t(r.a & ((uint64_t(1) << k) - 1));
    r.a >>= k;
    r.h -= k;
    return v;
}

}  // namespace

void unpack_words(int32_t* digits, const uint32_t* words, int p, int n)
{
    const int q = p / n;
    const unsigned char* flags = g_transform.bit_flags;
    bit_reader r = {words, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const int b = q + flags[i];
        digits[i] = int32_t(take_bits(r, b < 32 ? b : 32));
        // Digits wider than 32 bits (a length far too short, which the round-off
        // check reports) keep their low bits; the rest are skipped.
        for (int rest = b - 32; rest > 0; rest -= 32) take_bits(r, rest < 32 ? rest : 32);
    }
}

// Unsigned digits to [−2^(b−1), 2^(b−1)): a digit in the upper half gives up 2^b to
// the next one. The carry out of the top digit is worth 2^p ≡ 1, so it lands on digit 0.
void balance_digits(int32_t* digits, int p, int n)
{
    const int q = p / n;
    const unsigned char* flags = g_transform.bit_flags;
    int64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const int b = q + flags[i];
        const int64_t v = digits[i] + carry;
        if (v < (int64_t(1) << (b - 1))) {
            digits[i] = int32_t(v);
            carry = 0;
        } else {
            digits[i] = int32_t(v - (int64_t(1) << b));
            carry = 1;
        }
    }
    digits[0] += int32_t(carry);
}

// A new residue in d_data replaces the CPU squaring's private form; loading another
// buffer leaves d_data to hold the residue, as callers expect.
void engine_load_digits(int n, double* data, const int32_t* device_digits)
{
    if (data == g_transform.d_data)
        cpu_square_drop();
    else
        cpu_square_leave();
    const int T = g_norm1_threads;
    launch_apply_weights_kernel(n / (2 * T), T, data, device_digits, g_transform.d_weights);
}

double* engine_take_residue_buffer()
{
    cpu_square_drop();
    return g_transform.d_data;
}

void engine_load_base(double* buffer, const int32_t* device_digits)
{
    engine_load_digits(g_transform.n, buffer, device_digits);
    engine_forward(buffer, buffer);
    engine_premultiply(buffer);
}

void engine_read_digits(int32_t* host_digits)
{
    DEVICE_CHECK(device_copy_to_host(host_digits, g_transform.d_digits, 4 * size_t(g_transform.n)));
}
