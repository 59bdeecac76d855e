// SPDX-License-Identifier: MIT
#include "core/time_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmarin;

TEST(ManualTimeSource, SleepersWakeOnlyWhenTimeIsAdvancedPastTheirDeadline)
{
    ManualTimeSource clock(5'000, 100);
    std::atomic<bool> woke { false };
    std::thread sleeper([&] {
        clock.sleep_ms(60'000);
        woke = true;
    });
    clock.wait_for_sleepers(1);
    clock.advance(59'999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    clock.advance(1);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.wall_ms(), 65'000);
    EXPECT_EQ(clock.monotonic_ms(), 60'100);
}

TEST(ManualTimeSource, WallClockCanJumpAlone)
{
    ManualTimeSource clock(1'000, 50);
    clock.set_wall_ms(500);
    EXPECT_EQ(clock.wall_ms(), 500);
    EXPECT_EQ(clock.monotonic_ms(), 50);
    clock.sleep_ms(0); // returns at once
}
