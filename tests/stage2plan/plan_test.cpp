#include "stage2/plan.h"

#include <gmp.h>
#include <gtest/gtest.h>

namespace {

struct plan_case {
    int b1, b2, d2, e2, budget;
    int d, e, nrp;
};

TEST(ChooseStage2Plan, PicksTheCheapestCandidate)
{
    const plan_case cases[] = {
        {500000, 10000000, 2310, 12, 20, 2310, 12, 7},   // one candidate: f0 = 7, 69 passes
        {500000, 10000000, 0, 0, 4, 2310, 2, 1},         // only e = 2 fits in 4 buffers
        {500000, 10000000, 0, 0, 100, 2310, 6, 80},      // f0 = 93, 6 passes of 80
        {600000, 200000000, 0, 0, 300, 9240, 12, 275},
    };
    for (const plan_case& c : cases) {
        stage2_plan plan = choose_stage2_plan(c.b1, c.b2, c.d2, c.e2, c.budget);
        SCOPED_TRACE(testing::Message() << "B1 " << c.b1 << " B2 " << c.b2 << " budget " << c.budget);
        EXPECT_EQ(plan.b1, c.b1);
        EXPECT_EQ(plan.b2, c.b2);
        EXPECT_EQ(plan.d, c.d);
        EXPECT_EQ(plan.e, c.e);
        EXPECT_EQ(plan.nrp, c.nrp);
    }
}

TEST(ChooseStage2PlanDeathTest, EndsWithStatus3WhenNothingBeatsTheInitialCost)
{
    EXPECT_EXIT(choose_stage2_plan(600000, 250000000, 0, 0, 300), testing::ExitedWithCode(3), "^$");
    // e = 12 needs 13 table buffers: nothing fits in 13
    EXPECT_EXIT(choose_stage2_plan(1000, 100000, 0, 12, 13), testing::ExitedWithCode(3), "^$");
}

}  // namespace
