// SPDX-License-Identifier: MIT
#include "core/clock.h"

#include "base/gcc_warnings.h"
#include "core/diag.h"

#include "platform/time.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace velmarin {

// Estimates the service's time from the last few clock offsets. `record_clock_sample` turns a
// request's times into an offset and pushes it, shifting out the oldest when full; `clock_skew_ms`
// takes the median, and `server_now_ms` adds that to the local clock. `day_key` separately maps a
// moment to its service day. `ClockSkew` has no lock of its own, so callers that share one must
// guard both pushing and reading.
void ClockSkew::push(std::int64_t offset_ms)
{
    if (m_count == capacity) {
        std::shift_left(m_offsets.begin(), m_offsets.end(), 1);
        --m_count;
    }
    m_offsets[m_count++] = offset_ms;
}

std::uint64_t unix_now_ms()
{
    auto const now = platform::wall_now();
    if (now.seconds < 0)
        return 0;
    return static_cast<std::uint64_t>(now.seconds) * 1000 + static_cast<std::uint64_t>(now.nanoseconds / 1'000'000);
}

std::uint64_t unix_now_secs()
{
    auto const now = platform::wall_now();
    return now.seconds < 0 ? 0 : static_cast<std::uint64_t>(now.seconds);
}

std::uint64_t elapsed_ms()
{
    // Taken once, by the first caller; thread-safe through the static's initialisation.
    static std::int64_t const start_ns = platform::monotonic_ns();
    auto const since = platform::monotonic_ns() - start_ns;
    return static_cast<std::uint64_t>(since / 1'000'000) + 1;
}

void record_clock_sample(ClockSkew& skew, std::uint64_t start_ms, std::uint64_t end_ms,
    std::optional<std::uint64_t> server_ms)
{
    if (!server_ms || end_ms < start_ms)
        return;
    auto const round_trip = end_ms - start_ms;
    if (round_trip > clock_sample_max_round_trip_ms)
        return;
    // The service is taken to have read its clock halfway through the round trip: start 1000, end
    // 1200 and service time 6100 give midpoint 1100 and offset 5000.
    auto const midpoint = start_ms + round_trip / 2;
    auto const offset = static_cast<__int128>(*server_ms) - static_cast<__int128>(midpoint);
    if (offset < std::numeric_limits<std::int64_t>::min() || offset > std::numeric_limits<std::int64_t>::max())
        return;
    skew.push(static_cast<std::int64_t>(offset));
}

std::int64_t clock_skew_ms(ClockSkew const& skew)
{
    auto const stored = skew.offsets();
    if (stored.empty())
        return 0;
    // A copy is sorted because the stored order is by age, which `push` relies on to drop the
    // oldest.
    std::array<std::int64_t, ClockSkew::capacity> sorted {};
    std::copy(stored.begin(), stored.end(), sorted.begin());
    // std::sort's last pass treats its first 16 elements apart only when it has more than
    // 16; GCC checks the indices of that branch against this array although it cannot run.
    static_assert(ClockSkew::capacity <= 16);
    VELMARIN_GCC_WARNING_OFF("-Warray-bounds")
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(stored.size()));
    VELMARIN_GCC_WARNING_ON
    auto const n = stored.size();
    // One odd sample hardly matters to a median: 40, 900 and 50 give 50.
    if (n % 2 == 1)
        return sorted[n / 2];
    // Division of a wide sum truncates towards zero, as the estimate must.
    auto const sum = static_cast<__int128>(sorted[n / 2 - 1]) + static_cast<__int128>(sorted[n / 2]);
    return static_cast<std::int64_t>(sum / 2);
}

std::uint64_t server_time_ms(std::uint64_t local_ms, std::int64_t skew_ms)
{
    auto const sum = static_cast<__int128>(local_ms) + static_cast<__int128>(skew_ms);
    if (sum < 0)
        return 0;
    if (sum > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(sum);
}

std::uint64_t server_now_ms(ClockSkew const& skew)
{
    return server_time_ms(unix_now_ms(), clock_skew_ms(skew));
}

std::string day_key(std::int64_t time_ms, std::int32_t offset_min)
{
    constexpr __int128 day_ms = 86'400'000;
    // Shifts to local time, then back by five hours (18,000,000 ms), so that a plain division by
    // days turns at 05:00. With offset 540, a `time_ms` of 0 gives 14,400,000, which is day 0,
    // 1970-01-01.
    __int128 const t = static_cast<__int128>(time_ms) + static_cast<__int128>(offset_min) * 60'000 - 18'000'000;
    __int128 days = t / day_ms;
    // Division truncates towards zero, so negative remainders need one day less: with t = -1 the
    // quotient 0 becomes -1, 1969-12-31.
    if (t % day_ms < 0)
        --days;
    auto const date = civil_from_days(static_cast<std::int64_t>(days));
    // The sign is written apart so that the year keeps four digits: -5 gives "-0005", not "-005".
    if (date.year < 0)
        return fmt::format("-{:04}-{:02}-{:02}", -date.year, date.month, date.day);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

}
