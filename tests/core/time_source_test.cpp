// SPDX-License-Identifier: MIT
#include "core/time_source.h"

#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmarin;
using velmarin::testing::finishes_within;

TEST(ManualTimeSource, SleepersWakeOnlyWhenTimeIsAdvancedPastTheirDeadline)
{
    // The wall clock starts at 5'000 and the monotonic clock at 100, so a sleep of 60'000 is due
    // at monotonic 60'100.
    ManualTimeSource clock(5'000, 100);
    std::atomic<bool> woke { false };
    std::atomic<bool> whole { false };
    std::thread sleeper([&] {
        whole = clock.sleep_ms(60'000, std::stop_token {});
        woke = true;
    });
    // The sleeper must be registered before time moves. If the clock advanced first, the sleep
    // would count from the later time and the join below would never return.
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(59'999);
    EXPECT_EQ(clock.sleepers(), 1u) << "still asleep one millisecond early";
    EXPECT_FALSE(woke);
    clock.advance(1);
    sleeper.join();
    EXPECT_TRUE(woke);
    // sleep_ms returns true when the full time has passed and false when a stop cut it short.
    EXPECT_TRUE(whole);
    // Both clocks moved by 59'999 + 1 = 60'000, each from its own start.
    EXPECT_EQ(clock.wall_ms(), 65'000);
    EXPECT_EQ(clock.monotonic_ms(), 60'100);
}

TEST(ManualTimeSource, WallClockCanJumpAlone)
{
    ManualTimeSource clock(1'000, 50);
    // Setting the wall clock back leaves monotonic time alone, so deadlines measured on the latter
    // are not disturbed.
    clock.set_wall_ms(500);
    EXPECT_EQ(clock.wall_ms(), 500);
    EXPECT_EQ(clock.monotonic_ms(), 50);
    clock.sleep_ms(0); // returns at once
}

TEST(ManualTimeSource, WaitingForSleepersGivesUpAtItsLimit)
{
    ManualTimeSource clock;
    EXPECT_FALSE(clock.wait_for_sleepers(1, std::chrono::milliseconds(10)));
}

TEST(ManualTimeSource, WatchersOfMovesRunAfterEachMoveUntilTheirWatchEnds)
{
    ManualTimeSource clock(0, 0);
    std::vector<std::int64_t> seen;
    {
        // The callback reads the clock after it has moved, so it notes 10 and then 15. The watch
        // ends with this scope, and the later move to 16 is not seen.
        auto watch = clock.watch_moves([&] { seen.push_back(clock.monotonic_ms()); });
        EXPECT_TRUE(watch);
        clock.advance(10);
        clock.advance(5);
    }
    clock.advance(1);
    EXPECT_EQ(seen, (std::vector<std::int64_t> { 10, 15 }));
    EXPECT_FALSE(SystemTimeSource().watch_moves([] {})) << "a real clock is never moved by hand";
}

TEST(TimeSources, AStopEndsASleepAtOnceOnEitherClock)
{
    struct Case {
        char const* name;
        std::shared_ptr<TimeSource> time;
    };
    // Nobody advances the manual clock here, so on that clock only the stop can end the sleep.
    for (auto const& c : { Case { "manual", std::make_shared<ManualTimeSource>() }, Case { "system", system_time_source() } }) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        std::atomic<bool> started { false };
        bool whole = true;
        // Puts a time limit on the whole exchange, because a clock that ignored the stop would
        // otherwise sleep for an hour.
        finishes_within(
            [&] {
                std::thread sleeper([&] {
                    started = true;
                    whole = c.time->sleep_ms(3'600'000, stop.get_token());
                });
                // The flag is set just before the sleep call, so the stop may arrive shortly
                // before the sleep begins or during it. Both must give false.
                while (!started)
                    std::this_thread::yield();
                stop.request_stop();
                sleeper.join();
            },
            "an hour's sleep after its stop");
        EXPECT_FALSE(whole) << "cut short";
        EXPECT_FALSE(c.time->sleep_ms(1'000, stop.get_token())) << "a stop made before returns at once";
    }
}

TEST(TimeSources, SleepUntilStoppedEndsAtTheDeadlineOrTheStop)
{
    ManualTimeSource clock(0, 1'000);
    std::stop_source stop;
    // The deadline is a point in monotonic time, not a duration. The clock already stands at
    // 1'000, so the call returns at once, with false meaning that no stop came.
    EXPECT_FALSE(sleep_until_stopped(clock, stop.get_token(), 1'000)) << "a deadline reached already";

    // Starts at -1 so that a waiter that never stored its answer differs from both 0 for the
    // deadline and 1 for the stop.
    std::atomic<int> result { -1 };
    std::thread waiter([&] { result = sleep_until_stopped(clock, stop.get_token(), 1'800) ? 1 : 0; });
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    // From 1'000 this reaches 1'799, one short of the deadline, and the next step of 1 reaches it.
    clock.advance(799);
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(1);
    waiter.join();
    EXPECT_EQ(result, 0) << "the deadline came";

    // The clock stays at 1'800, far from 10'000, so only the stop can end this wait.
    std::thread stopped([&] { result = sleep_until_stopped(clock, stop.get_token(), 10'000) ? 1 : 0; });
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    stop.request_stop();
    stopped.join();
    EXPECT_EQ(result, 1) << "the stop came";
}
