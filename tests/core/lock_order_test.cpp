// SPDX-License-Identifier: MIT
#include "core/guarded.h"
#include "core/lock_order.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace velmarin;

namespace {

// Three locks as the program ranks them.
struct Locks {
    // The messages expected below show the ranks: 1 for state, 2 for VR status, 3 for a leaf. A
    // blocking lock must rank above what the thread already holds.
    Guarded<int> state { LockPlace { LockRank::State, "state" } };
    Guarded<int> vr_status { LockPlace { LockRank::VrStatus, "VR status" } };
    // Two locks share the leaf rank so that the tests can cover equal ranks.
    RankedMutex pool { LockRank::Leaf, "pool" };
    RankedMutex timer { LockRank::Leaf, "timer" };
};

class LockOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef NDEBUG
        // GTEST_SKIP returns from SetUp and the test body does not run, so no test waits for an
        // abort that a release build would not give.
        GTEST_SKIP() << "the lock order is checked in debug builds only";
#endif
        m_style = GTEST_FLAG_GET(death_test_style);
        // In this style the death test's child process starts the test program afresh instead of
        // going on from a fork, which matters because other tests here start threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, m_style); }
    Locks locks;

private:
    std::string m_style;
};

}

TEST_F(LockOrder, OutermostFirstPasses)
{
    {
        auto state = locks.state.lock();
        auto status = locks.vr_status.lock();
        std::lock_guard pool(locks.pool);
    }
    // Skipping a place is fine, and so is releasing out of the order taken.
    std::unique_lock pool(locks.pool, std::defer_lock);
    {
        auto state = locks.state.lock();
        // Rank 3 after rank 1 leaves out rank 2. The state guard ends with this block while pool
        // is still held, so the releases do not mirror the order of taking.
        pool.lock();
    }
    pool.unlock();
    // Once released, a lock no longer counts.
    {
        std::lock_guard timer(locks.timer);
    }
    // Rank 1 would be refused here if the record still held pool or timer, both of rank 3.
    auto state = locks.state.lock();
    // Another thread's locks are its own.
    std::thread([&] { std::lock_guard timer(locks.timer); }).join();
}

TEST_F(LockOrder, TakingALockOutOfOrderAborts)
{
    struct Case {
        char const* name;
        // A lambda without captures converts to this plain function pointer, so each case gets its
        // locks through the parameter.
        void (*take)(Locks&);
        char const* message;
    };
    // The messages are regular expressions, hence the escaped parentheses, and they may match any
    // part of the error output.
    Case const cases[] = {
        { "state under VR status",
            [](Locks& l) {
                auto status = l.vr_status.lock();
                auto state = l.state.lock();
            },
            "lock order violated: taking the state lock \\(rank 1\\) while holding the VR status lock \\(rank 2\\)" },
        { "state under a leaf",
            [](Locks& l) {
                std::lock_guard pool(l.pool);
                auto state = l.state.lock();
            },
            "taking the state lock \\(rank 1\\) while holding the pool lock \\(rank 3\\)" },
        { "a leaf under a leaf",
            [](Locks& l) {
                // Equal ranks are refused too: two threads taking two leaves in opposite order
                // could otherwise wait for each other.
                std::lock_guard pool(l.pool);
                std::lock_guard timer(l.timer);
            },
            "taking the timer lock \\(rank 3\\) while holding the pool lock \\(rank 3\\)" },
        { "a lock taken again",
            [](Locks& l) {
                // The same rule catches a lock taken twice, since 1 is not above 1. The check has
                // to come before the wait, or the thread would block on itself and no message
                // would appear.
                auto state = l.state.lock();
                auto again = l.state.lock();
            },
            "taking the state lock \\(rank 1\\) while holding the state lock \\(rank 1\\)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the locks in this process stay free and each
        // case starts with none held.
        EXPECT_DEATH(c.take(locks), c.message);
    }
}

TEST_F(LockOrder, TryLockNeverWaitsSoItIsNotRefused)
{
    std::lock_guard pool(locks.pool);
    // A blocking lock of timer would abort here, as both rank 3. A try returns at once and so
    // cannot take part in a deadlock; nobody else holds timer, so it succeeds.
    std::unique_lock timer(locks.timer, std::try_to_lock);
    EXPECT_TRUE(timer.owns_lock());
}

TEST_F(LockOrder, AConditionWaitKeepsTheLocksPlace)
{
    std::condition_variable wake;
    bool ready = false;
    std::thread other([&] {
        // ready is written under the same lock the waiter reads it with, so the change cannot slip
        // in between the waiter's check and its sleep.
        std::lock_guard pool(locks.pool);
        ready = true;
        wake.notify_one();
    });
    std::unique_lock pool(locks.pool);
    // std::condition_variable itself accepts only a unique_lock of std::mutex, so the wait goes
    // through RankedMutex. If the other thread ran first, ready is already true and the wait
    // returns at once.
    RankedMutex::wait(pool, wake, [&] { return ready; });
    pool.unlock();
    other.join();
    // The wait left the record as it found it: the pool lock counts as released.
    auto state = locks.state.lock();
}
