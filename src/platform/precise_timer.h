// SPDX-License-Identifier: MIT
// A high-resolution timer for loops that keep a pace of many ticks a second.
#pragma once

#include "base/result.h"

#include <cstdint>

namespace velmarin::platform {

class PreciseTimer {
public:
    /// Fails with the system's error when no timer can be made.
    static Result<PreciseTimer> create();
    PreciseTimer(PreciseTimer&& other) noexcept;
    PreciseTimer& operator=(PreciseTimer&& other) noexcept;
    PreciseTimer(PreciseTimer const&) = delete;
    PreciseTimer& operator=(PreciseTimer const&) = delete;
    ~PreciseTimer();

    /// Waits until `due_us` from now, but never longer than `limit_ms`. Fails (having
    /// waited for nothing) when the timer cannot be set.
    Result<void> wait(std::int64_t due_us, std::int64_t limit_ms);

private:
    explicit PreciseTimer(std::intptr_t handle);
    /// The system's timer object where the system needs one to sleep precisely.
    std::intptr_t m_handle { 0 };
};

}
