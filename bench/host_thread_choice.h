// The choice of the CPU thread count from timed rounds of the step, and the test of a
// run's step time against the time recorded with the count: both without a clock, so
// that they hold on any timings a test gives them.
#pragma once

#include <vector>

// The timed rounds of one thread count, in ms a step.
struct host_thread_rounds {
    int threads;
    std::vector<float> ms;
};

// The median of a count's rounds (the upper one of an even count); 0 with none.
float rounds_median(const host_thread_rounds& rounds);

// The index of the count to keep among `counts`, which run from the most threads to the
// fewest, all timed in the same interleaved rounds: of the counts whose median lies within
// 2 % of the fastest median the one with the fewest threads. -1 when none was timed.
int pick_host_threads(const std::vector<host_thread_rounds>& counts);

// Whether `rounds` interleaved rounds of `counts` counts, `timed_ms` of timed work in
// all, suffice: at least 5 and at most 25, and between them while the timed work is
// below a second. One count alone (a count the user gave) is compared with none:
// five rounds give its median.
bool rounds_suffice(int rounds, double timed_ms, int counts);

// Whether a run's step time departs from the time recorded for its count by so much (a
// factor of 1.3 either way) that the machine is no longer the one measured. False when
// nothing was recorded.
bool step_time_departs(double observed_ms, double recorded_ms);
