// The shape of a correlation over the residue index, the same on every backend.
#include "engine/correlation.h"

#include <algorithm>
#include <vector>

#include "engine/correlation_chunks.h"

namespace {

// The numbers 2^a·3^b·5^c·7^e up to 2^24, ascending (about 2,200 of them): the plan
// searches ask for thousands of lengths.
const std::vector<int>& smooth_lengths()
{
    static const std::vector<int> lengths = [] {
        constexpr long long limit = 1 << 24;
        std::vector<int> all;
        for (long long a = 1; a <= limit; a *= 2)
            for (long long b = a; b <= limit; b *= 3)
                for (long long c = b; c <= limit; c *= 5)
                    for (long long e = c; e <= limit; e *= 7) all.push_back(int(e));
        std::sort(all.begin(), all.end());
        return all;
    }();
    return lengths;
}

}  // namespace

int correlation_length(int d, int m)
{
    const std::vector<int>& lengths = smooth_lengths();
    return *std::lower_bound(lengths.begin(), lengths.end(), 2 * d + m);
}

int correlation_chunk_bins(int n, int L, int residues)
{
    const int N = n / 2;
    int bins = N & -N;
    while (bins > 8 && double(bins) * L > double(N) * residues) bins /= 2;
    return bins;
}

void correlation_kept_slots(const int* frequency_of, int L, int* slot_of)
{
    std::vector<int> slot_of_frequency(size_t(L / 2 + 1), -1);
    int slots = 0;
    for (int s = 0; s < L; ++s) {
        const int f = std::min(frequency_of[s], L - frequency_of[s]);
        int& slot = slot_of_frequency[size_t(f)];
        slot_of[s] = slot < 0 ? (slot = slots++) : ~slot;
    }
}

double correlation_bytes(int n, int d, int m)
{
    // The kept transforms, about L/2 + 1 residues, and σ on the CPU squaring's path.
    const int L = correlation_length(d, m);
    return engine_correlates() ? (L / 2 + 1.5) * 8.0 * n + double(index_transform_bytes(L, n)) : 0;
}

int correlation_residues(int d, int m)
{
    return correlation_length(d, m) / 2 + 2 + index_transform_residues();
}

double correlation_error_growth()
{
    // Measured with poly_stage2_benchmark's sums_roundoff (p = 19,500,017 at 1024K to
    // 1152K, d = 24 to 120, L = 189 to 512, random digits): the largest error of a
    // block 1.0 to 1.4 times that of the direct sums on the same operands.
    return engine_correlates() ? 1.5 : 1.0;
}
