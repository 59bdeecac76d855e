// SPDX-License-Identifier: MIT
#include "core/tasks.h"

#include "base/panic.h"
#include "core/crash_hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

using namespace velmarin;

namespace {

// Collects fault reports instead of the default handler for the test's lifetime.
struct CollectedPanics {
    std::mutex lock;
    std::vector<PanicReport> reports;
    PanicHandler previous;

    CollectedPanics()
    {
        previous = set_panic_handler([this](PanicReport const& report) {
            std::lock_guard guard(lock);
            reports.push_back(report);
        });
    }
    ~CollectedPanics() { set_panic_handler(previous); }
};

TEST(TaskPool, RunsJobsConcurrentlyAndDrainsTheQueueOnDestruction)
{
    std::atomic<int> ran { 0 };
    {
        TaskPool pool(2);
        // Two jobs that wait for each other only finish when two workers run at once.
        std::latch both(2);
        for (int i = 0; i < 2; ++i)
            pool.spawn("meet", [&] { both.arrive_and_wait(); ++ran; });
        for (int i = 0; i < 50; ++i)
            pool.spawn("count", [&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 52);
}

TEST(TaskPool, AFaultEndsOnlyItsJob)
{
    CollectedPanics panics;
    std::atomic<int> ran { 0 };
    {
        TaskPool pool(1);
        pool.spawn("broken", [] { VERIFY(false); });
        pool.spawn("after", [&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 1);
    ASSERT_EQ(panics.reports.size(), 1u);
    EXPECT_THAT(panics.reports[0].message.value_or(""), ::testing::StartsWith("broken: "));
    EXPECT_EQ(panics.reports[0].thread, "velmarin-task-1");
}

TEST(ManualTasks, RunsOnlyWhenAskedIncludingJobsStartedByJobs)
{
    ManualTasks tasks;
    std::vector<std::string> order;
    tasks.spawn("outer", [&] {
        order.push_back("outer");
        tasks.spawn("inner", [&] { order.push_back("inner"); });
    });
    tasks.spawn("second", [&] { order.push_back("second"); });
    EXPECT_TRUE(order.empty());
    EXPECT_THAT(tasks.pending_names(), ::testing::ElementsAre("outer", "second"));
    EXPECT_EQ(tasks.run_pending(), 3u);
    EXPECT_THAT(order, ::testing::ElementsAre("outer", "second", "inner"));
    EXPECT_TRUE(tasks.pending_names().empty());
}

TEST(ManualTasks, RunsJobsOfOneNameAndLeavesTheRest)
{
    ManualTasks tasks;
    std::vector<std::string> order;
    tasks.spawn("probe", [&] {
        order.push_back("probe 1");
        tasks.spawn("probe", [&] { order.push_back("probe 3"); });
    });
    tasks.spawn("poll", [&] { order.push_back("poll"); });
    tasks.spawn("probe", [&] { order.push_back("probe 2"); });
    EXPECT_EQ(tasks.run_named("probe"), 2u);
    EXPECT_THAT(order, ::testing::ElementsAre("probe 1", "probe 2"));
    EXPECT_THAT(tasks.pending_names(), ::testing::ElementsAre("poll", "probe")) << "a job started meanwhile waits";
    EXPECT_EQ(tasks.run_named("nothing"), 0u);
}

}
