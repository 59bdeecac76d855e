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
    PreciseTimer(PreciseTimer&& other) noexcept = default;
    PreciseTimer& operator=(PreciseTimer&& other) noexcept = default;
    PreciseTimer(PreciseTimer const&) = delete;
    PreciseTimer& operator=(PreciseTimer const&) = delete;
    ~PreciseTimer() = default;

    /// Waits until `due_us` from now, but never longer than `limit_ms`. Fails (having
    /// waited for nothing) when the timer cannot be set.
    Result<void> wait(std::int64_t due_us, std::int64_t limit_ms);

private:
    // Linux sleeps precisely to a time of its clock: the timer holds no system object.
    PreciseTimer() = default;
};

}
