// Integer digits of a residue: from checkpoint words, balanced, to and from the device.
// Digit i has width q + bit_flags[i]; digit 0 is the least significant.
#include "engine/call_checks.h"
#include "engine/engine.h"
#include "engine/kernels/kernels.h"

void unpack_words(int32_t* digits, const uint32_t* words, int p, int n)
{
    const int q = p / n;
    const unsigned char* flags = g_transform.bit_flags;
    uint64_t a = 0;
    int h = 0;
    int w = 0;
    for (int i = 0; i < n; ++i) {
        const int b = q + flags[i];
        if (h < b) {
            a += uint64_t(words[w++]) << h;
            h += 32;
        }
        digits[i] = int32_t(a & ((uint64_t(1) << b) - 1));
        a >>= b;
        h -= b;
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

void engine_load_digits(int n, double* data, const int32_t* device_digits)
{
    const int T = g_norm1_threads;
    launch_apply_weights_kernel(n / (2 * T), T, data, device_digits, g_transform.d_weights);
}

void engine_read_digits(int32_t* host_digits)
{
    DEVICE_CHECK(device_copy_to_host(host_digits, g_transform.d_digits, 4 * size_t(g_transform.n)));
}
