// SPDX-License-Identifier: MIT
// The service's clock and its day: an estimate of how far the service's clock is ahead of
// ours, measured around ordinary requests, and the service day that runs from 05:00 to
// 05:00 in the player's region. Also the plain local time readings everyone uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmarin {

/// The region offset (minutes east of UTC) used while the service has not told us one.
inline constexpr std::int32_t default_region_offset_min = 540;
/// A request whose round trip took longer than this tells nothing useful about the clock.
inline constexpr std::uint64_t clock_sample_max_round_trip_ms = 10'000;

/// The last few measured offsets (service clock minus local clock, milliseconds), oldest
/// first. Not stored on disk; a new one starts empty.
class ClockSkew {
public:
    static constexpr std::size_t capacity = 5;

    /// The stored offsets, oldest first.
    std::span<std::int64_t const> offsets() const { return { m_offsets.data(), m_count }; }
    /// Appends an offset, dropping the oldest when full.
    void push(std::int64_t offset_ms);

private:
    std::array<std::int64_t, capacity> m_offsets {};
    std::size_t m_count { 0 };
};

/// The local clock in Unix milliseconds; 0 when it reads a time before 1970.
std::uint64_t unix_now_ms();
/// The local clock in whole Unix seconds; 0 before 1970.
std::uint64_t unix_now_secs();
/// Milliseconds of the monotonic clock since the first call in this process, plus 1, so
/// that it is never 0. Takes no lock.
std::uint64_t elapsed_ms();

/// Adds one measurement taken around a request: `start_ms` just before sending, `end_ms`
/// just after the answer, `server_ms` the service's time in the answer. Samples without a
/// service time, with the end before the start, or with a round trip over 10,000 ms are
/// dropped silently, as is an offset that does not fit in 64 signed bits.
void record_clock_sample(ClockSkew& skew, std::uint64_t start_ms, std::uint64_t end_ms,
    std::optional<std::uint64_t> server_ms);

/// The current estimate: the median of the stored offsets (the mean of the middle two,
/// truncated towards zero, for an even count); 0 when none is stored.
std::int64_t clock_skew_ms(ClockSkew const& skew);

/// `local_ms + skew_ms`, saturated to the unsigned 64-bit range.
std::uint64_t server_time_ms(std::uint64_t local_ms, std::int64_t skew_ms);

/// The service's "now": the local clock corrected by the estimate, saturated. The caller
/// holds whatever lock guards `skew`.
std::uint64_t server_now_ms(ClockSkew const& skew);

/// The service day (YYYY-MM-DD) of a moment for a region `offset_min` minutes east of
/// UTC: days turn at 05:00 local time of the region. Times before 1970 give earlier dates.
std::string day_key(std::int64_t time_ms, std::int32_t offset_min);

/// The region offset to use for an optional stored one.
inline std::int32_t region_offset_or_default(std::optional<std::int32_t> offset_min)
{
    return offset_min.value_or(default_region_offset_min);
}

}
