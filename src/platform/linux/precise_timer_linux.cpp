// SPDX-License-Identifier: MIT
// The high-resolution timer as a sleep to an absolute time of the monotonic clock: one
// system call a wait, where a timer object would take three (arm, wait, read), and the
// kernel's high-resolution timers keep it as precise.
#include "platform/precise_timer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

Result<PreciseTimer> PreciseTimer::create()
{
    // The clock must be there for the sleeps to be precise.
    timespec now {};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return fail(Error::from_errno(errno, "clock_gettime"));
    return PreciseTimer();
}

Result<void> PreciseTimer::wait(std::int64_t due_us, std::int64_t limit_ms)
{
    timespec until {};
    if (::clock_gettime(CLOCK_MONOTONIC, &until) != 0)
        return fail(Error::from_errno(errno, "clock_gettime"));
    auto const wait_us = std::clamp<std::int64_t>(due_us, 0, std::max<std::int64_t>(limit_ms, 0) * 1000);
    auto const total_ns = static_cast<std::int64_t>(until.tv_nsec) + wait_us * 1000;
    until.tv_sec += static_cast<time_t>(total_ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(total_ns % 1'000'000'000);
    // A signal ends a sleep early; the same due time is slept to again.
    int result = 0;
    while ((result = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) == EINTR) { }
    if (result != 0)
        return fail(Error::from_errno(result, "clock_nanosleep"));
    return {};
}

}
