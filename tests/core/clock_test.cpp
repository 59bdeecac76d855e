// SPDX-License-Identifier: MIT
#include "core/clock.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace velmarin;

namespace {

// Copies the offsets, oldest first, into a vector that can be compared with a literal list.
std::vector<std::int64_t> stored(ClockSkew const& skew)
{
    return { skew.offsets().begin(), skew.offsets().end() };
}

// Pushes the offsets directly, without the checks that record_clock_sample makes. The lists used
// here have at most five entries, so none is pushed out.
ClockSkew skew_of(std::vector<std::int64_t> const& offsets)
{
    ClockSkew skew;
    for (auto offset : offsets)
        skew.push(offset);
    return skew;
}

// Midnight UTC, so adding a number of hours gives that time of day in UTC.
constexpr std::int64_t jan_1_2024_ms = 1'704'067'200'000;
constexpr std::int64_t hour_ms = 3'600'000;

}

TEST(ClockSample, OffsetIsServerTimeMinusTheRoundTripMidpoint)
{
    ClockSkew skew;
    // The midpoint of 1000 and 1101 is 1050.5, cut to 1050, and 5000 - 1050 = 3950.
    record_clock_sample(skew, 1000, 1101, 5000);
    EXPECT_EQ(stored(skew), std::vector<std::int64_t> { 3950 });
}

// The limit on the round trip is inclusive, and an end before its start must not pass as a huge
// unsigned difference. A service clock behind the local one gives a negative offset, here -10,000,
// which is valid and kept.
TEST(ClockSample, SamplesOutsideTheLimitsAreDropped)
{
    struct Case {
        char const* what;
        std::uint64_t start, end;
        std::optional<std::uint64_t> server;
        bool kept;
    };
    auto const max = std::numeric_limits<std::uint64_t>::max();
    Case const cases[] = {
        { "round trip of exactly 10,000 ms", 0, 10'000, 20'000, true },
        { "round trip of 10,001 ms", 0, 10'001, 20'000, false },
        { "end before start", 500, 499, 1000, false },
        { "no service time in the answer", 0, 10, std::nullopt, false },
        { "offset beyond the signed range", 0, 0, max, false },
        { "offset just inside the signed range", 0, 0, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), true },
        { "service behind us", 10'000, 10'000, 0, true },
    };
    for (auto const& c : cases) {
        ClockSkew skew;
        record_clock_sample(skew, c.start, c.end, c.server);
        EXPECT_EQ(skew.offsets().size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(ClockSample, OnlyTheLastFiveCount)
{
    ClockSkew skew;
    // With start and end at 0 the offset equals the service time, so the samples are 100 to 600
    // and the sixth pushes out the 100.
    for (std::uint64_t i = 1; i <= 6; ++i)
        record_clock_sample(skew, 0, 0, i * 100);
    EXPECT_EQ(stored(skew), (std::vector<std::int64_t> { 200, 300, 400, 500, 600 }));
}

// An even count takes the mean of the two middle values: -1 and 0 give -0.5, which becomes 0,
// where rounding down would give -1. An odd count takes the middle one: -50, -4, 7, 9, 100 gives
// 7. No samples give 0.
TEST(ClockSkewEstimate, IsTheMedianTruncatedTowardsZero)
{
    struct Case {
        std::vector<std::int64_t> offsets;
        std::int64_t expected;
    };
    auto const big = std::numeric_limits<std::int64_t>::max();
    Case const cases[] = {
        { {}, 0 },
        { { 5, 1, 3 }, 3 },
        { { 1, 2 }, 1 },
        { { -1, 0 }, 0 },
        { { -3, 1 }, -1 },
        { { big, big - 2 }, big - 1 }, // the sum would overflow 64 bits
        { { 9, -4, 7, 100, -50 }, 7 },
    };
    for (auto const& c : cases) {
        auto const skew = skew_of(c.offsets);
        EXPECT_EQ(clock_skew_ms(skew), c.expected) << ::testing::PrintToString(c.offsets);
        // The order decides which sample is dropped next, so the median must not sort the stored
        // offsets in place.
        EXPECT_EQ(stored(skew), c.offsets) << "the stored order is kept";
    }
}

TEST(ServerTime, SaturatesAtBothEnds)
{
    auto const max = std::numeric_limits<std::uint64_t>::max();
    // 5,000 - 10,000 would be negative and wrap round to a huge unsigned time; the result stops at
    // 0 instead.
    EXPECT_EQ(server_time_ms(5'000, -10'000), 0u);
    EXPECT_EQ(server_time_ms(max - 5, 10), max);
    EXPECT_EQ(server_time_ms(5'000, 250), 5'250u);
}

TEST(ServerTime, WithoutSamplesItIsTheLocalClock)
{
    ClockSkew skew;
    auto const before = unix_now_ms();
    auto const server = server_now_ms(skew);
    auto const after = unix_now_ms();
    // Readings on both sides bracket the call, so the test needs no exact time.
    EXPECT_LE(before, server);
    EXPECT_LE(server, after);
}

// The key is the date of the local time less five hours. At UTC+9, 20:00 UTC on 1 January is 05:00
// on 2 January, and five hours less is midnight, so the new day starts; one millisecond earlier
// still belongs to 1 January.
TEST(DayKey, TurnsAtFiveInTheMorningOfTheRegion)
{
    struct Case {
        std::int64_t time_ms;
        std::int32_t offset_min;
        char const* expected;
    };
    Case const cases[] = {
        // UTC+9: 05:00 local is 20:00 UTC.
        { jan_1_2024_ms + 20 * hour_ms - 1, 540, "2024-01-01" },
        { jan_1_2024_ms + 20 * hour_ms, 540, "2024-01-02" },
        // UTC-5: 05:00 local is 10:00 UTC.
        { jan_1_2024_ms + 10 * hour_ms - 1, -300, "2023-12-31" },
        { jan_1_2024_ms + 10 * hour_ms, -300, "2024-01-01" },
        // Times before 1970 round towards the earlier day.
        { 0, 0, "1969-12-31" },
        { 5 * hour_ms, 0, "1970-01-01" },
        { -86'400'000LL * 365, 0, "1968-12-31" },
        // Leap day.
        { 1'709'164'800'000 + 6 * hour_ms, 0, "2024-02-29" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(day_key(c.time_ms, c.offset_min), c.expected) << c.time_ms << " @ " << c.offset_min;
}

// Adding the region's offset to these times would overflow a signed 64-bit number. Only a
// non-empty answer is asked for, since no particular date is meaningful here.
TEST(DayKey, ExtremeInputsDoNotOverflow)
{
    EXPECT_FALSE(day_key(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::max()).empty());
    EXPECT_FALSE(day_key(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::min()).empty());
}

TEST(ElapsedMs, IsNeverZeroAndNeverGoesBack)
{
    auto const first = elapsed_ms();
    auto const second = elapsed_ms();
    EXPECT_GE(first, 1u);
    // Equal values are allowed, as both readings can fall within the same millisecond.
    EXPECT_GE(second, first);
}
