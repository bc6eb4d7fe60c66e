#include <gtest/gtest.h>

#include <vector>

#include "bench/host_thread_choice.h"

namespace {

TEST(pick_host_threads, counts_judged_by_their_median_round)
{
    const struct {
        const char* name;
        std::vector<host_thread_rounds> counts;   // from the most threads to the fewest
        int threads;                              // chosen; 0: none
    } cases[] = {
        {"the fastest median", {{15, {3, 3, 3}}, {8, {2, 2, 2}}, {4, {2.5, 2.5, 2.5}}}, 8},
        // A load that came during one round of 4 threads and 2 threads' fastest single
        // round decide nothing.
        {"one spiked round", {{8, {2, 2, 2, 2, 2}}, {4, {1.5, 9, 1.5, 1.5, 1.5}}, {2, {3, 3, 1, 3, 3}}}, 4},
        // Many threads under a foreign load: now and then a fast round, mostly slow ones.
        {"the fastest round flatters", {{15, {0.2, 4, 4, 0.2, 4}}, {2, {0.3, 0.3, 0.3, 0.3, 0.3}}}, 2},
        {"fewer threads within 2 % win",
         {{8, {1.00, 1.00, 1.00}}, {4, {1.02, 1.02, 1.02}}, {2, {1.05, 1.05, 1.05}}},
         4},
        {"3 % slower loses", {{8, {1.00, 1.00, 1.00}}, {4, {1.03, 1.03, 1.03}}}, 8},
        {"more threads within 2 % do not", {{15, {1.01, 1.01}}, {8, {1.00, 1.00}}}, 8},
        {"an even number of rounds: the upper median", {{2, {1, 1, 5, 5}}, {1, {2, 2, 2, 2}}}, 1},
        {"a count given up keeps its rounds", {{15, {9, 9, 9}}, {8, {1, 1, 1, 1, 1, 1}}, {1, {2, 2, 2}}}, 8},
        {"a count never timed", {{15, {}}, {8, {1, 1, 1}}}, 8},
        {"nothing timed", {{15, {}}, {1, {}}}, 0},
        {"no counts", {}, 0},
    };
    for (const auto& c : cases) {
        const int i = pick_host_threads(c.counts);
        EXPECT_EQ(i < 0 ? 0 : c.counts[i].threads, c.threads) << c.name;
    }
}

TEST(rounds_suffice, five_to_twenty_five_rounds_and_a_second_of_timed_work)
{
    const struct {
        int rounds;
        double timed_ms;
        int counts;
        bool suffice;
    } cases[] = {
        {0, 0, 5, false},     {4, 5000, 5, false},  // fewer than five, however long
        {5, 999, 5, false},   {5, 1000, 5, true},   {12, 999.9, 4, false},
        {24, 10, 5, false},   {25, 10, 5, true},    // the most, however short
        {4, 10, 1, false},    {5, 10, 1, true},     // one count given: five rounds
        {5, 10, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rounds_suffice(c.rounds, c.timed_ms, c.counts), c.suffice)
            << c.rounds << " rounds, " << c.timed_ms << " ms, " << c.counts << " counts";
}

TEST(step_time_departs, by_more_than_a_factor_of_1_3_either_way)
{
    const struct {
        double observed, recorded;
        bool departs;
    } cases[] = {
        {1.0, 1.0, false},    {1.29, 1.0, false}, {1.31, 1.0, true},  {0.78, 1.0, false},
        {0.76, 1.0, true},    {30.0, 10.0, true}, {1.0, 0.0, false},  // a line without a time
        {0.0, 1.0, false},                                            // nothing observed
    };
    for (const auto& c : cases)
        EXPECT_EQ(step_time_departs(c.observed, c.recorded), c.departs) << c.observed << " against " << c.recorded;
}

}  // namespace
