// SPDX-License-Identifier: MIT
#include "app/vr/spatial/home_keys.h"

#include "core/diag.h"

#include <charconv>
#include <fmt/format.h>

namespace velmarin::vr {

namespace {

// Turns the home's day and month keys into numbers, steps them and writes them back as text. A key
// is cut at its hyphens and its parts go through read_number; a part that does not read ends the
// work with nullopt, the unchanged label or weekday 0. Day steps and weekdays go through a count
// of days, month steps through a count of months. No state is kept between calls.
constexpr std::int64_t kYearLimit = 1'000'000'000'000;

/// Digits only (after an optional "+" when allowed, or "+"/"-" when `sign` is 2), filling
/// the text, within `T`.
template<typename T>
std::optional<T> read_number(std::string_view text, int sign)
{
    std::string_view digits = text;
    bool negative = false;
    if (sign >= 1 && digits.starts_with('+')) {
        digits.remove_prefix(1);
    } else if (sign >= 2 && digits.starts_with('-')) {
        digits.remove_prefix(1);
        negative = true;
    }
    // Checked before from_chars, which would take a minus for signed types and stop quietly at the
    // first other character. A lone "+" ends here as empty.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    T value {};
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc {} || end != digits.data() + digits.size())
        return std::nullopt;
    if (negative)
        value = static_cast<T>(-value);
    return value;
}

std::string write_day(CivilDate const& date) { return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day); }

struct MonthParts {
    std::int32_t year { 0 };
    std::int32_t month { 0 };
};

/// "YYYY-MM" with a signed 32-bit year and a month 1 to 12; the hyphen is the last one.
std::optional<MonthParts> read_month_key(std::string_view key)
{
    // Searching from the end keeps a year's own minus out of the split: "-001-12" gives year -1
    // and month 12.
    std::size_t const dash = key.rfind('-');
    if (dash == std::string_view::npos || dash == 0)
        return std::nullopt;
    auto const year = read_number<std::int32_t>(key.substr(0, dash), 2);
    auto const month = read_number<std::int32_t>(key.substr(dash + 1), 0);
    if (!year || !month || *month < 1 || *month > 12)
        return std::nullopt;
    return MonthParts { *year, *month };
}

}

std::optional<DayKeyParts> read_day_key(std::string_view key)
{
    std::size_t const first = key.find('-');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::size_t const second = key.find('-', first + 1);
    if (second == std::string_view::npos || key.find('-', second + 1) != std::string_view::npos)
        return std::nullopt;
    auto const year = read_number<std::int64_t>(key.substr(0, first), 1);
    auto const month = read_number<std::int32_t>(key.substr(first + 1, second - first - 1), 0);
    auto const day = read_number<std::int32_t>(key.substr(second + 1), 0);
    if (!year || !month || !day || *year > kYearLimit || *month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    return DayKeyParts { *year, *month, *day };
}

std::optional<std::string> step_day_key(std::string_view key, std::int32_t delta)
{
    auto const parts = read_day_key(key);
    if (!parts)
        return std::nullopt;
    return write_day(civil_from_days(days_from_civil(parts->year, parts->month, parts->day) + delta));
}

std::optional<std::string> step_month_key(std::string_view key, std::int32_t delta)
{
    if (key.size() != 7)
        return std::nullopt;
    auto const parts = read_month_key(key);
    if (!parts)
        return std::nullopt;
    // Months counted from year 0, in 64 bits so that a large delta cannot overflow. "2024-01" less
    // 1 is 2024 * 12 + 0 - 1 = 24287: year 2023, remainder 11, written "2023-12".
    std::int64_t const total = std::int64_t { parts->year } * 12 + (parts->month - 1) + delta;
    std::int64_t year = total / 12;
    std::int64_t month = total % 12;
    // Division rounds toward zero, so a negative total can leave a negative remainder: -1 gives
    // year 0 and month -1, mended to year -1 and month 11.
    if (month < 0) {
        month += 12;
        --year;
    }
    return fmt::format("{:04}-{:02}", year, month + 1);
}

std::string month_of_day(std::string_view day_key) { return std::string(day_key.substr(0, 7)); }

std::string short_day_label(std::string_view day_key)
{
    auto const parts = read_day_key(day_key);
    if (!parts)
        return std::string(day_key);
    return fmt::format("{}/{}", parts->month, parts->day);
}

std::uint32_t month_first_weekday(std::string_view month_key)
{
    auto const parts = read_month_key(month_key);
    if (!parts)
        return 0;
    // Day 0 is 1970-01-01, a Thursday, hence the 4. For "2024-05", (19844 + 4) % 7 = 3, a
    // Wednesday; months before 1970 can give a negative remainder, which the next line lifts by 7.
    std::int64_t const weekday = (days_from_civil(parts->year, parts->month, 1) + 4) % 7;
    return static_cast<std::uint32_t>(weekday < 0 ? weekday + 7 : weekday);
}

// Byte order is date order as long as both keys have zero-padded parts of the same width.
bool key_after(std::string_view a, std::string_view b) { return a > b; }

}
