// SPDX-License-Identifier: MIT
// The home's day and month keys ("2024-05-01", "2024-05"): stepping a day or a month by the
// proleptic Gregorian calendar, the short day label and a month's first weekday. Keys that
// do not read give none (or come back unchanged in a label); nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// A day key read as three hyphen-separated parts: a decimal year (an optional leading "+";
/// within ±10^12 so that day numbers stay in range), a month 1 to 12 and a day 1 to 31 (not
/// checked against the month's length).
struct DayKeyParts {
    std::int64_t year { 0 };
    std::int32_t month { 0 };
    std::int32_t day { 0 };
};
std::optional<DayKeyParts> read_day_key(std::string_view key);

/// The day `delta` days after `key` (before it when negative), written with a four-digit
/// year; a day past its month's end counts on from the month's end ("2023-04-31" + 1 is
/// "2023-05-02"). None when the key does not read.
std::optional<std::string> step_day_key(std::string_view key, std::int32_t delta);

/// The month `delta` months after a month key of exactly seven characters (a signed 32-bit
/// year, a hyphen, a month 1 to 12), written "YYYY-MM". None when the key does not read.
std::optional<std::string> step_month_key(std::string_view key, std::int32_t delta);

/// The month of a day key: its first seven characters (the whole key when shorter).
std::string month_of_day(std::string_view day_key);

/// "month/day" without leading zeros ("10/21"); the key unchanged when it does not read.
std::string short_day_label(std::string_view day_key);

/// The weekday (0 Sunday to 6 Saturday) of the first day of a month key "YYYY-MM"; 0 when
/// the key does not read as a year, a hyphen and a month 1 to 12.
std::uint32_t month_first_weekday(std::string_view month_key);

/// Whether key `a` lies after key `b`: byte-wise, a text that is a prefix of the other
/// being the smaller.
bool key_after(std::string_view a, std::string_view b);

}
