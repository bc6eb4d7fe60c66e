#include "report/prime_factors.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "report/prime_stream.h"

namespace {

using deadline_clock = std::chrono::steady_clock;

// Larger parts are given whole: a primality test alone would take longer than the time
// allowed, and a GCD that large (2^p - 1 itself, say) is no product of a few factors that
// P-1 found.
constexpr size_t split_bits_max = 4096;

bool is_probable_prime(const mpz_t n) { return mpz_probab_prime_p(n, 30) > 0; }

enum gcd_outcome { gcd_one, gcd_proper, gcd_whole };

// d = gcd(x - 1, n).
gcd_outcome gcd_of_x_minus_1(const mpz_t x, const mpz_t n, mpz_t d)
{
    mpz_sub_ui(d, x, 1);
    mpz_gcd(d, d, n);
    if (mpz_cmp_ui(d, 1) == 0) return gcd_one;
    return mpz_cmp(d, n) == 0 ? gcd_whole : gcd_proper;
}

// A factor q of 2^p - 1 is 2kp + 1, and the GCD holds it because k was smooth. P-1 on n
// itself, raising 3 to 2p and then to each prime r in turn (its powers one at a time, up to
// 2^32), completes the order of 3 modulo each factor at its own step unless two complete at
// the same one; gcd(x - 1, n) then shows a proper divisor. After such a tie the power of r
// reached is moved to the front and the search starts over, so that the factor whose order
// needs less beyond it shows first. Returns true with a proper divisor in d.
bool split_by_p_minus_1(const mpz_t n, unsigned long p, deadline_clock::time_point deadline, mpz_t d)
{
    mpz_t head, x;
    mpz_inits(head, x, nullptr);
    mpz_set_ui(head, 2 * p);
    gcd_outcome outcome = gcd_one;
    bool given_up = false;
    for (;;) {
        mpz_set_ui(x, 3);
        mpz_powm(x, x, head, n);
        // Whole: every order divides the front part, and nothing tells the factors apart.
        outcome = gcd_of_x_minus_1(x, n, d);
        if (outcome != gcd_one) break;
        prime_stream primes = start_prime_stream();
        uint64_t power = 1;
        while (outcome == gcd_one) {
            const uint32_t r = next_prime(&primes);
            if (r == 0 || deadline_clock::now() > deadline) {
                given_up = true;
                break;
            }
            power = 1;
            do {
                mpz_powm_ui(x, x, r, n);
                power *= r;
                outcome = gcd_of_x_minus_1(x, n, d);
            } while (outcome == gcd_one && power < (uint64_t(1) << 32) / r);
        }
        if (given_up || outcome == gcd_proper) break;
        mpz_mul_ui(head, head, static_cast<unsigned long>(power));
    }
    mpz_clear(head);
    mpz_clear(x);
    return !given_up && outcome == gcd_proper;
}

// Decimal texts without leading zeros: the shorter is the smaller.
bool numerically_less(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string decimal(const mpz_t n)
{
    char* text = mpz_get_str(nullptr, 10, n);
    std::string s = text;
    std::free(text);
    return s;
}

} // namespace

std::vector<std::string> prime_factors(const mpz_t g, unsigned long p, double seconds)
{
    const deadline_clock::time_point deadline =
        deadline_clock::now() + std::chrono::duration_cast<deadline_clock::duration>(
                                    std::chrono::duration<double>(seconds));
    std::vector<std::string> factors, pending = {decimal(g)};
    mpz_t n, d;
    mpz_inits(n, d, nullptr);
    while (!pending.empty()) {
        mpz_set_str(n, pending.back().c_str(), 10);
        pending.pop_back();
        if (mpz_sizeinbase(n, 2) > split_bits_max || is_probable_prime(n) ||
            !split_by_p_minus_1(n, p, deadline, d)) {
            factors.push_back(decimal(n));
            continue;
        }
        pending.push_back(decimal(d));
        mpz_divexact(d, n, d);
        pending.push_back(decimal(d));
    }
    mpz_clears(n, d, nullptr);
    std::sort(factors.begin(), factors.end(), numerically_less);
    factors.erase(std::unique(factors.begin(), factors.end()), factors.end());
    return factors;
}
