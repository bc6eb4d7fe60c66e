#include "report/prime_stream.h"

#include <algorithm>

namespace {

constexpr uint32_t sieve_base_limit = 1u << 16;
constexpr uint64_t segment_span = 1u << 16;

} // namespace

prime_stream start_prime_stream()
{
    prime_stream s = {{}, {}, 0, 0};
    std::vector<bool> composite(sieve_base_limit);
    for (uint32_t i = 3; i < sieve_base_limit; i += 2) {
        if (composite[i]) continue;
        s.base.push_back(i);
        for (uint64_t j = uint64_t(i) * i; j < sieve_base_limit; j += 2 * i) composite[j] = true;
    }
    return s;
}

uint32_t next_prime(prime_stream* s)
{
    while (s->next == s->segment.size()) {
        const uint64_t start = s->sieved_to, end = start + segment_span;
        if (end > (uint64_t(1) << 32)) return 0;
        std::vector<bool> composite(segment_span);
        for (uint32_t b : s->base) {
            const uint64_t square = uint64_t(b) * b;
            if (square >= end) break;
            uint64_t first = std::max(square, (start + b - 1) / b * b);
            if (first % 2 == 0) first += b;
            for (uint64_t j = first; j < end; j += 2 * b) composite[j - start] = true;
        }
        s->segment.clear();
        s->next = 0;
        if (start == 0) s->segment.push_back(2);
        for (uint64_t i = std::max<uint64_t>(start + 1, 3); i < end; i += 2)
            if (!composite[i - start]) s->segment.push_back(static_cast<uint32_t>(i));
        s->sieved_to = end;
    }
    return s->segment[s->next++];
}
