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

    /// Arms the timer once, `due_us` from now, and waits until it fires or `limit_ms`
    /// passes. Fails (having waited for nothing) when it cannot be armed.
    Result<void> wait(std::int64_t due_us, std::int64_t limit_ms);

private:
    explicit PreciseTimer(int fd);
    int m_fd { -1 };
};

}
