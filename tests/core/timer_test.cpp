// SPDX-License-Identifier: MIT
#include "core/timer.h"

#include "support/eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using namespace velmarin;
using velmarin::testing::eventually;
using velmarin::testing::finishes_within;

namespace {

// A timer on a clock moved by hand, handing its jobs to jobs run by hand.
struct ManualTimer {
    // The order of these members matters: the timer is built from the clock and the tasks, so both
    // must be initialised before it, and it is destroyed first. The monotonic clock starts at
    // 1'000, which the times in the tests count from.
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>(1'700'000'000'000, 1'000);
    std::shared_ptr<ManualTasks> tasks = std::make_shared<ManualTasks>();
    Timer timer { clock, tasks };
};

// A job body that notes when it is destroyed.
std::function<void()> watched_body(std::weak_ptr<int>& alive)
{
    // The local pointer goes away on return, leaving the closure and its copies as the only
    // owners. The weak pointer then expires when the last of them is destroyed.
    auto token = std::make_shared<int>(0);
    alive = token;
    return [token] {};
}

}

TEST(Timer, HandsJobsToThePoolAtTheirTimeSoonestFirst)
{
    ManualTimer t;
    // With the clock at 1'000, a is due at 1'200, b at 1'500, and c and d both at 1'600. Jobs due
    // at the same time keep the order in which they were added.
    t.timer.at(1'600, "c", [] {});
    t.timer.after(200, "a", [] {});
    t.timer.after(500, "b", [] {});
    t.timer.at(1'600, "d", [] {});
    t.timer.after(0, "now", [] {});
    t.timer.at(900, "past", [] {});
    EXPECT_THAT(t.tasks->pending_names(), ::testing::ElementsAre("now", "past")) << "a time already reached runs at once";
    EXPECT_THAT(t.timer.pending_names(), ::testing::ElementsAre("a", "b", "c", "d"));

    // Moves to 1'199, one short of a, so only the two jobs that were due from the start are there
    // to run.
    t.clock->advance(199);
    EXPECT_EQ(t.tasks->run_pending(), 2u);
    t.clock->advance(1);
    EXPECT_THAT(t.tasks->pending_names(), ::testing::ElementsAre("a"));
    // Moves to 11'200, past b, c and d in one step. Here a is still listed because it was handed
    // over but not run.
    t.clock->advance(10'000);
    EXPECT_THAT(t.tasks->pending_names(), ::testing::ElementsAre("a", "b", "c", "d")) << "one move hands over all that is due, in order";
    EXPECT_EQ(t.timer.pending(), 0u);
}

TEST(Timer, ACancelledJobNeverRunsAndIsReleased)
{
    ManualTimer t;
    std::weak_ptr<int> body;
    auto handle = t.timer.after(1'000, "job", watched_body(body));
    // Copies of a handle refer to the same job, so cancelling through one is seen by the other.
    auto copy = handle;
    EXPECT_TRUE(copy.pending());
    EXPECT_TRUE(handle.cancel());
    EXPECT_FALSE(copy.pending());
    EXPECT_FALSE(copy.cancel()) << "cancelled once";
    EXPECT_TRUE(body.expired()) << "the body and what it holds are released";
    t.clock->advance(1'000);
    EXPECT_TRUE(t.tasks->pending_names().empty());

    auto ran = t.timer.after(10, "ran", [] {});
    t.clock->advance(10);
    // The job has been handed over but not run. Pending covers only the time in which the timer
    // itself holds it.
    EXPECT_FALSE(ran.pending());
    EXPECT_FALSE(ran.cancel()) << "a job handed to the pool is no longer the timer's";
    EXPECT_FALSE(TimerHandle {}.cancel());
}

TEST(Timer, StopDropsWaitingJobsAndRefusesNewOnes)
{
    auto t = std::make_unique<ManualTimer>();
    std::weak_ptr<int> waiting;
    std::weak_ptr<int> late;
    auto handle = t->timer.after(60'000, "waiting", watched_body(waiting));
    // The bodies of waiting jobs are destroyed by the time stop() returns, and their handles stop
    // being pending.
    t->timer.stop();
    EXPECT_TRUE(waiting.expired());
    EXPECT_FALSE(handle.pending());
    // With no delay this job would be due immediately, yet a stopped timer neither hands it over
    // nor keeps its body.
    auto refused = t->timer.after(0, "late", watched_body(late));
    EXPECT_TRUE(late.expired());
    EXPECT_FALSE(refused.pending());
    t->clock->advance(60'000);
    EXPECT_TRUE(t->tasks->pending_names().empty());

    // The temporary timer is destroyed at the end of this statement, so the handle must not rely
    // on it being alive.
    auto outliving = ManualTimer {}.timer.after(5, "x", [] {});
    EXPECT_FALSE(outliving.cancel()) << "a handle may outlive its timer";
}

TEST(Timer, OnARealClockItsThreadWakesForASoonerJob)
{
    auto tasks = std::make_shared<ManualTasks>();
    auto timer = std::make_unique<Timer>(system_time_source(), tasks);
    timer->after(3'600'000, "later", [] {});
    // The thread now sleeps toward the later job; a sooner one must cut that short.
    timer->after(20, "sooner", [] {});
    // Nobody runs the jobs in tasks, so the name stays listed once it has been handed over and
    // polling cannot miss it.
    EXPECT_TRUE(eventually([&] { return tasks->pending_names() == std::vector<std::string> { "sooner" }; }))
        << "the sooner job is handed over while the later one waits";
    EXPECT_THAT(timer->pending_names(), ::testing::ElementsAre("later"));
    finishes_within([&] { timer.reset(); }, "stopping a timer whose thread sleeps an hour");
    // Destroying the timer drops the hour-long job and does not hand it over early.
    EXPECT_EQ(tasks->pending_names(), std::vector<std::string> { "sooner" });
}
