// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_page.h"
#include "app/vr/phone/phone_samples.h"
#include "app/vr/phone/phone_texts.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmarin;
using namespace velmarin::vr;
using Code = PhoneAction::Code;

namespace {

// The sample time with an offset of 540 minutes, nine hours, gives a header clock of 17:00.
// Expected times in this file depend on both values.
PhoneContext const english { phone_sample_time_ms, 540, Lang::En };

// Button labels live in PhoneButton items and are left out here, so a label has to be looked up
// with find_button.
std::vector<std::string> texts_of(PhonePage const& page)
{
    std::vector<std::string> texts;
    for (auto const& item : page.items) {
        if (auto const* text = std::get_if<PhoneTextItem>(&item.kind))
            texts.push_back(text->text);
    }
    return texts;
}

// The whole text has to match, not a part of it. A count such as "1 member" is therefore not found
// inside "11 members".
bool has_text(PhonePage const& page, std::string_view text)
{
    auto const texts = texts_of(page);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Returns the first match in drawing order, which matters when a text such as "Loading…" appears
// twice. The pointer leads into page.items, so the page has to outlive it.
PhoneTextItem const* find_text(PhonePage const& page, std::string_view text)
{
    for (auto const& item : page.items) {
        if (auto const* t = std::get_if<PhoneTextItem>(&item.kind); t && t->text == text)
            return t;
    }
    return nullptr;
}

// As with find_text, the pointer is valid while the page lives. Null means that no button with
// this label was built, which is different from a button that is present but disabled.
PhoneButton const* find_button(PhonePage const& page, std::string_view label)
{
    for (auto const& item : page.items) {
        if (auto const* b = std::get_if<PhoneButton>(&item.kind); b && b->label == label)
            return b;
    }
    return nullptr;
}

// Matching uses PhoneAction's equality, which ignores payloads for actions that carry none. The
// rect is returned by value, so it may outlive the page; no value means the action cannot be
// pressed on this page.
std::optional<PixelRect> zone_of(PhonePage const& page, PhoneAction const& action)
{
    for (auto const& zone : page.zones) {
        if (zone.action == action)
            return zone.rect;
    }
    return std::nullopt;
}

// Member ids carry the group id, so group "g" gets gm0, gm1 and so on. The Today tests use these
// as the user ids of clips to tie a clip to its member.
FeedGroup page_group(std::string id, std::size_t members)
{
    FeedGroup g { id, "Group " + id, {} };
    for (std::size_t i = 0; i < members; ++i)
        g.members.push_back({ id + "m" + std::to_string(i), "Member " + std::to_string(i) });
    return g;
}

// The paths are built from r.id because the parameter has already been moved from. The caller
// gives posted_at, since the choice of a member's latest clip depends on it.
ClipRow clip(std::string id, std::string user, std::int64_t posted_at)
{
    ClipRow r;
    r.id = std::move(id);
    r.user_id = std::move(user);
    r.user_name = "Name";
    r.slot = "h15";
    r.main_url = "/media/" + r.id + "/main";
    r.sub_url = "/media/" + r.id + "/sub";
    r.posted_at = posted_at;
    return r;
}

/// A send screen with `groups` groups of two members and one unsent clip selected.
std::pair<PhoneModel, PhoneFeed> send_setup(std::size_t groups)
{
    // The model is put together by hand and does not pass through the sampling and filling steps,
    // so the page is tested on its own.
    PhoneFeed feed;
    std::vector<FeedGroup> list;
    for (std::size_t i = 0; i < groups; ++i)
        list.push_back(page_group("g" + std::to_string(i), 2));
    feed.groups = list;
    feed.unsent_rows = std::vector<ClipRow> { clip("c9", "u0", phone_sample_time_ms) };
    PhoneModel model = phone_model_new();
    PhoneSendScreen send;
    send.selected_clip = "c9";
    // g0 exists from one group upwards. With zero groups the target points at nothing until the
    // caller supplies a list of its own.
    send.targets = { "g0" };
    send.defaults_applied = true;
    model.screen = send;
    return { model, feed };
}

PhoneModel clip_model(std::string id)
{
    PhoneModel model = phone_model_new();
    model.screen = PhoneClipScreen { std::move(id) };
    return model;
}

}

TEST(PhonePage, EveryScreenStartsWithTheBackgroundAndTheHeader)
{
    for (auto const& state : phone_sample_states(Lang::En)) {
        PhonePage const page = build_phone_page(state.model, state.feed, english);
        ASSERT_FALSE(page.items.empty()) << state.name;
        // Items are drawn in list order, so the background must be the first one or it would cover
        // what came before it.
        auto const* plate = std::get_if<PhonePlate>(&page.items.front().kind);
        ASSERT_NE(plate, nullptr) << state.name;
        EXPECT_EQ(*plate, (PhonePlate { { 0, 0, 720, 1280 }, 0, phone_style::background })) << state.name;
        auto const* clock = find_text(page, "17:00");
        ASSERT_NE(clock, nullptr) << state.name << ": the clock of T at +09:00";
        // The box ends at 578 + 110 = 688, which leaves the same 32 px margin that the page keeps
        // on its left side.
        EXPECT_EQ(clock->rect, (PixelRect { 578, 12, 110, 48 }));
        EXPECT_EQ(clock->alignment, 2);
        // This compares two booleans, so it demands the button in the detached state and forbids
        // it in the others.
        EXPECT_EQ(find_button(page, "Back to hand") != nullptr, state.name == "today_detached") << state.name;
    }
}

// The wanted scroll is limited to 0 through max_scroll before the rows are placed: 500 becomes 156
// and -40 becomes 0.
TEST(PhonePage, SendTargetsScroll)
{
    struct Case {
        std::int32_t scroll;
        std::int32_t offset;
    };
    for (auto const& c : std::vector<Case> { { 0, 0 }, { 100, 100 }, { 500, 156 }, { -40, 0 } }) {
        auto [model, feed] = send_setup(6);
        model.scroll = c.scroll;
        PhonePage const page = build_phone_page(model, feed, english);
        // Six groups and the "Just me" row make seven rows at a pitch of 104, of which 92 is the
        // row and 12 the gap. The last row needs no gap: 7 * 104 - 12 = 716, minus the 560 px
        // viewport is 156.
        EXPECT_EQ(page.max_scroll, 7 * 104 - 572);
        EXPECT_EQ(page.scroll_area, (PixelRect { 32, 536, 656, 560 }));
        auto const* first = find_text(page, "Group g0");
        // The label box starts 8 px into its row and is 48 px high. At offset 0 it ends at 592,
        // below the viewport's top of 536; at 100 it ends at 492 and lies outside, so its position
        // is not checked.
        if (536 - c.offset + 8 + 48 > 536) {
            ASSERT_NE(first, nullptr) << c.scroll;
            EXPECT_EQ(first->rect.y, 536 - c.offset + 8) << c.scroll;
        }
        // "Just me" is row 6, with its top at 536 + 624 = 1160 and its label at 1168. The viewport
        // ends at 1096, so the label comes into view once the offset passes 72. At 156 it sits at
        // y 1012.
        if (c.offset > 72) {
            auto const* just_me = find_text(page, "Just me");
            ASSERT_NE(just_me, nullptr) << c.scroll;
            EXPECT_EQ(just_me->rect.y, 536 - c.offset + 6 * 104 + 8) << c.scroll;
        }
    }
}

TEST(PhonePage, RowsOutsideTheViewportLeaveNothingAndAHalfRowIsCut)
{
    auto [model, feed] = send_setup(6);
    model.scroll = 0;
    PhonePage const page = build_phone_page(model, feed, english);
    // Rows 0 to 4 lie in the 560 px viewport, row 5 (top 1056) half, row 6 (top 1160) not.
    EXPECT_FALSE(has_text(page, "Just me"));
    EXPECT_FALSE(zone_of(page, PhoneAction::plain(Code::PickSelf)));
    // Row 5 is 92 px high from 1056 and would end at 1148. The viewport ends at 1096, so 40 px of
    // it stay pressable and a press on the buttons below cannot hit the hidden part.
    auto const half = zone_of(page, PhoneAction::pick_group("g5"));
    ASSERT_TRUE(half);
    EXPECT_EQ(*half, (PixelRect { 32, 1056, 656, 40 }));
    // A row that lies fully inside keeps its whole height of 92 px.
    EXPECT_EQ(zone_of(page, PhoneAction::pick_group("g0")), (PixelRect { 32, 536, 656, 92 }));
    for (auto const& item : page.items) {
        auto const* text = std::get_if<PhoneTextItem>(&item.kind);
        if (text && text->text == "Group g5") {
            // The text keeps its own rect and carries the viewport as its clip, so the painter
            // does the cutting. The zone, in contrast, is already cut to size.
            EXPECT_EQ(item.clip, (PixelRect { 32, 536, 656, 560 }));
        }
    }
    // The status line and the buttons are drawn without the clip.
    for (auto const& item : page.items) {
        if (auto const* button = std::get_if<PhoneButton>(&item.kind)) {
            EXPECT_FALSE(item.clip) << button->label;
        }
    }
}

TEST(PhonePage, SendStepsEnableRowsAndButtons)
{
    // An absent status means that the text is not checked for that step, not that the page has
    // none.
    struct Case {
        SendStep step;
        bool rows;
        bool later;
        bool send;
        std::optional<std::string> status;
    };
    // Sending locks everything. Sent allows leaving through Later but no second send. Failed opens
    // the same controls as Choose, so the player can try again.
    std::vector<Case> const cases {
        { SendStep::Choose, true, true, true, std::nullopt },
        { SendStep::Sending, false, false, false, "Sending…" },
        { SendStep::Sent, false, true, false, "Sent" },
        { SendStep::Failed, true, true, true, "Couldn't send. Please try again" },
    };
    for (auto const& c : cases) {
        auto [model, feed] = send_setup(2);
        std::get<PhoneSendScreen>(model.screen).step = c.step;
        PhonePage const page = build_phone_page(model, feed, english);
        // The looked-up row is g1, which is not among the chosen targets, so this tests whether a
        // new target could be picked.
        EXPECT_EQ(zone_of(page, PhoneAction::pick_group("g1")).has_value(), c.rows) << int(c.step);
        ASSERT_NE(find_button(page, "Later"), nullptr);
        EXPECT_EQ(find_button(page, "Later")->enabled, c.later) << int(c.step);
        // A disabled button is still drawn but has no zone, so the enabled flag and the presence
        // of the zone have to agree.
        EXPECT_EQ(zone_of(page, PhoneAction::plain(Code::SendLater)).has_value(), c.later) << int(c.step);
        EXPECT_EQ(find_button(page, "Send")->enabled, c.send) << int(c.step);
        if (c.status) {
            EXPECT_TRUE(has_text(page, *c.status)) << int(c.step);
        }
    }
    // Choose with nothing chosen asks to choose, and Send is off.
    auto [model, feed] = send_setup(2);
    // The unsent clip is still selected, so the missing target alone turns Send off.
    std::get<PhoneSendScreen>(model.screen).targets.clear();
    PhonePage const page = build_phone_page(model, feed, english);
    EXPECT_TRUE(has_text(page, "Choose where to send"));
    EXPECT_FALSE(find_button(page, "Send")->enabled);
    // Just me alone is enough.
    std::get<PhoneSendScreen>(model.screen).just_me = true;
    // The temporary page lives until the end of the full expression, so the pointer from
    // find_button is still valid when enabled is read.
    EXPECT_TRUE(find_button(build_phone_page(model, feed, english), "Send")->enabled);
}

TEST(PhonePage, SendPreviewBox)
{
    struct Case {
        char const* name;
        std::optional<std::vector<ClipRow>> unsent;
        std::uint64_t version;
        std::optional<std::string> selected;
        char const* box_text;
    };
    // The screen has seen version 1. An empty list at version 2 is a real answer and reads "No
    // clip"; the same list at version 1 is the old one, so the page keeps waiting. A selected id
    // without a row also counts as loading.
    std::vector<Case> const cases {
        { "list not loaded", std::nullopt, 0, std::nullopt, "Loading…" },
        { "newer empty list", std::vector<ClipRow> {}, 2, std::nullopt, "No clip" },
        { "empty list not newer", std::vector<ClipRow> {}, 1, std::nullopt, "Loading…" },
        { "selected id not in list", std::vector<ClipRow> { clip("c1", "u0", 0) }, 2, "gone", "Loading…" },
    };
    for (auto const& c : cases) {
        PhoneFeed feed;
        feed.unsent_rows = c.unsent;
        feed.unsent_version = c.version;
        PhoneModel model = phone_model_new();
        PhoneSendScreen send;
        send.seen_unsent_version = 1;
        send.selected_clip = c.selected;
        // A destination is set on purpose, so Send can be off for no other reason than the missing
        // clip.
        send.just_me = true;
        model.screen = send;
        PhonePage const page = build_phone_page(model, feed, english);
        auto const* text = find_text(page, c.box_text);
        ASSERT_NE(text, nullptr) << c.name;
        // The group area may show "Loading…" as well. find_text takes the first match, so the
        // preview box has to come before the target rows in the item list for this rect to fit.
        EXPECT_EQ(text->rect, (PixelRect { 40, 156, 640, 360 })) << c.name;
        EXPECT_TRUE(page.tiles.empty()) << c.name;
        EXPECT_FALSE(find_button(page, "Send")->enabled) << c.name;
        EXPECT_TRUE(has_text(page, "Loading…")) << c.name << ": the group list is not loaded either";
    }
    auto [model, feed] = send_setup(1);
    PhonePage const page = build_phone_page(model, feed, english);
    ASSERT_EQ(page.tiles.size(), 1U);
    // The large preview plays the main media path. Its frame of 640 by 360 is the same box that
    // holds the message when there is no clip.
    EXPECT_EQ(page.tiles[0].media_path, "/media/c9/main");
    EXPECT_TRUE(page.tiles[0].large);
    EXPECT_EQ(page.tiles[0].frame, (PixelRect { 40, 156, 640, 360 }));
    feed.groups_failed = true;
    // The list is removed as well as marked failed, so the page has no groups left to show and has
    // to report the failure.
    feed.groups.reset();
    EXPECT_TRUE(has_text(build_phone_page(model, feed, english), "Couldn't load"));
}

TEST(PhonePage, MemberCountsOfTargetRows)
{
    // Just the count of one takes the singular; zero uses the plural like two.
    for (auto const& [members, text] : std::vector<std::pair<std::size_t, std::string>> {
             { 0, "0 members" }, { 1, "1 member" }, { 2, "2 members" } }) {
        auto [model, feed] = send_setup(0);
        // The replacement group is again called g0, so the target chosen in send_setup still names
        // an existing group.
        feed.groups = std::vector<FeedGroup> { page_group("g0", members) };
        EXPECT_TRUE(has_text(build_phone_page(model, feed, english), text)) << members;
    }
}

TEST(PhonePage, TodayTilesOfThreeMembers)
{
    PhoneFeed feed;
    feed.groups = std::vector<FeedGroup> { page_group("g", 3) };
    // An empty log under the group's id means loaded without clips. A missing key would mean still
    // loading and would move the tiles down by the message box.
    feed.today_logs["g"] = {};
    PhonePage const page = build_phone_page(phone_model_new(), feed, english);
    // Three members fill two rows, 2 * 289 = 578 px, which fits into the viewport and leaves
    // nothing to scroll.
    EXPECT_EQ(page.max_scroll, 0);
    std::vector<PixelRect> tiles;
    for (auto const& item : page.items) {
        if (auto const* plate = std::get_if<PhonePlate>(&item.kind); plate && plate->style == phone_style::quiet)
            tiles.push_back(plate->rect);
    }
    // There are two columns: the second starts at 32 + 316 + 24 = 372. The third member wraps to
    // the next row at 168 + 289 = 457.
    EXPECT_EQ(tiles, (std::vector<PixelRect> { { 32, 168, 316, 177 }, { 372, 168, 316, 177 }, { 32, 457, 316, 177 } }));
    EXPECT_TRUE(page.zones.size() >= 1);
}

TEST(PhonePage, TodayShowsEachMembersLatestClipWithSelfFirst)
{
    PhoneFeed feed;
    // gm2 is the last of three members, so finding its tile in front proves that the player is
    // moved ahead of the group's order.
    feed.self_id = "gm2";
    feed.groups = std::vector<FeedGroup> { page_group("g", 3) };
    // Both clips are posted at 1000 and "later" stands after "earlier" in the log, so the position
    // in the log decides the tie. Changing the comparison from "not older" to "newer" would flip
    // this result.
    auto later = clip("later", "gm0", 1000);
    auto earlier = clip("earlier", "gm0", 1000);
    feed.today_logs["g"] = { clip("old", "gm0", 10), earlier, later, clip("mine", "gm2", 5) };
    PhoneModel model = phone_model_new();
    model.pressed = PhoneAction::open_clip("later");
    PhonePage const page = build_phone_page(model, feed, english);
    ASSERT_EQ(page.tiles.size(), 2U);
    EXPECT_EQ(page.tiles[0].clip_id, "mine") << "the player's own tile comes first";
    EXPECT_EQ(page.tiles[0].frame, (PixelRect { 32, 168, 316, 177 }));
    EXPECT_EQ(page.tiles[1].clip_id, "later") << "on equal times the later row wins";
    // gm0 takes the second slot once gm2 has moved to the front; gm1 has no clip and adds no entry
    // to the tiles.
    EXPECT_EQ(page.tiles[1].frame, (PixelRect { 372, 168, 316, 177 }));
    EXPECT_FALSE(page.tiles[1].large);
    // The zone is higher than the 177 px picture: it covers the 92 px below it too, so a press
    // there opens the clip as well.
    EXPECT_EQ(zone_of(page, PhoneAction::open_clip("later")), (PixelRect { 372, 168, 316, 269 }));
    bool pressed_bar = false;
    for (auto const& item : page.items) {
        if (auto const* plate = std::get_if<PhonePlate>(&item.kind))
            pressed_bar |= *plate == PhonePlate { { 372, 168 + 169, 316, 8 }, 0, phone_style::primary };
    }
    EXPECT_TRUE(pressed_bar);
    // The member without a clip gets the empty tile and no zone.
    EXPECT_EQ(page.zones.size(), 3U) << "two tiles and Close";
}

TEST(PhonePage, TodayMessagesAndLoading)
{
    PhoneFeed const sample = phone_sample_timeline(Lang::En);
    PhoneModel second = phone_model_new();
    // Index 1 is g2, for which the sample has no log yet.
    second.group_index = 1;
    PhonePage const loading = build_phone_page(second, sample, english);
    auto const* text = find_text(loading, "Loading…");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->rect, (PixelRect { 32, 168, 656, 80 }));
    // The message box is 80 px high, so the first tile moves from y 168 to 248 and the tiles stay
    // visible while the log loads.
    ASSERT_TRUE(std::any_of(loading.items.begin(), loading.items.end(), [](PhoneItem const& item) {
        auto const* plate = std::get_if<PhonePlate>(&item.kind);
        return plate && plate->rect == PixelRect { 32, 248, 316, 177 };
    })) << "the timeline starts 80 px lower";

    PhoneFeed failed = sample;
    // Failure is recorded per group id, so the other group's log is not affected.
    failed.failed_today_logs.insert("g2");
    EXPECT_TRUE(has_text(build_phone_page(second, failed, english), "Couldn't load"));

    PhoneFeed none = sample;
    // An empty list is a valid answer and gives the advice to create a group. The absent list with
    // groups_failed further down gives an error message.
    none.groups = std::vector<FeedGroup> {};
    PhonePage const empty = build_phone_page(phone_model_new(), none, english);
    EXPECT_TRUE(has_text(empty, "No groups yet. Create one in Velmarin on your PC"));
    EXPECT_TRUE(find_button(empty, "1 unsent")) << "the footer still offers the unsent clip";
    EXPECT_TRUE(zone_of(empty, PhoneAction::plain(Code::ClosePhone)));

    PhoneFeed absent;
    absent.groups_failed = true;
    PhonePage const not_loaded = build_phone_page(phone_model_new(), absent, english);
    EXPECT_TRUE(has_text(not_loaded, "Couldn't load"));
    // This feed has no unsent rows either, so the footer has no count to show.
    EXPECT_FALSE(find_button(not_loaded, "1 unsent"));
}

TEST(PhonePage, TodayGroupSwitcherAndCaptions)
{
    PhoneFeed feed = phone_sample_timeline(Lang::En);
    // Index 1 is c2. Runs of blanks, the line break and the wide space U+3000 shrink to one space
    // each, the emoji is taken out and the ends are trimmed, which gives "What a sunset".
    feed.today_logs["g1"][1].caption = "  What\n a \u3000 sunset 🌅 ";
    PhonePage const page = build_phone_page(phone_model_new(), feed, english);
    // The first group is shown and the back arrow is still on, so the arrows depend on there being
    // a second group and not on the position in the list.
    EXPECT_TRUE(find_button(page, "‹")->enabled);
    EXPECT_TRUE(zone_of(page, PhoneAction::plain(Code::GroupNext)));
    auto const* caption = find_text(page, "What a sunset");
    ASSERT_NE(caption, nullptr);
    // A caption may be longer than its single line by nature. The flag keeps the painter from
    // listing that as an overflow.
    EXPECT_TRUE(caption->ignore_overflow);
    EXPECT_FALSE(caption->wrap);

    PhoneFeed one = feed;
    // With one group left there is nowhere to switch to, so the arrow turns off and loses its
    // zone.
    one.groups->pop_back();
    PhonePage const single = build_phone_page(phone_model_new(), one, english);
    EXPECT_FALSE(find_button(single, "›")->enabled);
    EXPECT_FALSE(zone_of(single, PhoneAction::plain(Code::GroupNext)));
}

TEST(PhonePage, TodayScrollsTwentyMembers)
{
    PhoneFeed feed;
    feed.groups = std::vector<FeedGroup> { page_group("g", 20) };
    feed.today_logs["g"] = {};
    PhoneModel model = phone_model_new();
    // Far more than the limit, so the page has to clamp it to the end of the list.
    model.scroll = 10'000;
    PhonePage const page = build_phone_page(model, feed, english);
    // Twenty members make ten rows at a pitch of 289. The last 20 px gap is not needed: 2890 - 20
    // - 976 = 1894, which is the same as 10 * 289 - 996.
    EXPECT_EQ(page.max_scroll, 10 * 289 - 996);
    EXPECT_EQ(page.scroll_area, (PixelRect { 32, 168, 656, 976 }));
    // At the end of the list the last member is in view and the first has left the viewport, so
    // its name is not in the items at all.
    EXPECT_TRUE(has_text(page, "Member 19"));
    EXPECT_FALSE(has_text(page, "Member 0"));
}

TEST(PhonePage, ClipReactionsCountMineAndPending)
{
    PhoneFeed feed = phone_sample_timeline(Lang::En);
    // c4: ❤ 3 (mine ❤), 😂 1, 🥺 1, 🔥 2; a pending 🔥 moves the player's reaction.
    PhoneModel model = clip_model("c4");
    // The feed counts the player under index 0. The pending 5 takes one away there, 3 - 1 = 2, and
    // adds one at index 5, 2 + 1 = 3.
    model.pending_reactions["c4"] = 5;
    PhonePage const page = build_phone_page(model, feed, english);
    std::array<std::optional<std::string>, 6> counts;
    std::array<std::uint8_t, 6> plates {};
    for (auto const& item : page.items) {
        // The position and the height of 44 px pick out the count texts. The other filter below
        // recognises the cells by their width of 205 px.
        if (auto const* text = std::get_if<PhoneTextItem>(&item.kind); text && text->rect.y >= 740 && text->rect.h == 44) {
            // The cells form a grid of three columns at a pitch of 225 and two rows at 170, with
            // the count 96 px below the cell's top. For x 482 in the second row this gives 450 /
            // 225 + 3 * 1 = 5.
            std::size_t const k = std::size_t((text->rect.x - 32) / 225 + 3 * ((text->rect.y - 96 - 740) / 170));
            counts[k] = text->text;
        }
        if (auto const* plate = std::get_if<PhonePlate>(&item.kind); plate && plate->rect.w == 205) {
            std::size_t const k = std::size_t((plate->rect.x - 32) / 225 + 3 * ((plate->rect.y - 740) / 170));
            plates[k] = plate->style;
        }
    }
    EXPECT_EQ(counts[0], "2");
    EXPECT_EQ(counts[1], "1");
    // Nobody chose this reaction, so no text is drawn instead of a zero.
    EXPECT_FALSE(counts[2]);
    EXPECT_EQ(counts[5], "3");
    EXPECT_EQ(plates[5], phone_style::primary);
    // The feed still names index 0 as the player's reaction, but the pending one replaces it, so
    // the highlight has moved to cell 5.
    EXPECT_EQ(plates[0], phone_style::plain);
    // Index 2 is the third column of the first row: 32 + 2 * 225 = 482.
    EXPECT_EQ(zone_of(page, PhoneAction::react(2)), (PixelRect { 482, 740, 205, 150 }));
    EXPECT_TRUE(has_text(page, "Floating lanterns with everyone. Let's come back again"));
    EXPECT_EQ(page.media_area, (PixelRect { 40, 176, 640, 360 }));
    EXPECT_TRUE(has_text(page, "4 / 4"));
    EXPECT_TRUE(find_button(page, "‹")->enabled);
    // c4 is the last of the four clips in the log, so there is no next one and the forward arrow
    // is off.
    EXPECT_FALSE(find_button(page, "›")->enabled);
    EXPECT_TRUE(has_text(page, "16:29")) << "a now slot starts at the group's now moment";
    EXPECT_TRUE(find_button(page, "‹ Back"));
}

TEST(PhonePage, OwnClipHasQuietCellsWithoutZones)
{
    PhoneFeed const feed = phone_sample_timeline(Lang::En);
    PhoneModel model = clip_model("c3");
    // A pressed state is set although the player's own clip cannot be reacted to. The press is
    // still drawn, but without a zone.
    model.pressed = PhoneAction::react(0);
    PhonePage const page = build_phone_page(model, feed, english);
    EXPECT_TRUE(has_text(page, "This is your clip"));
    for (std::uint8_t k = 0; k < 6; ++k)
        EXPECT_FALSE(zone_of(page, PhoneAction::react(k))) << int(k);
    std::size_t quiet = 0;
    std::size_t pressed = 0;
    for (auto const& item : page.items) {
        if (auto const* plate = std::get_if<PhonePlate>(&item.kind); plate && plate->rect.w == 205) {
            // The comparisons yield 0 or 1 and are added up. One of the six cells is pressed and
            // therefore not quiet, which leaves 5 and 1.
            quiet += plate->style == phone_style::quiet;
            pressed += plate->style == phone_style::pressed;
        }
    }
    EXPECT_EQ(quiet, 5U);
    EXPECT_EQ(pressed, 1U);

    // c2 belongs to another member, so the same kind of press keeps its zone here.
    PhoneModel pressed_model = clip_model("c2");
    pressed_model.pressed = PhoneAction::react(1);
    PhonePage const other = build_phone_page(pressed_model, feed, english);
    EXPECT_FALSE(has_text(other, "This is your clip"));
    EXPECT_TRUE(zone_of(other, PhoneAction::react(1)));
}

TEST(PhonePage, MissingClipAndUnsentClipOutsideTheLog)
{
    PhoneFeed const feed = phone_sample_timeline(Lang::En);
    // An id that is in no list must still leave the player a way out, so the Close button remains.
    PhonePage const missing = build_phone_page(clip_model("nope"), feed, english);
    EXPECT_TRUE(has_text(missing, "No clip"));
    EXPECT_EQ(zone_of(missing, PhoneAction::plain(Code::ClosePhone)), (PixelRect { 32, 1160, 656, 96 }));
    EXPECT_TRUE(missing.tiles.empty());

    // c9 stands in the unsent rows and not in the day log. It can be shown, but it has no
    // neighbours and no position, so both arrows are off and the counter is missing.
    PhonePage const unsent = build_phone_page(clip_model("c9"), feed, english);
    EXPECT_FALSE(find_button(unsent, "‹")->enabled);
    EXPECT_FALSE(find_button(unsent, "›")->enabled);
    EXPECT_FALSE(has_text(unsent, "1 / 4"));
    ASSERT_EQ(unsent.tiles.size(), 1U);
    EXPECT_EQ(unsent.tiles[0].media_path, "/media/c9/main");
}

TEST(PhonePage, TextsFollowTheLanguage)
{
    PhoneFeed const feed = phone_sample_timeline(Lang::Ja);
    // The language of the context selects the page's own words, while the names and captions come
    // from the feed. Both have to be built for the same language.
    PhoneContext const japanese { phone_sample_time_ms, 540, Lang::Ja };
    auto const states = phone_sample_states(Lang::Ja);
    PhonePage const send = build_phone_page(states.front().model, states.front().feed, japanese);
    EXPECT_TRUE(has_text(send, "ヴェルマ"));
    EXPECT_TRUE(has_text(send, "どこに送りますか？"));
    EXPECT_TRUE(find_button(send, "送る"));
    PhonePage const today = build_phone_page(phone_model_new(), feed, japanese);
    EXPECT_TRUE(find_button(today, "未送信 1 本"));
    EXPECT_TRUE(find_button(today, "閉じる"));
}

TEST(PhonePage, InlineWordsInEveryLanguage)
{
    struct Case {
        Lang lang;
        char const* product;
        char const* placeholder;
        char const* close;
    };
    // The product name has a Japanese form and is the same in the other three languages; the
    // remaining two words differ in each.
    for (auto const& c : { Case { Lang::Ja, "ヴェルマ", "動画", "閉じる" }, Case { Lang::En, "Velmarin", "Clip", "Close" },
             Case { Lang::Ko, "Velmarin", "클립", "닫기" }, Case { Lang::ZhHant, "Velmarin", "影片", "關閉" } }) {
        EXPECT_EQ(phone_text(PhoneText::ProductName, c.lang), c.product);
        EXPECT_EQ(phone_text(PhoneText::PosterPlaceholder, c.lang), c.placeholder);
        EXPECT_EQ(phone_text(PhoneText::Close, c.lang), c.close);
    }
    // The two arguments fill the text in the order given, first the position and then the total.
    EXPECT_EQ(phone_text(PhoneText::Position, Lang::Ko, "2", "5"), "2 / 5");
}
