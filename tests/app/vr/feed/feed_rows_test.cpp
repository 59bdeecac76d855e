// SPDX-License-Identifier: MIT
#include "app/vr/feed/feed_rows.h"

#include "core/api/feed_records.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

// Checks how service records become the rows the panel shows: clips of a day, names of users and
// clips of a month summary. The tests write records as JSON and read them with the program's own
// reader, so a field that is absent there reaches the mapping just as it would from the service. A
// text that cannot be read fails the test but still gives an empty clip, which keeps the rows in
// step with their cases.
ApiClip clip_from(std::string_view json)
{
    auto clip = read_json_text<ApiClip>(json);
    EXPECT_TRUE(clip) << (clip ? "" : clip.error().full_text());
    return clip ? *clip : ApiClip {};
}

TEST(FeedRows, ClipRowsFollowTheClips)
{
    struct Case {
        std::string name;
        std::string clip;
        std::optional<std::string> caption;
        std::array<std::uint32_t, 6> counts;
        std::uint8_t mine;
    };
    // Left without its closing brace, so that each case can add fields and close the object
    // itself.
    std::string const head = R"({"id":"c1","user":{"id":"u1","display_name":"A"},"posted_at":5,"slot":"h1430","main":{"url":"/media/c1/main"})";
    // A caption made only of white space, wide and no-break spaces included, becomes none; any
    // other is kept with its outer spaces. Counts run heart, then aww at 3, clap at 4 and fire at
    // 5. A `mine` of "HEART" gives 255 while the heart count stays, and an unknown kind such as
    // "boo" is dropped from both.
    std::vector<Case> const cases = {
        { "plain", head + "}", std::nullopt, {}, 255 },
        { "spaces only", head + R"(,"caption":"   "})", std::nullopt, {}, 255 },
        { "spaces around", head + R"(,"caption":" hi there "})", " hi there ", {}, 255 },
        { "ideographic spaces only", head + R"(,"caption":"\u3000\u3000"})", std::nullopt, {}, 255 },
        { "no-break and thin spaces only", head + R"(,"caption":" \u00a0\u2009\n"})", std::nullopt, {}, 255 },
        { "ideographic spaces around", head + R"(,"caption":"\u3000やあ\u3000"})", "\u3000やあ\u3000", {}, 255 },
        { "fire mine", head + R"(,"reactions":{"counts":{"fire":2},"mine":"fire"}})", std::nullopt, { 0, 0, 0, 0, 0, 2 }, 5 },
        { "mine in other case", head + R"(,"reactions":{"counts":{"heart":1},"mine":"HEART"}})", std::nullopt, { 1, 0, 0, 0, 0, 0 }, 255 },
        { "unknown kind", head + R"(,"reactions":{"counts":{"boo":9},"mine":"boo"}})", std::nullopt, {}, 255 },
        { "no mine", head + R"(,"reactions":{"counts":{"aww":3,"clap":4}}})", std::nullopt, { 0, 0, 0, 3, 4, 0 }, 255 },
    };
    std::vector<ApiClip> clips;
    for (auto const& c : cases)
        clips.push_back(clip_from(c.clip));
    auto rows = map_clip_rows(clips);
    // Stops here on a wrong number of rows, since the loop indexes both lists together.
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i].caption, cases[i].caption);
        EXPECT_EQ(rows[i].reaction_counts, cases[i].counts);
        EXPECT_EQ(rows[i].my_reaction, cases[i].mine);
    }
    EXPECT_EQ(rows[0].user_name, "A");
    EXPECT_EQ(rows[0].main_url, "/media/c1/main");
    EXPECT_FALSE(rows[0].sub_url.has_value());
    EXPECT_EQ(rows[0].posted_at, 5);
    // The clip names no offset, so the row gets 540 minutes, which is nine hours.
    EXPECT_EQ(rows[0].utc_offset_min, 540);
}

TEST(FeedRows, ShownNames)
{
    struct Case {
        std::optional<std::string> nickname;
        std::optional<std::string> vrc;
        std::optional<std::string> display;
        std::string shown;
    };
    // The first usable name wins, in the order nickname, vrc, display. A name of only spaces or
    // emoji is passed over, and the chosen one is trimmed: "🔥", none, "  Disp  " gives "Disp".
    // With none left, "?" is shown.
    std::vector<Case> const cases = {
        { "Nick", "Vrc", "Disp", "Nick" },
        { "🔥", std::nullopt, "  Disp  ", "Disp" },
        { "  ", "Vrc", "Disp", "Vrc" },
        { std::nullopt, std::nullopt, std::nullopt, "?" },
        { "✨", "❤️", "", "?" },
    };
    for (auto const& c : cases) {
        // `ApiUser` takes the names in the reverse order of the case's fields; all are optional
        // strings, so a swap would still compile.
        ApiUser user { "u", c.display, c.vrc, c.nickname };
        EXPECT_EQ(user_display_name(user), c.shown);
    }
}

TEST(FeedRows, MonthSummaryRows)
{
    auto recap = read_json_text<Recap>(R"({"month":"2026-04","clips":[
        {"id":"r1","day":"2026-04-02","posted_at":7,"highlight":true,"user":{"id":"u1","nickname":"N"},"main":{"url":"/m/1"},"sub":{"url":"/s/1"}},
        {"id":"r2","day":"2026-04-09","posted_at":8,"user":{"id":"u2"},"main":{"url":"/m/2"}}]})");
    ASSERT_TRUE(recap);
    auto rows = map_month_summary(recap->clips);
    ASSERT_EQ(rows.size(), 2u);
    // Each row is paired with its clip's day, in the order of the recap.
    EXPECT_EQ(rows[0].first, "2026-04-02");
    // The highlight mark decides the slot: "now" when set, empty when absent.
    EXPECT_EQ(rows[0].second.slot, "now");
    EXPECT_EQ(rows[0].second.user_name, "N");
    EXPECT_EQ(rows[0].second.sub_url, "/s/1");
    EXPECT_EQ(rows[1].second.slot, "");
    EXPECT_EQ(rows[1].second.user_name, "?");
    EXPECT_EQ(rows[1].second.my_reaction, 255);
    EXPECT_FALSE(rows[1].second.caption.has_value());
}

}
