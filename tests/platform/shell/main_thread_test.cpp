// SPDX-License-Identifier: MIT
#include "platform/shell/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmarin::platform::shell;

// A toolkit call made off the noted main thread stops the program with the call's name and
// the road to take instead; on the main thread it goes on.
TEST(MainThread, ACallOffTheNotedThreadAbortsWithItsName)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the main thread is checked in debug builds only";
#else
    auto const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_main_thread();
    assert_main_thread("on_main");
    EXPECT_DEATH(
        {
            set_main_thread();
            std::thread([] { assert_main_thread("create_window"); }).join();
        },
        "create_window runs off the main thread.*run_on_main");
    GTEST_FLAG_SET(death_test_style, style);
#endif
}
