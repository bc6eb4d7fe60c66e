// Counts are judged by their median round: what a run sees is the typical step, and a
// load that comes and goes in the middle of one round falls on one count only, so it
// moves that count's slowest rounds, not its median. The fastest round would flatter
// many threads, whose steps vary most under a foreign load (at 48K fifteen threads had
// the fastest round and a median four times that of two).
#include "bench/host_thread_choice.h"

#include <algorithm>

namespace {

// Fewer threads than the fastest count win while this much slower at most: as fast
// within the noise of the measurement, and a core that another process takes slows a
// few threads less than many.
constexpr float as_fast_factor = 1.02f;
constexpr double departure_factor = 1.3;
constexpr int least_rounds = 5;
constexpr int most_rounds = 25;
constexpr double budget_ms = 1000.0;

}  // namespace

float rounds_median(const host_thread_rounds& rounds)
{
    if (rounds.ms.empty()) return 0;
    std::vector<float> sorted = rounds.ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

int pick_host_threads(const std::vector<host_thread_rounds>& counts)
{
    int fastest = -1;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i)
        if (!counts[i].ms.empty() && (fastest < 0 || rounds_median(counts[i]) < rounds_median(counts[fastest])))
            fastest = i;
    if (fastest < 0) return -1;
    int chosen = fastest;
    for (int i = fastest + 1; i < static_cast<int>(counts.size()); ++i)
        if (!counts[i].ms.empty() && rounds_median(counts[i]) <= as_fast_factor * rounds_median(counts[fastest]))
            chosen = i;
    return chosen;
}

bool rounds_suffice(int rounds, double timed_ms, int counts)
{
    if (rounds >= most_rounds) return true;
    return rounds >= least_rounds && (timed_ms >= budget_ms || counts <= 1);
}

bool step_time_departs(double observed_ms, double recorded_ms)
{
    if (recorded_ms <= 0 || observed_ms <= 0) return false;
    return observed_ms > departure_factor * recorded_ms || observed_ms * departure_factor < recorded_ms;
}
