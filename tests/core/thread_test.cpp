// SPDX-License-Identifier: MIT
// Short-lived worker threads that their starter never waits for: the bound on how many run,
// the place a worker gives back when its body returns or throws, the wait of a dropped set,
// and the test hold that keeps a named thread from running its body.
#include "core/thread.h"

#include "support/eventually.h"
#include "support/held_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using namespace velmarin;
using velmarin::testing::eventually;
using velmarin::testing::HeldThreads;

namespace {

TEST(WorkerThreads, AtMostTheLimitRunAndAnEndedWorkerGivesItsPlaceBack)
{
    // Held threads count as running but do not enter their bodies. This keeps the count at 2 for
    // the checks below, however fast the work itself is.
    HeldThreads hold("worker-test");
    WorkerThreads workers(2);
    std::atomic<int> ran { 0 };
    auto work = [&] { ++ran; };
    ASSERT_TRUE(workers.try_start("worker-test", work));
    ASSERT_TRUE(workers.try_start("worker-test", work));
    EXPECT_FALSE(workers.has_room());
    EXPECT_FALSE(workers.try_start("worker-test", work)) << "a third while two are held";
    EXPECT_EQ(workers.running(), 2U);

    hold.release();
    // Places come back as the threads end, which happens some time after the release, so the count
    // is polled.
    ASSERT_TRUE(eventually([&] { return workers.running() == 0; }));
    EXPECT_EQ(ran.load(), 2) << "the refused one never ran";
    EXPECT_TRUE(workers.has_room());
    EXPECT_TRUE(workers.try_start("worker-test", work));
    // Waits for the third worker, so that the count read next includes it.
    workers.wait();
    EXPECT_EQ(ran.load(), 3);
}

TEST(WorkerThreads, AThrowingBodyAndAThreadThatCannotStartGiveTheirPlaceBack)
{
    WorkerThreads workers(1);
    // An exception that left a thread's function would end the whole process, so the set has to
    // catch it and still free the place.
    ASSERT_TRUE(workers.try_start("worker-test", [] { throw std::runtime_error("the body fails"); }));
    workers.wait();
    EXPECT_EQ(workers.running(), 0U);

    testing_hooks::refuse_threads_named("worker-test");
    auto refused = workers.try_start("worker-test", [] {});
    // The refusal is lifted before any assertion, so a failed one cannot leave later tests unable
    // to start threads of this name.
    testing_hooks::refuse_threads_named(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full_text().find("pthread_create"), std::string::npos) << "the system's reason";
    // With a limit of 1, a place kept by the failed start would leave no room at all.
    EXPECT_TRUE(workers.has_room());
}

TEST(WorkerThreads, WhatTheBodyHoldsGoesBeforeItsPlaceIsFree)
{
    WorkerThreads workers(1);
    auto held = std::make_shared<int>(0);
    // The weak pointer is taken before the move below. After that move the body's capture is the
    // only owner, so expiry shows that the body itself was destroyed.
    std::weak_ptr<int> watch = held;
    ASSERT_TRUE(workers.try_start("worker-test", [held = std::move(held)] {}));
    workers.wait();
    EXPECT_TRUE(watch.expired()) << "the body's captures are dropped by the time the set sees it end";
}

TEST(WorkerThreads, ADroppedSetWaitsForItsWorkers)
{
    HeldThreads hold("worker-test");
    std::atomic<bool> finished { false };
    // The set's destructor blocks while its worker is held, so it runs on another thread and
    // leaves this one free to check the wait and then release the worker.
    auto dropped = std::async(std::launch::async, [&] {
        WorkerThreads workers(1);
        EXPECT_TRUE(workers.try_start("worker-test", [&] { finished = true; }));
    });
    EXPECT_EQ(dropped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "the set waits while its worker is held";
    hold.release();
    dropped.wait();
    // This flag lives outside the async call, so it can still be read after the set is gone.
    EXPECT_TRUE(finished.load()) << "the worker ran before the set was gone";
}

}
