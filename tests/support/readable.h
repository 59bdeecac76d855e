// SPDX-License-Identifier: MIT
// Waiting in tests for a descriptor to have something to read, with a deadline.
#pragma once

#include <chrono>
#include <poll.h>

namespace velmarin::testing {

/// Waits until `fd` has bytes to read or is at its end, or `deadline` passed; false then.
inline bool readable_before(int fd, std::chrono::steady_clock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p { fd, POLLIN, 0 };
    return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}
