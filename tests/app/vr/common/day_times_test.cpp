// SPDX-License-Identifier: MIT
#include "app/vr/common/day_times.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmarin::vr {
namespace {

// Pins down the time and calendar helpers at their edges: clock text, the start of a posting slot,
// month labels and month lengths. Each test is a table of inputs and expected results with no
// state carried between rows. The rows concentrate on where arithmetic or parsing can go wrong:
// negative times, offsets that cross midnight, the ends of the 64-bit range and keys that cannot
// be read.
TEST(FormatClockTime, MinuteOfDayInTheOffset)
{
    struct Case {
        std::int64_t time_ms;
        std::int32_t offset_min;
        char const* text;
    };
    // Time is cut to whole minutes, the offset is added and the sum is wrapped into 0 to 1439. For
    // 0 at -300 the sum is -300, which wraps to 1140, or 19:00; 15:00 at +600 gives 1500, which
    // wraps to 60, or 01:00. The two range ends need the wrap before the offset can be added
    // without overflow in general.
    Case const cases[] = {
        { 0, 0, "00:00" },
        { 7 * 3'600'000 + 5 * 60'000, 0, "07:05" },
        { -60'000, 0, "23:59" },
        // Truncating division: a moment 59 s before the epoch still counts as minute 0.
        { -59'999, 0, "00:00" },
        { 0, 540, "09:00" },
        { 0, -300, "19:00" },
        { 86'400'000 - 1, 0, "23:59" },
        { 86'400'000, 0, "00:00" },
        { 1'800'000'000'000, 540, "17:00" },
        { 15 * 3'600'000, 600, "01:00" },
        { std::numeric_limits<std::int64_t>::max(), 0, "07:12" },
        { std::numeric_limits<std::int64_t>::min(), 0, "16:48" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(format_clock_time(c.time_ms, c.offset_min), c.text) << c.time_ms << " at " << c.offset_min;
}

// Declared here and still accepted by slot_start_ms, so the helper works with a row type of the
// caller's own. The field names are part of that contract.
struct SlotRow {
    std::string slot;
    std::int64_t posted_at { 0 };
    std::int32_t utc_offset_min { 0 };
};

TEST(SlotStartMs, HourSlotsNowAndFallbacks)
{
    constexpr std::int64_t h = 3'600'000;
    constexpr std::int64_t m = 60'000;
    // 2027-01-15 00:00 UTC.
    constexpr std::int64_t day = 1'800'000'000'000 / 86'400'000 * 86'400'000;
    struct Case {
        char const* slot;
        std::int64_t posted_at;
        std::int32_t offset_min;
        bool use_now;
        std::int64_t now_start;
        std::int64_t start;
        char const* why;
    };
    // A slot after the posting time moves back by one day and no further. "h2399" is 24:39, so a
    // post at 00:10 gets 00:39, still after it. In the row for the end of the range, 24 h is
    // subtracted before 23 h is added, because adding first would overflow: the largest time lies
    // at 07:12 of its day.
    Case const cases[] = {
        { "h2130", day + 21 * h + 45 * m, 0, false, 0, day + 21 * h + 30 * m, "posted after the slot time: same day" },
        { "h2130", day + 21 * h + 10 * m, 0, false, 0, day - 3 * h + 30 * m, "posted before it: the day before" },
        { "h2130", day + 21 * h + 30 * m, 0, false, 0, day + 21 * h + 30 * m, "posted at the very slot time" },
        { "h15", day + 15 * h + 1, 0, false, 0, day + 15 * h, "two digits: minute 0" },
        // 12:45 UTC is 21:45 at +540: the slot 21:30 local is 12:30 UTC.
        { "h2130", day + 12 * h + 45 * m, 540, false, 0, day + 12 * h + 30 * m, "the row's own offset" },
        // 02:00 UTC is 21:00 the day before at -300: the slot 21:30 is a day earlier still.
        { "h2130", day + 2 * h, -300, false, 0, day - 21 * h - 30 * m, "negative offset across midnight" },
        { "h25", day + 2 * h, 0, false, 0, day + 1 * h, "hour 25 is hour 1" },
        { "h0090", day + 2 * h, 0, false, 0, day + 90 * m, "minutes are taken as written" },
        { "h9", day + 2 * h, 0, false, 0, day + 2 * h, "one digit is no hour slot" },
        { "h123", day + 2 * h, 0, false, 0, day + 2 * h, "three digits are no hour slot" },
        { "h12a4", day + 2 * h, 0, false, 0, day + 2 * h, "a letter is no hour slot" },
        { "H12", day + 2 * h, 0, false, 0, day + 2 * h, "capital H is no hour slot" },
        { "now", day + 2 * h, 0, true, day + h, day + h, "now with a known start" },
        { "now", day + 2 * h, 0, false, day + h, day + 2 * h, "now without a start" },
        { "", day + 2 * h, 0, true, day + h, day + 2 * h, "no slot" },
        { "h23", 5 * h, 0, false, 0, 0, "a start before the epoch is 0" },
        { "h00", 0, 0, false, 0, 0, "a start at the epoch is 0" },
        { "h23", std::numeric_limits<std::int64_t>::max(), 0, false, 0,
            std::numeric_limits<std::int64_t>::max() / 86'400'000 * 86'400'000 - 24 * h + 23 * h,
            "posted at the end of the range" },
        { "h23", std::numeric_limits<std::int64_t>::min(), -1440, false, 0, 0, "posted at the start of the range" },
        // At -432 minutes the largest time is 55.8 s into its local day: the slot 23:99 still
        // lies 38 minutes after it, past the end of the range.
        { "h2399", std::numeric_limits<std::int64_t>::max(), -432, false, 0, std::numeric_limits<std::int64_t>::max(),
            "a slot past the end of the range" },
        { "h2399", day + 10 * m, 0, false, 0, day + 39 * m, "minutes past 59 may lie after posted_at" },
    };
    for (auto const& c : cases) {
        SlotRow const row { c.slot, c.posted_at, c.offset_min };
        EXPECT_EQ(slot_start_ms(row, c.use_now, c.now_start), c.start) << c.why;
    }
}

TEST(FormatDayLabel, FourLanguages)
{
    struct Case {
        Lang lang;
        char const* key;
        char const* label;
    };
    // The key splits at its first hyphen and leading zeros leave the second part, so "05-17"
    // becomes "5-17", "10" stays whole and "00" becomes empty. A key without a hyphen comes back
    // unchanged in either language shown.
    Case const cases[] = {
        { Lang::Ja, "2026-01", "2026年1月" },
        { Lang::En, "2026-01", "1/2026" },
        { Lang::Ko, "2026-01", "2026년 1월" },
        { Lang::ZhHant, "2026-01", "2026年1月" },
        { Lang::En, "2026-12", "12/2026" },
        { Lang::Ja, "2026-10", "2026年10月" },
        { Lang::En, "2026", "2026" },
        { Lang::Ja, "", "" },
        { Lang::En, "2026-05-17", "5-17/2026" },
        { Lang::En, "2026-00", "/2026" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(format_day_label(c.lang, c.key), c.label) << c.key;
}

TEST(DaysInMonthOf, GregorianMonthsAndUnreadableKeys)
{
    struct Case {
        char const* key;
        int days;
    };
    // An unreadable key gives 30, while a readable month outside 1 to 12 gives 31. The month is an
    // unsigned 32-bit number: 4294967295 is still read and gives 31, 4294967296 is not and gives
    // 30. The year is signed, so 2147483648 is too large. A plus sign is accepted before the year
    // but not before the month.
    Case const cases[] = {
        { "2024-02", 29 },
        { "2026-02", 28 },
        { "1900-02", 28 },
        { "2000-02", 29 },
        { "2100-02", 28 },
        { "-4-02", 30 }, // the first hyphen splits: the year part is empty
        { "+2024-02", 29 },
        { "2026-01", 31 },
        { "2026-04", 30 },
        { "2026-06", 30 },
        { "2026-09", 30 },
        { "2026-11", 30 },
        { "2026-12", 31 },
        { "2026-13", 31 },
        { "2026-00", 31 },
        { "2026-2", 28 },
        { "2026", 30 },
        { "x-02", 30 },
        { "2026-+2", 30 },
        { "2026-", 30 },
        { "-02", 30 },
        { "2026-02-", 30 },
        { "2147483648-02", 30 },
        { "2026-4294967296", 30 },
        { "2026-4294967295", 31 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(days_in_month_of(c.key), c.days) << c.key;
}

}
}
