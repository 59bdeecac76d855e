// SPDX-License-Identifier: MIT
// Loop threads: the threads of loops that ended are let go, so a part that starts a loop
// per connection does not gather threads; the stop still reaches every running loop.
#include "core/loop_threads.h"

#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmarin;
using velmarin::testing::eventually;

TEST(LoopThreads, EndedLoopsAreLetGoAtTheNextStart)
{
    LoopThreads loops;
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(loops.start("short-loop", [&ran](std::stop_token const&) { ++ran; }));
    ASSERT_TRUE(eventually([&] { return loops.running() == 0; }));
    EXPECT_EQ(ran.load(), 50);

    std::atomic<bool> stopped { false };
    ASSERT_TRUE(loops.start("long-loop", [&stopped](std::stop_token const& stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopped = true;
    }));
    EXPECT_EQ(loops.held(), 1u) << "only the running loop's thread is held";
    EXPECT_EQ(loops.running(), 1u);
    loops.request_stop();
    EXPECT_TRUE(eventually([&] { return stopped.load(); }));
    EXPECT_FALSE(loops.start("late-loop", [](std::stop_token const&) {}));
}
