// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_model.h"
#include "app/vr/phone/phone_samples.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;

namespace {

// The default 255 differs from the reaction indexes used here, which run from 0 to 5. A row built
// without the third argument therefore cannot confirm a pending reaction by accident.
ClipRow row(std::string id, std::string user, std::uint8_t mine = 255)
{
    ClipRow r;
    r.id = std::move(id);
    r.user_id = std::move(user);
    r.my_reaction = mine;
    return r;
}

// The id is copied into the group and also forms the name, so "g1" yields "Group g1". Member ids
// restart at m0 for each group and are not unique across groups.
FeedGroup model_group(std::string id, std::size_t members = 2)
{
    FeedGroup g { id, "Group " + id, {} };
    for (std::size_t i = 0; i < members; ++i)
        g.members.push_back({ "m" + std::to_string(i), "M" });
    return g;
}

// std::get throws std::bad_variant_access when another screen is shown, so a call also checks that
// the model is on the send screen. The reference points into the model and ends with it.
PhoneSendScreen const& send_of(PhoneModel const& model) { return std::get<PhoneSendScreen>(model.screen); }

}

// Many tests in this folder start from phone_model_new and change a few fields. These values are
// their baseline: a different first screen or group index would change what those tests exercise.
TEST(PhoneModel, FreshModelShowsTodayOfTheFirstGroup)
{
    PhoneModel const model = phone_model_new();
    EXPECT_TRUE(std::holds_alternative<PhoneTodayScreen>(model.screen));
    EXPECT_EQ(model.group_index, 0U);
    EXPECT_EQ(model.scroll, 0);
    EXPECT_FALSE(model.pressed);
    EXPECT_FALSE(model.detached);
    EXPECT_TRUE(model.pending_reactions.empty());
}

// The order of calls matters. phone_model_sample enters the send screen and notes the feed's
// unsent version; phone_model_fill_sample then works from later feeds and acts once the version is
// higher than the noted one.
TEST(PhoneModel, SendScreenWaitsForANewerUnsentListThenSelectsAndAppliesDefaultsOnce)
{
    PhoneFeed feed;
    feed.groups = std::vector<FeedGroup> { model_group("g1"), model_group("g2") };
    // Two rows make the choice visible: c9 is selected because it is first in the list, not
    // because it is alone.
    feed.unsent_rows = std::vector<ClipRow> { row("c9", "u0"), row("c8", "u0") };
    feed.unsent_targets = std::vector<std::string> { "g2" };
    feed.unsent_version = 3;

    PhoneModel model = phone_model_new();
    // Scroll and pressed get values other than their defaults so that the checks below can tell a
    // reset from a field left untouched.
    model.scroll = 40;
    model.pressed = PhoneAction::plain(PhoneAction::Code::SendClip);
    auto const requests = phone_model_sample(model, feed);
    // The model does not fetch anything itself here; it hands back what the caller should request,
    // in this case one refresh of the unsent list.
    EXPECT_EQ(requests, std::vector { PhoneFeedRequest::Unsent });
    EXPECT_EQ(send_of(model).seen_unsent_version, 3U);
    EXPECT_FALSE(send_of(model).selected_clip) << "nothing is selected before a newer unsent list";
    EXPECT_FALSE(send_of(model).defaults_applied);
    EXPECT_EQ(model.scroll, 0);
    EXPECT_FALSE(model.pressed);

    // 4 is above the noted 3, so the rows now count as fresh: c9 is selected and the targets
    // become g2. At version 3 the same rows were ignored.
    feed.unsent_version = 4;
    phone_model_fill_sample(model, feed);
    EXPECT_EQ(send_of(model).selected_clip, "c9");
    EXPECT_EQ(send_of(model).targets, (std::set<std::string> { "g2" }));
    EXPECT_TRUE(send_of(model).defaults_applied);
    EXPECT_EQ(send_of(model).seen_unsent_version, 3U) << "filling does not catch the version up";

    // The player's own choice stays: defaults are applied once.
    std::get<PhoneSendScreen>(model.screen).targets = { "g1" };
    // The feed is unchanged and its version 4 is still above the noted 3, so the version check
    // alone would let the defaults in again. The defaults_applied flag is what keeps g1 from
    // turning back into g2.
    phone_model_fill_sample(model, feed);
    EXPECT_EQ(send_of(model).targets, (std::set<std::string> { "g1" }));
}

TEST(PhoneModel, DefaultTargets)
{
    struct Case {
        char const* name;
        std::size_t groups;
        // Absent and empty differ: absent means no earlier targets are known, while an empty list
        // is an earlier send to no group, which turns on just_me.
        std::optional<std::vector<std::string>> previous;
        std::set<std::string> targets;
        bool just_me;
    };
    // Previous targets are kept where their group still exists, so { g1, gone } becomes { g1 }.
    // Without previous targets a single group is preselected, no group falls back to just_me, and
    // two groups leave the choice open with nothing set.
    std::vector<Case> const cases {
        { "previous targets, one gone", 2, std::vector<std::string> { "g1", "gone" }, { "g1" }, false },
        { "previous send to nobody", 2, std::vector<std::string> {}, {}, true },
        { "no previous, one group", 1, std::nullopt, { "g1" }, false },
        { "no previous, no group", 0, std::nullopt, {}, true },
        { "no previous, two groups", 2, std::nullopt, {}, false },
    };
    for (auto const& c : cases) {
        PhoneFeed feed;
        std::vector<FeedGroup> groups;
        // Ids count from 1 so that they match the "g1" in the table.
        for (std::size_t i = 0; i < c.groups; ++i)
            groups.push_back(model_group("g" + std::to_string(i + 1)));
        feed.groups = groups;
        feed.unsent_rows = std::vector<ClipRow> { row("c9", "u0") };
        feed.unsent_targets = c.previous;
        PhoneModel model = phone_model_new();
        // Sampling comes first, while the feed still has its initial version. Raising the version
        // to 1 afterwards makes the list newer than the one the screen noted.
        phone_model_sample(model, feed);
        feed.unsent_version = 1;
        phone_model_fill_sample(model, feed);
        EXPECT_EQ(send_of(model).targets, c.targets) << c.name;
        EXPECT_EQ(send_of(model).just_me, c.just_me) << c.name;
    }
}

TEST(PhoneModel, DefaultsWaitForBothListsAndAnEmptyUnsentListSelectsNothing)
{
    PhoneFeed feed;
    // An empty vector is a loaded list without clips, unlike an absent optional. The list is also
    // newer by the time of the fill, so the missing groups are what holds the defaults back.
    feed.unsent_rows = std::vector<ClipRow> {};
    PhoneModel model = phone_model_new();
    phone_model_sample(model, feed);
    feed.unsent_version = 1;
    phone_model_fill_sample(model, feed);
    EXPECT_FALSE(send_of(model).selected_clip);
    EXPECT_FALSE(send_of(model).defaults_applied) << "the group list is not there yet";
}

// An index outside the list returns to 0 and is not clamped to the last group: 5 with two groups
// gives 0, not 1. Index 1 with two groups is the last valid one and stays.
TEST(PhoneModel, GroupIndexPastTheGroupsGoesBackToZero)
{
    struct Case {
        // Without a value the feed has no group list at all; 0 gives it an empty one. Both must
        // bring index 1 back to 0.
        std::optional<std::size_t> groups;
        std::uint32_t index;
        std::uint32_t expected;
    };
    for (auto const& c : std::vector<Case> { { 2, 5, 0 }, { 2, 1, 1 }, { std::nullopt, 1, 0 }, { 0, 1, 0 }, { 0, 0, 0 } }) {
        PhoneFeed feed;
        if (c.groups) {
            std::vector<FeedGroup> groups;
            for (std::size_t i = 0; i < *c.groups; ++i)
                groups.push_back(model_group("g" + std::to_string(i)));
            feed.groups = groups;
        }
        PhoneModel model = phone_model_new();
        model.group_index = c.index;
        phone_model_fill_sample(model, feed);
        EXPECT_EQ(model.group_index, c.expected) << c.index;
    }
}

// A pending reaction is dropped when a feed row with that clip id reports the same my_reaction.
// Dropping it sooner would make the player's choice flicker back to the old state until the feed
// catches up.
TEST(PhoneModel, PendingReactionsAreDroppedOnceTheFeedShowsThem)
{
    PhoneFeed feed;
    feed.today_logs["g1"] = { row("c1", "u1", 0), row("c2", "u1") };
    // c9 is found in the unsent rows and not in a day log, so the comparison has to cover both
    // places.
    feed.unsent_rows = std::vector<ClipRow> { row("c9", "u0", 5) };
    PhoneModel model = phone_model_new();
    // Traced against the feed: c1 has 0 and matches, c9 has 5 and matches, c2 still shows 255 and
    // stays, and "gone" has no row to confirm it and stays too.
    model.pending_reactions = { { "c1", 0 }, { "c2", 0 }, { "c9", 5 }, { "gone", 0 } };
    phone_model_fill_sample(model, feed);
    EXPECT_EQ(model.pending_reactions, (std::map<std::string, std::uint8_t> { { "c2", 0 }, { "gone", 0 } }));
}

TEST(PhoneModel, ActionsCompareTheirPayloadsOnlyWhereTheyCarryOne)
{
    using Code = PhoneAction::Code;
    EXPECT_EQ(PhoneAction::pick_group("g1"), PhoneAction::pick_group("g1"));
    EXPECT_NE(PhoneAction::pick_group("g1"), PhoneAction::pick_group("g2"));
    EXPECT_NE(PhoneAction::open_clip("c1"), PhoneAction::open_clip("c2"));
    EXPECT_NE(PhoneAction::react(1), PhoneAction::react(2));
    // The payload text is the same, so the action code alone has to tell these two apart.
    EXPECT_NE(PhoneAction::open_clip("g1"), PhoneAction::pick_group("g1"));
    // SendClip carries no payload, so a leftover "x" and 3 must not make it differ. Presses are
    // matched to zones by this equality.
    EXPECT_EQ((PhoneAction { Code::SendClip, "x", 3 }), PhoneAction::plain(Code::SendClip));
    // This pins the numeric value, so a code inserted ahead of BackToHand shows up here.
    EXPECT_EQ(static_cast<int>(Code::BackToHand), 13);
}

TEST(PhoneModel, SnapshotsShareNothingWithTheirSource)
{
    PhoneFeed feed = phone_sample_timeline(Lang::En);
    // The copy is not const because operator[] on its map is used below. The source is changed
    // after this line, and a shared group list or log would carry the new name or the emptied log
    // into the copy.
    PhoneFeed copy = phone_feed_snapshot(feed);
    (*feed.groups)[0].name = "changed";
    feed.today_logs["g1"].clear();
    EXPECT_EQ((*copy.groups)[0].name, "The usual crew");
    EXPECT_EQ(copy.today_logs["g1"].size(), 4U);
    EXPECT_EQ(copy.change_counter, 1U);

    PhoneModel model = phone_model_new();
    model.pending_reactions["c1"] = 2;
    PhoneModel model_copy = phone_preview_snapshot(model);
    model.pending_reactions.clear();
    EXPECT_EQ(model_copy.pending_reactions.size(), 1U);
}

TEST(PhoneSamples, TimelineHoldsTheSampleDay)
{
    PhoneFeed const feed = phone_sample_timeline(Lang::En);
    EXPECT_EQ(feed.self_id, "u0");
    // The fatal checks guard the dereference and the indexing that follow; reading an empty
    // optional or past the vector would be undefined behaviour.
    ASSERT_TRUE(feed.groups);
    ASSERT_EQ(feed.groups->size(), 2U);
    EXPECT_EQ((*feed.groups)[0].members.size(), 5U);
    EXPECT_EQ((*feed.groups)[1].members.size(), 2U);
    EXPECT_EQ((*feed.groups)[0].members[0].name, "Me");
    std::vector<std::string> ids;
    for (auto const& r : feed.today_logs.at("g1"))
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "c1", "c2", "c3", "c4" }));
    // 1,860,000 ms is 31 minutes. With the sample time at 17:00 in UTC+9, the group's now moment
    // is 16:29, the time the clip page shows for c4.
    EXPECT_EQ(feed.now_starts.at("g1"), phone_sample_time_ms - 1'860'000);
    EXPECT_EQ(feed.unsent_targets, (std::vector<std::string> { "g1" }));
    ASSERT_TRUE(feed.unsent_rows);
    ASSERT_EQ(feed.unsent_rows->size(), 1U);
    ClipRow const& c9 = feed.unsent_rows->front();
    EXPECT_EQ(c9.main_url, "/media/c9/main");
    EXPECT_EQ(c9.sub_url, "/media/c9/sub");
    EXPECT_EQ(c9.posted_at, phone_sample_time_ms - 60'000);
    EXPECT_EQ(c9.utc_offset_min, 540);
    ClipRow const& c4 = feed.today_logs.at("g1")[3];
    EXPECT_EQ(c4.slot, "now");
    EXPECT_EQ(c4.my_reaction, 0);
    // There is one counter per reaction index. The player's own reaction, index 0, is part of the
    // 3, which matters when a pending reaction moves it.
    EXPECT_EQ(c4.reaction_counts, (std::array<std::uint32_t, 6> { 3, 1, 0, 1, 0, 2 }));
    EXPECT_EQ(feed.today_logs.at("g1")[0].my_reaction, 255);

    // Names and captions follow the language; the sample defaults pick "g1".
    EXPECT_EQ((*phone_sample_timeline(Lang::Ja).groups)[0].name, "いつものメンバー");
    EXPECT_EQ(phone_sample_timeline(Lang::Ko).today_logs.at("g1")[1].caption, "노을이 예뻤어");
    auto const states = phone_sample_states(Lang::En);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front().name, "send");
    EXPECT_EQ(send_of(states.front().model).selected_clip, "c9");
    EXPECT_EQ(send_of(states.front().model).targets, (std::set<std::string> { "g1" }));
}

// Tests take states.front() as the send screen and pick others by name. The name also becomes part
// of the picture's file name, so reordering or renaming a state reaches beyond this list.
TEST(PhoneSamples, StatesComeInTheRunsOrder)
{
    std::vector<std::string> names;
    for (auto const& state : phone_sample_states(Lang::En))
        names.push_back(state.name);
    EXPECT_EQ(names,
        (std::vector<std::string> { "send", "send_sending", "send_sent", "send_failed", "send_none_picked", "send_loading",
            "today", "today_loading", "today_20_scrolled", "today_no_groups", "today_detached", "clip", "clip_own",
            "clip_pressed" }));
}

TEST(PhoneSamples, SamplePostersAreGradientsOfSixColours)
{
    PictureMap const pictures = load_sample_media({});
    ASSERT_EQ(pictures.size(), 24U);
    auto const& first = pictures.at("/media/sample0/sub");
    ASSERT_EQ(first->width, 320U);
    ASSERT_EQ(first->height, 180U);
    // Pixels are three bytes with no alpha, so these are the red, green and blue of the top left
    // pixel.
    EXPECT_EQ((std::array { first->rgb[0], first->rgb[1], first->rgb[2] }), (std::array<std::uint8_t, 3> { 32, 71, 135 }));
    // The right edge brightens (f near 1 at the top) and sample 6 repeats sample 0's colour.
    std::size_t const top_right = 319 * 3;
    // The last pixel of the first row starts at byte 957, and 957 + 2 is its blue channel, which
    // was 135 at the left edge.
    EXPECT_GT(first->rgb[top_right + 2], 240);
    EXPECT_EQ(pictures.at("/media/sample6/sub")->rgb, first->rgb);
    EXPECT_TRUE(pictures.contains("/media/sample23/sub"));
    // Pictures already in the set stay.
    PictureMap existing;
    existing["/media/own/sub"] = first;
    // The own path matches none of the 24 sample paths, so 24 + 1 = 25 entries remain.
    EXPECT_EQ(load_sample_media(existing).size(), 25U);
}
