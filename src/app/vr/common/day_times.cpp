// SPDX-License-Identifier: MIT
#include "app/vr/common/day_times.h"

#include "core/message_ids.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <optional>

namespace velmarin::vr {

namespace {

// Integer arithmetic on Unix milliseconds for clock times and slot starts, and text handling of
// month keys for labels and month lengths. The local day comes only from the offset in minutes
// that the caller passes. Input that does not parse gives a fallback value instead of an error,
// and nothing is kept between calls.
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

// C++'s % takes the sign of the dividend, so a negative rest is lifted into 0 to divisor - 1: -1
// with a day's length gives 86,399,999. The divisor must be positive.
std::int64_t floor_mod(std::int64_t value, std::int64_t divisor)
{
    std::int64_t const rest = value % divisor;
    return rest < 0 ? rest + divisor : rest;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The caller must have checked that digits stand at `at` and `at + 1`.
int two_digits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

/// A decimal number of type T that fills `text` completely: digits only, after an optional
/// sign when `signed_ok`; none when it is empty, has anything else or leaves T's range.
template<typename T>
std::optional<T> read_whole_decimal(std::string_view text, bool signed_ok)
{
    std::string_view digits = text;
    if (signed_ok && !digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    // This also rejects "+-5": once the plus is cut off below, from_chars alone would accept the
    // "-5".
    for (char c : digits) {
        if (!is_ascii_digit(c))
            return std::nullopt;
    }
    // from_chars reads a leading '-' itself but no '+'.
    std::string_view parse = text.starts_with('+') ? text.substr(1) : text;
    T value {};
    auto const [end, error] = std::from_chars(parse.data(), parse.data() + parse.size(), value);
    if (error != std::errc {} || end != parse.data() + parse.size())
        return std::nullopt;
    return value;
}

}

std::string format_clock_time(std::int64_t time_ms, std::int32_t offset_min)
{
    // At time 0 with offset -90 the minute is -90, which wraps to 1350 and prints 22:30.
    std::int64_t minute_of_day = (time_ms / kMinuteMs + offset_min) % 1440;
    if (minute_of_day < 0)
        minute_of_day += 1440;
    return fmt::format("{:02}:{:02}", minute_of_day / 60, minute_of_day % 60);
}

std::int64_t slot_start_ms(std::string_view slot, std::int64_t posted_at, std::int32_t utc_offset_min, bool use_now,
    std::int64_t now_start_ms)
{
    // The size is tested first, so front() is never called on an empty slot.
    bool const hour_slot = (slot.size() == 3 || slot.size() == 5) && slot.front() == 'h'
        && std::all_of(slot.begin() + 1, slot.end(), is_ascii_digit);
    if (hour_slot) {
        int const hours = two_digits(slot, 1);
        int const minutes = slot.size() == 5 ? two_digits(slot, 3) : 0;
        // Worked from the time of day so that no step leaves the 64-bit range: the slot lies
        // `delta` before (or, for minutes past 59, at most 39 minutes after) posted_at.
        std::int64_t const offset_ms = std::int64_t { utc_offset_min } * kMinuteMs;
        // Both parts are reduced to less than a day before they are added, so the sum stays below
        // two days whatever the inputs are.
        std::int64_t const time_of_day = floor_mod(floor_mod(posted_at, kDayMs) + floor_mod(offset_ms, kDayMs), kDayMs);
        // Slot "h2130" posted at 20:00 local gives +1.5 h, then -22.5 h, which is 21:30 the day
        // before. "h2399" posted at 00:00 gives 24 h 39 min, and taking off a day leaves 39
        // minutes after the post.
        std::int64_t delta = (hours % 24) * kHourMs + minutes * kMinuteMs - time_of_day;
        if (delta > 0)
            delta -= kDayMs;
        std::int64_t start = 0;
        if (__builtin_add_overflow(posted_at, delta, &start))
            return delta < 0 ? 0 : posted_at;
        return start <= 0 ? 0 : start;
    }
    if (slot == "now" && use_now)
        return now_start_ms;
    return posted_at;
}

std::string format_day_label(Lang lang, std::string_view month_key)
{
    std::size_t const dash = month_key.find('-');
    if (dash == std::string_view::npos)
        return std::string(month_key);
    std::string_view const year = month_key.substr(0, dash);
    std::string_view month = month_key.substr(dash + 1);
    // "01" becomes "1", and a month of zeros alone becomes empty text.
    while (month.starts_with('0'))
        month.remove_prefix(1);
    return format_message(lang, msg::month_label, { year, month });
}

bool is_gregorian_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month_of(std::string_view month_key)
{
    std::size_t const dash = month_key.find('-');
    if (dash == std::string_view::npos)
        return 30;
    // The key is split at its first dash, so a year with a minus sign leaves an empty year part
    // and gives 30; a plus sign is accepted.
    auto const year = read_whole_decimal<std::int32_t>(month_key.substr(0, dash), true);
    auto const month = read_whole_decimal<std::uint32_t>(month_key.substr(dash + 1), false);
    if (!year || !month)
        return 30;
    switch (*month) {
    case 2:
        return is_gregorian_leap_year(*year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

}
