// SPDX-License-Identifier: MIT
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace velmarin;

namespace {

// Runs a body through run_at_lowered_priority and compares the scheduling read inside it with that
// of the calling thread before and after. The same helper reads policy, nice value and name for
// whichever thread calls it.
struct Priority {
    int policy { -1 };
    int nice { 0 };
    std::string name;
};

Priority current_priority()
{
    // Linux keeps the nice value per thread, so getpriority gets the thread id here.
    auto const tid = static_cast<id_t>(::syscall(SYS_gettid));
    Priority priority;
    priority.policy = ::sched_getscheduler(0);
    priority.nice = ::getpriority(PRIO_PROCESS, tid);
    std::ifstream comm("/proc/thread-self/comm");
    std::getline(comm, priority.name);
    return priority;
}

}

TEST(LoweredPriority, TheBodyRunsOnceOnALoweredThreadOfItsNameAndTheCallerKeepsItsPriority)
{
    auto const before = current_priority();
    ASSERT_EQ(before.policy, SCHED_OTHER);
    auto const caller = ::syscall(SYS_gettid);

    // The body writes these from another thread without a lock; reading them below relies on the
    // call returning after the body has finished.
    int runs = 0;
    Priority inside;
    long body_thread = 0;
    auto const lowered = platform::run_at_lowered_priority("velmarin-test", [&] {
        ++runs;
        inside = current_priority();
        body_thread = ::syscall(SYS_gettid);
    });

    EXPECT_EQ(runs, 1);
    EXPECT_NE(body_thread, caller);
    EXPECT_EQ(inside.name, "velmarin-test");
    EXPECT_TRUE(lowered.background);
    EXPECT_TRUE(lowered.idle);
    EXPECT_EQ(inside.policy, SCHED_IDLE);
    EXPECT_EQ(inside.nice, 19);

    auto const after = current_priority();
    EXPECT_EQ(after.policy, before.policy) << "the caller's scheduling is its own";
    EXPECT_EQ(after.nice, before.nice);
}
