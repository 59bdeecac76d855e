// SPDX-License-Identifier: MIT
#include "core/report/log_times.h"

#include "core/diag.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

constexpr std::uint64_t first_ten_digit = 1'000'000'000;
constexpr std::uint64_t last_ten_digit = 9'999'999'999;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal value of the head: ASCII digits after an optional "+", within 64 bits.
std::optional<std::uint64_t> head_value(std::string_view head)
{
    if (!head.empty() && head.front() == '+')
        head.remove_prefix(1);
    if (head.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : head) {
        if (!is_digit(c))
            return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool starts_with_date(std::string_view rest)
{
    return rest.size() > 11 && is_digit(rest[0]) && is_digit(rest[1]) && is_digit(rest[2]) && is_digit(rest[3])
        && rest[4] == '-' && rest[7] == '-' && rest[10] == 'T';
}

}

std::string local_time_from_ms(std::int64_t unix_ms, std::optional<std::int32_t> offset_minutes)
{
    std::int64_t const shifted = unix_ms + std::int64_t { offset_minutes.value_or(0) } * 60'000;
    std::int64_t days = shifted / 86'400'000;
    std::int64_t in_day = shifted % 86'400'000;
    if (in_day < 0) {
        in_day += 86'400'000;
        --days;
    }
    auto const date = civil_from_days(days);
    auto const ms = static_cast<std::int32_t>(in_day);
    return local_time_iso(static_cast<std::int32_t>(date.year), date.month, date.day, ms / 3'600'000,
        ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, offset_minutes);
}

std::string add_local_time_to_log_line(std::string_view line, std::optional<std::int32_t> offset_minutes)
{
    std::size_t const space = line.find(' ');
    if (space == std::string_view::npos)
        return std::string(line);
    std::string_view const rest = line.substr(space + 1);
    auto const value = head_value(line.substr(0, space));
    if (!value || starts_with_date(rest) || *value < first_ten_digit || *value > last_ten_digit)
        return std::string(line);
    return fmt::format("{} {} {}", *value, local_time_from_ms(static_cast<std::int64_t>(*value) * 1000, offset_minutes), rest);
}

std::string add_local_times(std::string_view text, std::optional<std::int32_t> offset_minutes)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        out += add_local_time_to_log_line(text.substr(start, end - start), offset_minutes);
        start = end;
    }
    return out;
}

}
