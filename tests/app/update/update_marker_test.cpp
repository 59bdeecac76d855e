// SPDX-License-Identifier: MIT
#include "app/update/update_marker.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

// A marker is three lines: the new version, the old version and the time in seconds. Spaces and
// carriage returns around a line are dropped, further lines are ignored and the last line break
// may be missing.
TEST(UpdateMarker, ParsesOnlyMarkersOfTheStatedForm)
{
    struct Case {
        char const* text;
        std::optional<UpdateMarker> expected;
    };
    std::string const long_version(33, '1');
    std::string const longest_version(32, '1');
    // Versions take digits and dots only and may not be empty. The time may have a plus sign but
    // no minus, and 18446744073709551615 is the largest 64-bit value, so one more is refused
    // rather than wrapped.
    Case const cases[] = {
        { "0.1.68\n0.1.67\n1700000000\n", UpdateMarker { "0.1.68", "0.1.67", 1700000000 } },
        { "0.1.68\r\n0.1.67\r\n1700000000\r\n", UpdateMarker { "0.1.68", "0.1.67", 1700000000 } },
        { "  0.1.68 \n0.1.67\n+17\nignored fourth line\n", UpdateMarker { "0.1.68", "0.1.67", 17 } },
        { "0.1.68\n0.1.67\n18446744073709551615", UpdateMarker { "0.1.68", "0.1.67", 18446744073709551615ull } },
        { "0.1.68\n0.1.67\n18446744073709551616\n", std::nullopt },
        { "0.1.6a\n0.1.67\n1\n", std::nullopt },
        { "0.1-68\n0.1.67\n1\n", std::nullopt },
        { "\n0.1.67\n1\n", std::nullopt },
        { "0.1.68\n\n1\n", std::nullopt },
        { "0.1.68\n0.1.67\n", std::nullopt },
        { "0.1.68\n0.1.67", std::nullopt },
        { "0.1.68\n0.1.67\n-5\n", std::nullopt },
        { "0.1.68\n0.1.67\n+\n", std::nullopt },
        { "0.1.68\n0.1.67\n-\n", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_update_marker(c.text), c.expected) << c.text;
    // A version may have 32 characters; 33 are refused.
    EXPECT_FALSE(parse_update_marker(long_version + "\n0.1.67\n1\n"));
    EXPECT_TRUE(parse_update_marker(longest_version + "\n0.1.67\n1\n"));
}

// An age of 1900 - 1000 = 900 still counts and 901 does not. A marker from 5000 read at 1000
// counts as well, so a clock that was set back does not hide an update.
TEST(UpdateMarker, CountsForNineHundredSecondsAndFromTheFuture)
{
    EXPECT_TRUE(update_marker_is_recent(1000, 1900));
    EXPECT_FALSE(update_marker_is_recent(1000, 1901));
    EXPECT_TRUE(update_marker_is_recent(5000, 1000));
}

// Both conditions are tried apart, each with the other one met.
TEST(UpdateMarker, JustUpdatedNeedsTheRunningVersionAsNewAndARecentMarker)
{
    TempDir dir;
    auto const path = dir / "update-restart.txt";
    EXPECT_FALSE(marker_says_just_updated(path, "0.1.67", 2000)) << "no file";
    EXPECT_FALSE(marker_says_just_updated(std::nullopt, "0.1.67", 2000)) << "no log folder";

    write_text(path, "0.1.67\n0.1.66\n1100\n");
    // The age is 2000 - 1100 = 900, the last second that counts; the next line asks one second
    // later.
    EXPECT_TRUE(marker_says_just_updated(path, "0.1.67", 2000));
    EXPECT_FALSE(marker_says_just_updated(path, "0.1.67", 2001));
    EXPECT_FALSE(marker_says_just_updated(path, "0.1.68", 2000)) << "another version was meant";
    EXPECT_TRUE(std::filesystem::exists(path)) << "asking does not consume the marker";
}
