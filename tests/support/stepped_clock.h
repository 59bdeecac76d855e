// SPDX-License-Identifier: MIT
// A hand-moved clock for one thread that sleeps on it: the test waits until that thread
// has gone to sleep again since the last step, changes what it wants the thread to see
// next, and moves the clock on.
#pragma once

#include "core/time_source.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velmarin::testing {

class SteppedClock final : public TimeSource {
public:
    using TimeSource::sleep_ms;
    std::int64_t wall_ms() const override;
    std::int64_t monotonic_ms() const override;
    bool sleep_ms(std::int64_t ms, std::stop_token const& stop) override;

    /// Moves the clock forward by `ms`, waking sleepers that are due.
    void advance(std::int64_t ms);
    /// Waits until a thread entered a sleep after the last `advance`, or `ended` holds;
    /// false when neither happened within `limit`.
    bool wait_for_sleep(std::function<bool()> const& ended, std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    mutable std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::int64_t m_now { 1'000'000 };
    std::uint64_t m_sleeps { 0 };
    std::uint64_t m_sleeps_at_advance { 0 };
};

}
