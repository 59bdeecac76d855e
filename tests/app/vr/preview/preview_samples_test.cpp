// SPDX-License-Identifier: MIT
#include "app/vr/preview/preview_samples.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;

TEST(HomeSampleView, ChipsAndTilesFollowTheMembersAndClips)
{
    struct Case {
        std::uint32_t members;
        std::uint32_t with_clips;
        std::optional<std::uint32_t> new_tile;
    };
    // The cases cover no members at all, a mix, a single clip and a full page. Tile 1 is new in
    // the two cases with at least two clips. With 3 members and 1 clip, tile 1 exists but has no
    // clip, so no tile is new.
    Case const cases[] = { { 0, 0, std::nullopt }, { 4, 2, 1 }, { 3, 1, std::nullopt }, { 20, 14, 1 } };
    for (auto const& c : cases) {
        SpatialView const view = home_sample_view(Lang::En, c.members, c.with_clips);
        ASSERT_EQ(view.chips.size(), 8U);
        EXPECT_EQ(view.chips[0], (LogChip { "Me", 1, 0, false }));
        EXPECT_EQ(view.chips[1], (LogChip { "Group 1", c.with_clips, 0, true }));
        EXPECT_EQ(view.chips[3], (LogChip { "Group 3", 2, 3, false }));
        EXPECT_EQ(view.chips[7], (LogChip { "Group 7", 6, 0, false }));
        auto const& home = std::get<HomeScreenHome>(view.screen);
        ASSERT_EQ(home.tiles.size(), c.members);
        for (std::uint32_t i = 0; i < c.members; ++i) {
            EXPECT_EQ(home.tiles[i].title, "Member " + std::to_string(i + 1));
            // The tiles with clips come first: with 20 members and 14 clips, tiles 0 to 13 have
            // one and 14 to 19 do not.
            EXPECT_EQ(home.tiles[i].no_clip, i >= c.with_clips);
            // An empty optional equals no index, so nullopt demands that is_new is false on every
            // tile.
            EXPECT_EQ(home.tiles[i].is_new, c.new_tile == i) << i;
        }
        EXPECT_EQ(view.status_text, "Next slot from 21:30");
        EXPECT_EQ(home.title, "Today 10/21");
        EXPECT_EQ(home.log_title, "Group 1");
        EXPECT_EQ(home.load, LoadState::Loaded);
    }
}

TEST(HomeSampleView, ClipTilesCarryTheirPosterTimeAndCount)
{
    SpatialView const view = home_sample_view(Lang::Ja, 20, 14);
    auto const& tiles = std::get<HomeScreenHome>(view.screen).tiles;
    struct Case {
        std::size_t i;
        std::string time;
        std::uint32_t clips;
    };
    // The times fit the hour 18 + i / 4 and the minute i * 7 modulo 60: for i = 13 that is hour 21
    // and 91 - 60 = 31.
    Case const cases[] = { { 0, "18:00", 1 }, { 3, "18:21", 1 }, { 4, "19:28", 2 }, { 12, "21:24", 1 }, { 13, "21:31", 2 } };
    for (auto const& c : cases) {
        EXPECT_EQ(tiles[c.i].time, c.time) << c.i;
        EXPECT_EQ(tiles[c.i].clip_count, c.clips) << c.i;
        EXPECT_EQ(tiles[c.i].sub, "/media/sample" + std::to_string(c.i) + "/sub");
    }
    // With 14 clips, index 14 is the first tile without one, so it has no time and a count of 0.
    EXPECT_EQ(tiles[14].time, std::nullopt);
    EXPECT_EQ(tiles[14].clip_count, 0U);
    EXPECT_EQ(tiles[0].title, "メンバー 1");
}

TEST(HomeSampleView, EveryLanguageHasItsOwnWords)
{
    // The set drops duplicates, so four entries mean four different sentences.
    std::set<std::string> statuses;
    for (Lang lang : kAllLangs)
        statuses.insert(home_sample_view(lang, 1, 1).status_text);
    EXPECT_EQ(statuses.size(), 4U);
    EXPECT_EQ(home_sample_view(Lang::Ko, 1, 1).chips[0].label, "나");
    EXPECT_EQ(home_sample_view(Lang::ZhHant, 1, 1).chips[2].label, "群組 2");
}
