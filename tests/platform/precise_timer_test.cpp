// SPDX-License-Identifier: MIT
#include "platform/precise_timer.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace velmarin;

// A wait lasts until its due time, and its limit cuts a due time beyond it short. The upper
// bounds are loose: a busy machine may wake the thread late.
TEST(PreciseTimer, WaitsUntilItsDueTimeButNoLongerThanItsLimit)
{
    auto timer = platform::PreciseTimer::create();
    ASSERT_TRUE(timer);
    struct Case {
        char const* what;
        std::int64_t due_us;
        std::int64_t limit_ms;
        std::chrono::microseconds at_least;
        std::chrono::milliseconds below;
    };
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    for (auto const& c : { Case { "due first", 3'000, 1'000, microseconds(3'000), milliseconds(900) },
             Case { "limit first", 60'000'000, 20, microseconds(20'000), milliseconds(10'000) },
             Case { "nothing due", 0, 1'000, microseconds(0), milliseconds(900) } }) {
        SCOPED_TRACE(c.what);
        auto const began = std::chrono::steady_clock::now();
        ASSERT_TRUE(timer->wait(c.due_us, c.limit_ms));
        auto const waited = std::chrono::steady_clock::now() - began;
        EXPECT_GE(waited, c.at_least);
        EXPECT_LT(waited, c.below);
    }
}
