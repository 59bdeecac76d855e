// SPDX-License-Identifier: MIT
#include "platform/time.h"

#include <ctime>

// Reads the system's clocks and splits wall time into calendar fields. Local and UTC conversion
// differ in the C library call alone and share from_tm; the monotonic clock stands apart and
// serves for deadlines and intervals.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

CivilTime from_tm(std::tm const& tm, std::int32_t nanoseconds)
{
    // std::tm counts years from 1900 and months from 0. A leap second, reported as 60, is held at
    // 59.
    return CivilTime {
        .year = tm.tm_year + 1900,
        .month = tm.tm_mon + 1,
        .day = tm.tm_mday,
        .hour = tm.tm_hour,
        .minute = tm.tm_min,
        .second = tm.tm_sec > 59 ? 59 : tm.tm_sec,
        .millisecond = nanoseconds / 1'000'000,
    };
}

}

WallTime wall_now()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return WallTime { static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec) };
}

std::int64_t wall_now_ms()
{
    auto now = wall_now();
    // 5 s and 250,000,000 ns give 5250.
    return now.seconds * 1000 + now.nanoseconds / 1'000'000;
}

CivilTime local_civil(WallTime time)
{
    std::time_t t = static_cast<std::time_t>(time.seconds);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    return from_tm(tm, time.nanoseconds);
}

CivilTime utc_civil(WallTime time)
{
    std::time_t t = static_cast<std::time_t>(time.seconds);
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    return from_tm(tm, time.nanoseconds);
}

std::int64_t monotonic_ns()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // This clock is not moved when the date is set, so differences are meaningful but the value is
    // no time of day.
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}
