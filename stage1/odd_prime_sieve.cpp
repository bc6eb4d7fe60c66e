#include "stage1/odd_prime_sieve.h"

#include <algorithm>

namespace {

// Odd numbers a segment covers: 2^18 bytes, one per odd number, stay in the cache.
constexpr uint32_t segment_odds = uint32_t(1) << 18;

}  // namespace

void start_odd_prime_sieve(odd_prime_sieve& s, uint32_t limit)
{
    s.limit = limit;
    s.next = 3;
    s.base.clear();
    s.composite.assign(segment_odds, 0);
    uint32_t root = 1;
    while (uint64_t(root + 1) * (root + 1) <= limit) ++root;
    // The base primes by plain trial division by the smaller ones: at most 65536 numbers.
    for (uint32_t q = 3; q <= root; q += 2) {
        bool prime = true;
        for (uint32_t d : s.base) {
            if (d * d > q) break;
            if (q % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime) s.base.push_back(q);
    }
}

bool next_odd_primes(odd_prime_sieve& s, std::vector<uint32_t>* primes)
{
    primes->clear();
    if (s.next == 0 || s.next > s.limit) return false;
    // Odd numbers low, low + 2, ..., up to the limit; 64 bits, as the limit may be 2^32 - 1.
    const uint64_t low = s.next;
    const uint64_t count = std::min<uint64_t>(segment_odds, (uint64_t(s.limit) - low) / 2 + 1);
    std::fill(s.composite.begin(), s.composite.begin() + count, 0);
    for (uint32_t d : s.base) {
        const uint64_t square = uint64_t(d) * d;
        const uint64_t high = low + 2 * (count - 1);
        if (square > high) break;
        // The first odd multiple of d that is at least low and at least d^2.
        uint64_t first = std::max(square, (low + d - 1) / d * d);
        if (first % 2 == 0) first += d;
        for (uint64_t k = (first - low) / 2; k < count; k += d) s.composite[k] = 1;
    }
    for (uint64_t k = 0; k < count; ++k)
        if (!s.composite[k]) primes->push_back(uint32_t(low + 2 * k));
    // 0 once past the limit, where a 32-bit next could wrap.
    const uint64_t after = low + 2 * count;
    s.next = after > s.limit ? 0 : uint32_t(after);
    return true;
}
