// SPDX-License-Identifier: MIT
#include "app/vr/picture_lookups.h"

#include "app/vr/panel_state.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

// Checks three small helpers: finding a clip row by id in the phone feed, walking a list of keys
// through a shared picture store, and comparing view parts. `row` fills in an id and a user name;
// the lookup test uses the user name as a mark of the list a row came from, because the same id is
// put in several lists.
ClipRow row(std::string id, std::string user)
{
    ClipRow out;
    out.id = std::move(id);
    out.user_name = std::move(user);
    return out;
}

}

TEST(FindPhoneEntry, SearchesTodaysLogsBeforeTheUnsentClips)
{
    PhoneFeed feed;
    feed.today_logs["g1"] = { row("a", "g1"), row("both", "g1") };
    feed.today_logs["g2"] = { row("b", "g2"), row("both", "g2") };
    feed.unsent_rows = std::vector<ClipRow> { row("both", "unsent"), row("only-unsent", "unsent") };

    struct Case {
        char const* id;
        char const* found_in; // nullptr: not found
    };
    // The id must match whole: a shortened id, one with a trailing space and an empty one all find
    // nothing. "both" sits in three lists, and the g1 row wins.
    Case const cases[] = {
        { "a", "g1" },
        { "b", "g2" },
        { "both", "g1" },
        { "only-unsent", "unsent" },
        { "onl", nullptr },
        { "only-unsent ", nullptr },
        { "", nullptr },
    };
    for (auto const& c : cases) {
        ClipRow const* found = find_phone_entry(feed, c.id);
        if (!c.found_in) {
            EXPECT_EQ(found, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.id;
        EXPECT_EQ(found->id, c.id);
        EXPECT_EQ(found->user_name, c.found_in) << c.id;
    }
    // With no unsent list at all, the lookup must still answer null.
    feed.unsent_rows.reset();
    EXPECT_EQ(find_phone_entry(feed, "only-unsent"), nullptr);
}

TEST(NextCachedPicture, GivesTheHeldKeysInListOrderAndKeepsThePicturesAfterTheyLeave)
{
    CachedPictureStore<int> store;
    auto first_a = std::make_shared<int const>(1);
    store.lock()->push_back({ "a", first_a });
    store.lock()->push_back({ "b", std::make_shared<int const>(2) });
    store.lock()->push_back({ "a", std::make_shared<int const>(3) });

    // "c" is not in the store and is skipped without ending the walk. "a" is stored twice, and
    // each request for it gives the first entry, 1 and not 3.
    CachedPictureWalk<int> walk({ "c", "b", "a", "c", "a" }, store);
    std::vector<std::pair<std::string, int>> seen;
    std::shared_ptr<int const> kept;
    while (auto next = next_cached_picture(walk)) {
        EXPECT_FALSE(store.held_by_current_thread()) << "the store is unlocked between keys";
        seen.emplace_back(next->first, *next->second);
        kept = next->second;
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>> { { "b", 2 }, { "a", 1 }, { "a", 1 } }));
    EXPECT_FALSE(next_cached_picture(walk));

    store.lock()->clear();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 1) << "a picture handed out outlives its entry";
    // Comparing the pointers shows that the walk shares the stored picture and makes no copy.
    EXPECT_EQ(kept, first_a);
}

TEST(PanelStateRecords, ViewPartsAreEqualInEveryByte)
{
    ViewPart const base { "今日", { 3, -4 }, { 1, 0, 255 } };
    auto changed = [&](auto change) {
        ViewPart part = base;
        change(part);
        return part;
    };
    EXPECT_TRUE(view_part_eq(base, base));
    EXPECT_TRUE(view_part_eq(ViewPart { "", { 1, 2 }, { 0, 0, 1 } }, ViewPart { "", { 1, 2 }, { 0, 0, 1 } }));
    EXPECT_FALSE(view_part_eq(base, changed([](ViewPart& p) { p.flags[1] = 1; })));
    EXPECT_FALSE(view_part_eq(base, changed([](ViewPart& p) { p.numbers[1] = 4; })));
    // A trailing zero byte changes only the length, so a comparison that stops at a terminator
    // would miss it.
    EXPECT_FALSE(view_part_eq(base, changed([](ViewPart& p) { p.text += '\0'; })));
    EXPECT_FALSE(view_part_eq(base, changed([](ViewPart& p) { p.text = "今月"; })));
}
