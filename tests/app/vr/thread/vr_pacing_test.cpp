// SPDX-License-Identifier: MIT
#include "app/vr/thread/vr_pacing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmarin;

// Each row sets the inputs it names and leaves the others at their defaults. Pointing alone gives
// 90 and drops to 45 under strain, while a wrist card that moves without being active stays at the
// idle 30.
TEST(VrTickRate, FollowsTheActivityInVr)
{
    struct Case {
        char const* what;
        VrPaceInputs inputs;
        int rate;
    };
    Case const cases[] = {
        { "nothing happens", {}, 30 },
        { "pointing is busy and lively", { .pointing = true }, 90 },
        { "pointing while the compositor strains", { .pointing = true, .strained = true }, 45 },
        { "a shown panel alone is lively", { .panel_shown = true }, 45 },
        { "a shown panel while straining", { .panel_shown = true, .strained = true }, 45 },
        { "a busy panel", { .panel_shown = true, .panel_busy = true }, 90 },
        { "a moving wrist card that shows nothing", { .wrist_moving = true }, 30 },
        { "an active wrist card", { .wrist_active = true }, 45 },
        { "a moving active wrist card", { .wrist_moving = true, .wrist_active = true }, 90 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(vr_tick_rate(c.inputs), c.rate) << c.what;
}

TEST(VrPacer, KeepsAnAbsoluteScheduleAndNeverCatchesUp)
{
    std::int64_t now = 5'000'000;
    std::vector<std::int64_t> waits;
    // The clock and the wait share one variable, so a wait moves the time on by exactly what was
    // asked.
    VrPacer pacer([&] { return now; }, [&](std::int64_t us) {
        waits.push_back(us);
        now += us; });
    pacer.pace(90);
    EXPECT_TRUE(waits.empty()) << "the first tick runs at once";
    now += 1'000; // the tick's own work
    pacer.pace(90);
    EXPECT_EQ(waits, std::vector<std::int64_t> { 10'111 }) << "the rest of the 11,111 us period";
    now += 2'000;
    pacer.pace(30);
    // The previous target was 5,011,111; a period of 33,333 puts the next at 5,044,444, and the
    // clock reads 5,013,111.
    EXPECT_EQ(waits.back(), 31'333) << "the next target is the previous plus the new period";

    // A late tick: no wait, and the schedule starts again from now, without a burst.
    waits.clear();
    // The clock now reads 5,144,444, past the target of 5,055,555, so the following period counts
    // from 5,144,444.
    now += 100'000;
    pacer.pace(90);
    EXPECT_TRUE(waits.empty());
    pacer.pace(90);
    EXPECT_EQ(waits, std::vector<std::int64_t> { 11'111 });
}
