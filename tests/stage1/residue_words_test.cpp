// Conversion of signed digits to residue words against GMP's sum of the digits,
// for digits far beyond their width: the normalization leaves carries that can
// exceed a narrow digit's own range.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <climits>
#include <random>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "tests/stage1/digit_widths.h"
#include "tests/stage1/test_seed.h"

namespace {

struct conversion_case {
    int p, n;
};
// Widths from 3 bits (the narrowest a length admits, and below) to 31.
const conversion_case conversion_cases[] = {{127, 8}, {8009, 2048}, {12497, 2048}, {4253, 256}, {86243, 4096},
                                            {3967, 128}};

mpz_class mersenne(int p)
{
    return (mpz_class(1) << p) - 1;
}

mpz_class sum_of_digits(const std::vector<int32_t>& digits, int p, int n)
{
    mpz_class sum = 0;
    for (int j = 0; j < n; j++) sum += mpz_class(digits[j]) << digit_start(p, n, j);
    mpz_class m = mersenne(p);
    mpz_class r = sum % m;
    if (r < 0) r += m;
    return r;
}

// The words of make_digits_nonnegative + pack_residue_words, as an integer.
mpz_class converted(std::vector<int32_t> digits, int p, int n, const std::vector<unsigned char>& flags)
{
    make_digits_nonnegative(digits.data(), p, n);
    for (int j = 0; j < n; j++) {
        const int64_t top = int64_t(1) << (p / n + flags[j]);
        EXPECT_TRUE(digits[j] >= 0 && digits[j] < top) << "digit " << j << " = " << digits[j];
    }
    const int words = residue_word_count(p);
    std::vector<uint32_t> packed(words + 1, 0xdeadbeef);
    pack_residue_words(digits.data(), packed.data(), p, n);
    EXPECT_EQ(packed[words], 0xdeadbeefu) << "wrote past the residue words";
    mpz_class value;
    mpz_import(value.get_mpz_t(), words, -1, sizeof(uint32_t), 0, 0, packed.data());
    EXPECT_LE(value, mersenne(p));
    return value == mersenne(p) ? mpz_class(0) : value;
}

std::string show(const mpz_class& x)
{
    const std::string text = x.get_str(16);
    return "0x" + (text.size() > 40 ? "..." + text.substr(text.size() - 40) : text);
}

// Special vectors first (every digit at an extreme of int32, a lone carry far above
// a narrow digit, runs that make the value 0 or −1), then random digits of every
// size up to the whole int32 range.
TEST(ResidueWords, DigitsBeyondTheirWidthMatchGmp)
{
    std::mt19937_64 random(test_seed());
    for (const conversion_case& c : conversion_cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " n=" + std::to_string(c.n) + " seed " +
                     std::to_string(test_seed()));
        const std::vector<unsigned char> flags = install_bit_flags(c.p, c.n);
        const int q = c.p / c.n;
        std::vector<std::vector<int32_t>> vectors = {
            std::vector<int32_t>(c.n, INT32_MIN), std::vector<int32_t>(c.n, INT32_MAX),
            std::vector<int32_t>(c.n, -1)};
        std::vector<int32_t> lone(c.n, 0);
        lone[c.n - 1] = -(1 << 20);  // far below the top digit, carried out and back in at digit 0
        lone[1] = static_cast<int32_t>(uint32_t(7) << q);  // its low 32 bits where q is 30
        vectors.push_back(lone);
        std::vector<int32_t> zero(c.n, 0);  // 2^b_0 at digit 0 and −1 at digit 1: the value 0
        zero[0] = static_cast<int32_t>(uint32_t(1) << (q + flags[0]));
        zero[1] = -1;
        vectors.push_back(zero);
        for (int trial = 0; trial < 24; trial++) {
            // Digits of up to `bits` bits of either sign, bits from q − 1 to 32.
            const int bits = q - 1 + trial * (33 - q) / 23;
            std::vector<int32_t> digits(c.n);
            for (int32_t& d : digits)
                d = static_cast<int32_t>(int64_t(random() >> (64 - bits)) - (int64_t(1) << (bits - 1)));
            vectors.push_back(digits);
        }
        for (const std::vector<int32_t>& digits : vectors) {
            const mpz_class expected = sum_of_digits(digits, c.p, c.n);
            const mpz_class got = converted(digits, c.p, c.n, flags);
            ASSERT_TRUE(got == expected) << "digits " << digits[0] << ", " << digits[1] << ", ..., " << digits[c.n - 1]
                                         << "\n got  " << show(got) << "\n want " << show(expected);
        }
    }
}

}  // namespace
