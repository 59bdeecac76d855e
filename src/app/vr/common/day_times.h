// SPDX-License-Identifier: MIT
// Times and days as the headset pictures write them: the clock time of a moment in a UTC
// offset, the start of the capture slot a clip was taken in, the label of a month and the
// number of days in a month (proleptic Gregorian calendar).
#pragma once

#include "core/messages.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// "HH:MM" of the moment `time_ms` (Unix milliseconds) at `offset_min` minutes from UTC. The
/// minute is counted with truncating division (a time a few milliseconds before the epoch
/// still reads as its minute 00:00 at offset 0); a negative minute of the day wraps to the
/// previous day.
std::string format_clock_time(std::int64_t time_ms, std::int32_t offset_min);

/// The start (Unix milliseconds) of the capture slot named by `slot`:
/// - "h" and exactly two or four ASCII digits ("h21", "h2130"): that hour (modulo 24) and
///   minute on the local day (at `utc_offset_min`) of `posted_at`, one day earlier when that
///   lies after `posted_at`; 0 when the result is not positive;
/// - "now" with `use_now`: `now_start_ms`;
/// - anything else (and an hour slot whose arithmetic would leave the 64-bit range): `posted_at`.
std::int64_t slot_start_ms(std::string_view slot, std::int64_t posted_at, std::int32_t utc_offset_min, bool use_now,
    std::int64_t now_start_ms);

/// The same for a clip row (anything with `slot`, `posted_at` and `utc_offset_min`).
template<typename Row>
std::int64_t slot_start_ms(Row const& row, bool use_now, std::int64_t now_start_ms)
{
    return slot_start_ms(row.slot, row.posted_at, row.utc_offset_min, use_now, now_start_ms);
}

/// The label of a month key "YYYY-MM" in `lang` ("2026年1月", "1/2026", "2026년 1월"): the
/// year is the part before the first "-", the month the part after it without its leading
/// zeros. A key without "-" comes back unchanged.
std::string format_day_label(Lang lang, std::string_view month_key);

/// The number of days (28 to 31) of the month of a key "YYYY-MM" (the part before the first
/// "-" a signed 32-bit year, the part after it an unsigned 32-bit month). February has 29 days
/// in Gregorian leap years; months 4, 6, 9 and 11 have 30; every other month number (0 and
/// 13 and above too) 31. A key that does not read that way gives 30.
int days_in_month_of(std::string_view month_key);

/// Whether `year` is a Gregorian leap year (divisible by 4 and not by 100, or by 400).
bool is_gregorian_leap_year(std::int64_t year);

}
