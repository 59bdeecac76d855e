// SPDX-License-Identifier: MIT
#include "core/tasks.h"

#include "base/panic.h"
#include "core/crash_hook.h"
#include "support/eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

using namespace velmarin;
using velmarin::testing::eventually;

namespace {

// Collects fault reports instead of the default handler for the test's lifetime.
struct CollectedPanics {
    // The handler runs on the thread that faulted, normally a pool worker, so every push to
    // reports is made under this lock.
    std::mutex lock;
    std::vector<PanicReport> reports;
    PanicHandler previous;

    // The handler captures this, so the object must outlive every thread that may still panic.
    // Tests create it before the pool for that reason.
    CollectedPanics()
    {
        previous = set_panic_handler([this](PanicReport const& report) {
            std::lock_guard guard(lock);
            reports.push_back(report);
        });
    }
    // Puts back the handler that was active before, so reports no longer reach a vector that is
    // about to be destroyed.
    ~CollectedPanics() { set_panic_handler(previous); }
};

TEST(TaskPool, RunsJobsConcurrentlyAndDrainsTheQueueOnDestruction)
{
    std::atomic<int> ran { 0 };
    {
        TaskPool pool({ .min_workers = 2, .max_workers = 2 });
        // Two jobs that wait for each other only finish when two workers run at once.
        std::latch both(2);
        for (int i = 0; i < 2; ++i)
            pool.spawn("meet", [&] { both.arrive_and_wait(); ++ran; });
        for (int i = 0; i < 50; ++i)
            pool.spawn("count", [&] { ++ran; });
    }
    // The two meeting jobs and the 50 counting ones make 52. The pool's destructor has returned by
    // now, so the total is final without any polling.
    EXPECT_EQ(ran.load(), 52);
}

TEST(TaskPool, AFaultEndsOnlyItsJob)
{
    CollectedPanics panics;
    std::atomic<int> ran { 0 };
    {
        // With a single worker, the job behind the broken one can only run if that worker, or one
        // in its place, carries on after the fault.
        TaskPool pool({ .min_workers = 1, .max_workers = 1 });
        pool.spawn("broken", [] { VERIFY(false); });
        pool.spawn("after", [&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 1);
    // Read without the lock because the pool is already destroyed and no worker can add a report.
    ASSERT_EQ(panics.reports.size(), 1u);
    // The message starts with the job's name. A report without a message becomes an empty string,
    // which fails the match instead of reading an empty optional.
    EXPECT_THAT(panics.reports[0].message.value_or(""), ::testing::StartsWith("broken: "));
    EXPECT_EQ(panics.reports[0].thread, "velmarin-task-1");
}

TEST(TaskPool, GrowsWhileEveryWorkerIsBusyUpToItsCap)
{
    // The latch and both flags come before the pool, so they are destroyed after it and stay valid
    // for jobs that use them by reference.
    std::latch release(1);
    std::atomic<int> blocked { 0 };
    std::atomic<bool> quick_ran { false };
    TaskPool pool({ .min_workers = 1, .max_workers = 5 });
    for (int i = 0; i < 4; ++i)
        pool.spawn("hang", [&] {
            ++blocked;
            release.wait();
        });
    pool.spawn("quick", [&] { quick_ran = true; });
    EXPECT_TRUE(eventually([&] { return quick_ran.load(); })) << "a job runs while four others block";
    EXPECT_TRUE(eventually([&] { return blocked.load() == 4; }));
    // Four blocked workers plus the one that ran the quick job make five, which is exactly the
    // cap.
    EXPECT_EQ(pool.workers(), 5u);

    // A fifth blocking job takes up the last free worker, so the job spawned next has nowhere to
    // run and the pool may not grow for it.
    pool.spawn("hang", [&] {
        ++blocked;
        release.wait();
    });
    std::atomic<bool> queued_ran { false };
    pool.spawn("queued", [&] { queued_ran = true; });
    EXPECT_EQ(pool.workers(), 5u) << "no worker beyond the cap";
    EXPECT_FALSE(queued_ran.load());
    // One count opens the latch for all five blocked jobs, and it stays open, so a job that
    // reaches wait() later passes straight through. This must come before the pool is destroyed,
    // because destruction waits for running jobs.
    release.count_down();
    EXPECT_TRUE(eventually([&] { return queued_ran.load(); })) << "the queued job runs once a worker is free";
}

TEST(TaskPool, IdleWorkersAboveTheMinimumRetire)
{
    std::latch release(1);
    std::atomic<int> started { 0 };
    // The one-millisecond idle limit lets surplus workers retire quickly enough for the test to
    // watch the count fall from 3 to 1.
    TaskPool pool({ .min_workers = 1, .max_workers = 4, .idle_retire = std::chrono::milliseconds(1) });
    for (int i = 0; i < 3; ++i)
        pool.spawn("hang", [&] {
            ++started;
            release.wait();
        });
    // All three jobs must be blocked at once before the count means anything. Three workers are
    // then busy, one below the cap of 4.
    ASSERT_TRUE(eventually([&] { return started.load() == 3; }));
    EXPECT_EQ(pool.workers(), 3u);
    release.count_down();
    EXPECT_TRUE(eventually([&] { return pool.workers() == 1; })) << "back to the minimum once idle";

    std::atomic<bool> ran { false };
    pool.spawn("after", [&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); })) << "the kept worker still serves";
}

TEST(TaskPool, CloseDropsQueuedJobsRefusesNewOnesAndTellsWhenTheLastEnds)
{
    std::latch release(1);
    std::atomic<bool> running { false };
    std::weak_ptr<int> queued;
    std::weak_ptr<int> late;
    // Builds a job whose closure is the sole owner of a token once this lambda returns, while the
    // caller keeps a weak pointer to it. The weak pointer expires when the last copy of the job is
    // destroyed, so a drop can be seen without running the job. Running it fails the test.
    auto watched = [](std::weak_ptr<int>& alive) {
        auto token = std::make_shared<int>(0);
        alive = token;
        return [token] { ADD_FAILURE() << "a dropped job ran"; };
    };
    TaskPool pool({ .min_workers = 1, .max_workers = 1 });
    pool.spawn("running", [&] {
        running = true;
        release.wait();
    });
    // The only worker must be inside the first job before the next spawn, otherwise it could pick
    // up the queued job before close() drops it.
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    pool.spawn("queued", watched(queued));

    // close() does not wait for the running job. It returns a stop token that reports a stop once
    // the last running job has ended.
    auto idle = pool.close();
    EXPECT_TRUE(queued.expired()) << "the queued job is destroyed unrun";
    pool.spawn("late", watched(late));
    // A job refused after close() is destroyed before spawn() returns, so its captures do not
    // linger.
    EXPECT_TRUE(late.expired());
    EXPECT_FALSE(idle.stop_requested()) << "a job still runs";
    release.count_down();
    EXPECT_TRUE(eventually([&] { return idle.stop_requested(); }));
    EXPECT_TRUE(eventually([&] { return pool.workers() == 0; })) << "a closed pool keeps no worker";
}

TEST(TaskPool, AJobMayDestroyItsOwnPool)
{
    auto pool = std::make_shared<TaskPool>(TaskPoolLimits { .min_workers = 2, .max_workers = 2 });
    std::atomic<bool> after { false };
    // The job holds the last handle: the pool goes away on its own worker.
    auto* raw = pool.get();
    // The call goes through raw because the capture empties the local pool pointer. The closure
    // must be mutable, since reset() changes the captured pointer.
    raw->spawn("last", [pool = std::move(pool), &after]() mutable {
        // Destroys the pool on one of its own workers. A destructor that joined every worker would
        // wait for itself here, so reaching the next line shows that it does not.
        pool.reset();
        after = true;
    });
    EXPECT_TRUE(eventually([&] { return after.load(); }));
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
    // Jobs spawned while the call runs are included and counted: outer queues inner behind second,
    // which gives three jobs in the order outer, second, inner.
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
    // Unlike run_pending(), this runs only the jobs of that name that were waiting when it was
    // called. The probe spawned by the first one stays behind poll, so the count is 2 and not 3.
    EXPECT_EQ(tasks.run_named("probe"), 2u);
    EXPECT_THAT(order, ::testing::ElementsAre("probe 1", "probe 2"));
    EXPECT_THAT(tasks.pending_names(), ::testing::ElementsAre("poll", "probe")) << "a job started meanwhile waits";
    EXPECT_EQ(tasks.run_named("nothing"), 0u);
}

TEST(ManualTasks, CloseDropsWhatWaitsAndWhatComesLater)
{
    ManualTasks tasks;
    tasks.spawn("queued", [] { ADD_FAILURE() << "a dropped job ran"; });
    auto idle = tasks.close();
    // Jobs here run only inside run_pending() or run_named(), so nothing is running at close() and
    // the token reports idle at once.
    EXPECT_TRUE(idle.stop_requested());
    tasks.spawn("late", [] { ADD_FAILURE() << "a refused job ran"; });
    EXPECT_TRUE(tasks.pending_names().empty());
    EXPECT_EQ(tasks.run_pending(), 0u);
}

}
