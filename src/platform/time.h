// SPDX-License-Identifier: MIT
// Wall clock, civil time and the monotonic clock.
#pragma once

#include <cstdint>

namespace velmarin::platform {

/// A reading of the precise system clock.
struct WallTime {
    std::int64_t seconds { 0 };     // since 1970-01-01 00:00 UTC (negative before)
    std::int32_t nanoseconds { 0 }; // 0..999'999'999
};

/// A calendar date and time of day.
struct CivilTime {
    std::int32_t year { 1970 };
    std::int32_t month { 1 };
    std::int32_t day { 1 };
    std::int32_t hour { 0 };
    std::int32_t minute { 0 };
    std::int32_t second { 0 };
    std::int32_t millisecond { 0 };
};

/// The precise system clock (CLOCK_REALTIME).
WallTime wall_now();
/// Milliseconds since 1970 of the precise system clock.
std::int64_t wall_now_ms();
/// `time` as the local wall clock of this machine's time zone.
CivilTime local_civil(WallTime time);
/// `time` as UTC.
CivilTime utc_civil(WallTime time);
/// Nanoseconds of the monotonic clock (CLOCK_MONOTONIC); only differences mean anything.
std::int64_t monotonic_ns();

}
