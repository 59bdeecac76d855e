// SPDX-License-Identifier: MIT
#include "app/vr/spatial/spatial_pages.h"

#include "app/vr/spatial/spatial_samples.h"
#include "screen_probe.h"

#include <gtest/gtest.h>

#include <set>

namespace velmarin::vr {
namespace {

// Puts one page into the shared sample view and builds its screen, so tests differ in page,
// language and scroll alone. The page comes in by value: a test can pass its own struct, change a
// few fields and build again, and the move here never empties the caller's copy.
SpatialScreen screen_of(HomeScreen page, Lang lang = Lang::En, std::int32_t scroll = 0)
{
    SpatialView view = samples::base_view(lang);
    view.screen = std::move(page);
    view.content_scroll = scroll;
    return build_spatial_screen(view);
}

// Region 3 holds the page body and region 2 the title bar, so a change in region order breaks both
// helpers at once. They return references into the screen, and the probes return pointers into the
// same lists: the screen must outlive them, and a pointer found before `screen` is assigned again
// must not be read afterwards.
UiList const& content(SpatialScreen const& screen) { return screen.regions[3]; }
UiList const& header(SpatialScreen const& screen) { return screen.regions[2]; }

// A clip with a `sub` picture that the sample view can supply and no `main`, so a test that wants
// a picture layer has to set `main` itself.
HomeScreenClip clip_page(std::uint32_t position, std::uint32_t count)
{
    HomeScreenClip clip;
    clip.title = "Ben";
    clip.time = "21:30";
    clip.sub = "/media/sample1/sub";
    clip.position = position;
    clip.count = count;
    clip.hearts = 4;
    return clip;
}

TEST(SpatialClipPage, PositionLineAndSteps)
{
    struct Case {
        std::uint32_t position, count;
        // Matched as a whole, including the two spaces before the position, because the probe
        // compares complete strings.
        char const* line;
        bool prev, next;
    };
    // The ends of the range and its middle: a lone clip shows the time without "1 / 1" and can
    // step nowhere, 3 of 5 can step both ways, and 5 of 5 can only go back.
    Case const cases[] = {
        { 1, 1, "21:30", false, false },
        { 3, 5, "21:30  3 / 5", true, true },
        { 5, 5, "21:30  5 / 5", true, false },
    };
    for (auto const& c : cases) {
        SpatialScreen const screen = screen_of(clip_page(c.position, c.count));
        DrawText const* line = probe::text(header(screen), c.line);
        ASSERT_NE(line, nullptr) << c.line;
        EXPECT_EQ(line->rect, (PixelRect { 1128, 120, 296, 96 }));
        // A step that leads nowhere keeps its target and is merely disabled; `only_hit` would fail
        // if the target were missing.
        EXPECT_EQ(probe::only_hit(screen, PageAction::ClipPrev).enabled, c.prev) << c.line;
        EXPECT_EQ(probe::only_hit(screen, PageAction::ClipNext).enabled, c.next) << c.line;
    }
}

TEST(SpatialClipPage, HeartOwnAndPlaceholder)
{
    // Someone else's clip, already hearted, with both pictures: the filled heart, the highlighted
    // button and the report target all depend on these fields.
    HomeScreenClip clip = clip_page(1, 1);
    clip.hearted = true;
    clip.main = "/media/sample1/main";
    clip.caption = "Lake";
    SpatialScreen screen = screen_of(clip);
    EXPECT_NE(probe::text(content(screen), "♥"), nullptr);
    EXPECT_EQ(probe::rect(content(screen), { 1200, 240, 224, 136 })->colour, rgb(0x343D55));
    EXPECT_TRUE(probe::only_hit(screen, PageAction::Heart).enabled);
    EXPECT_EQ(probe::only_hit(screen, PageAction::Report).rect, (PixelRect { 1200, 392, 224, 96 }));
    // `main` becomes a layer in the same 800 by 450 place as the picture well, while `sub` is
    // still drawn in the content list, hence one layer here and one DrawPicture below.
    ASSERT_EQ(screen.layers.size(), 1U);
    EXPECT_EQ(screen.layers[0], (PictureLayerSpec { "/media/sample1/main", std::nullopt, false, { 376, 240, 800, 450 }, { 376, 240, 800, 450 }, 20, true }));
    DrawText const* caption = probe::text(content(screen), "Lake");
    EXPECT_TRUE(caption->wrap && caption->quiet);
    EXPECT_EQ(probe::all<DrawPicture>(content(screen)).size(), 1U);

    // The same clip turned into the player's own: the heart goes hollow and disabled, and the
    // report target disappears instead of being disabled.
    clip.own = true;
    clip.hearted = false;
    clip.main.reset();
    // This path is not among the sample pictures, so the page has a name for the picture but
    // nothing to draw. With `main` gone as well, neither a layer nor a DrawPicture may remain.
    clip.sub = "/media/not-decoded/sub";
    screen = screen_of(clip, Lang::Ko);
    EXPECT_NE(probe::text(content(screen), "♡"), nullptr);
    EXPECT_EQ(probe::rect(content(screen), { 1200, 240, 224, 136 })->colour, rgb(0x232733));
    EXPECT_FALSE(probe::only_hit(screen, PageAction::Heart).enabled);
    EXPECT_TRUE(probe::hits(screen, PageAction::Report).empty());
    EXPECT_NE(probe::text(content(screen), "내 클립이에요"), nullptr);
    EXPECT_TRUE(screen.layers.empty());
    EXPECT_TRUE(probe::all<DrawPicture>(content(screen)).empty());
    // The placeholder word fills the whole picture well. The longer own-clip note also contains
    // this word, but the probe wants an exact match and does not confuse them.
    EXPECT_EQ(probe::text(content(screen), "클립")->rect, (PixelRect { 376, 240, 800, 450 })) << "the placeholder";
}

TEST(SpatialPictureWell, MissingEmptyOrZeroSizePicturesLeaveThePlaceholder)
{
    struct Case {
        char const* what;
        std::shared_ptr<Picture const> picture;
        // Kept apart from `picture` because a missing key and a key with a null pointer are two
        // different states, and both have to be survived.
        bool in_map;
        bool drawn;
    };
    // Each zero-size entry has one good dimension, so a check of width alone or height alone would
    // let one of them through.
    Case const cases[] = {
        { "decoded", samples::poster(10), true, true },
        { "not in the map", nullptr, false, false },
        { "empty entry", nullptr, true, false },
        { "zero width", std::make_shared<Picture const>(Picture { .width = 0, .height = 180, .rgb = {} }), true, false },
        { "zero height", std::make_shared<Picture const>(Picture { .width = 320, .height = 0, .rgb = {} }), true, false },
    };
    for (auto const& c : cases) {
        SpatialView view = samples::base_view(Lang::En);
        view.screen = clip_page(1, 1);
        // The sample entry has to go first; otherwise the "not in the map" case would still find a
        // picture under this path.
        view.picture_ids.erase("/media/sample1/sub");
        if (c.in_map) {
            view.picture_ids["/media/sample1/sub"] = c.picture;
        }
        SpatialScreen const screen = build_spatial_screen(view);
        EXPECT_EQ(probe::all<DrawPicture>(content(screen)).size(), c.drawn ? 1U : 0U) << c.what;
        // Picture and placeholder exclude each other: the word must be there exactly when nothing
        // was drawn.
        EXPECT_EQ(probe::text(content(screen), "Clip") != nullptr, !c.drawn) << c.what;
        // The dark backing is expected in all five cases, so the well keeps its place whether or
        // not a picture arrives.
        EXPECT_EQ(probe::rect(content(screen), { 376, 240, 800, 450 })->colour, rgb(0x0B0E14)) << c.what;
    }
}

TEST(SpatialReviewPage, ButtonsDeadlineAndPosting)
{
    // Starts with no deadline and not posting, which gives the layout without the extra line and
    // with all three buttons enabled.
    HomeScreenReview review;
    SpatialScreen screen = screen_of(review);
    struct Button {
        PanelActionCode action;
        // The buttons are 112 high with a gap of 24, so the tops step by 136: 240, 376, 512.
        std::int32_t y;
        char const* label;
    };
    Button const buttons[] = {
        { PanelActionCode::PostStaged, 240, "Post" },
        { PanelActionCode::Retake, 376, "Retake" },
        { PanelActionCode::DiscardStaged, 512, "Cancel" },
    };
    for (auto const& b : buttons) {
        HitItem const hit = probe::only_hit(screen, b.action);
        EXPECT_EQ(hit.rect, (PixelRect { 1120, b.y, 304, 112 })) << b.label;
        EXPECT_TRUE(hit.enabled) << b.label;
        EXPECT_NE(probe::text(content(screen), b.label), nullptr);
    }
    EXPECT_EQ(probe::text(content(screen), "No one can see it until you post")->rect, (PixelRect { 376, 661, 720, 227 }));
    // The picture is 720 wide and 405 high, a 16:9 shape, and ends at 240 + 405 = 645. The hint
    // starts 16 below that, at 661.
    EXPECT_EQ(probe::text(content(screen), "Clip")->rect, (PixelRect { 376, 240, 720, 405 }));

    review.deadline = "Post by 22:00";
    review.posting = true;
    screen = screen_of(review);
    EXPECT_EQ(probe::text(content(screen), "Post by 22:00")->colour, rgb(0xFBBF24));
    // The deadline line pushes the hint down by 64, from 661 to 725, and takes the same 64 off its
    // height. The bottom edge stays put: 661 + 227 = 725 + 163 = 888.
    EXPECT_EQ(probe::text(content(screen), "No one can see it until you post")->rect, (PixelRect { 376, 725, 720, 163 }));
    // While posting, the three targets stay in place but are disabled, so a second press cannot
    // post, retake or discard.
    for (auto const& b : buttons) {
        EXPECT_FALSE(probe::only_hit(screen, b.action).enabled) << b.label;
    }
    // Continues the button column: 512 + 112 + 24 = 648.
    EXPECT_EQ(probe::text(content(screen), "Sending…")->rect, (PixelRect { 1120, 648, 304, 104 }));
}

TEST(SpatialRecapPage, LastClipAndEmptyMonth)
{
    HomeScreenRecap recap;
    recap.title = "October";
    recap.user_name = "Aki";
    recap.day_label = "10/21";
    recap.sub = "/media/sample0/sub";
    recap.main = "/media/sample0/main";
    // Position counts from 1, so 4 of 4 is the last clip: there is no next one, and replay takes
    // the primary colour.
    recap.position = 4;
    recap.count = 4;
    recap.load = LoadState::Loaded;
    SpatialScreen screen = screen_of(recap);
    EXPECT_EQ(probe::button_at(content(screen), { 1200, 240, 224, 128 }), rgb(0xF59E0B)) << "Watch again turns primary";
    EXPECT_FALSE(probe::only_hit(screen, PageAction::RecapNext).enabled);
    EXPECT_TRUE(probe::only_hit(screen, PageAction::RecapPrev).enabled);
    EXPECT_NE(probe::text(header(screen), "4 / 4"), nullptr);
    EXPECT_EQ(screen.layers.size(), 1U);

    // The picture paths and the loaded state stay as they were, so the checks below show that a
    // count of 0 by itself empties the page, whatever paths are still set.
    recap.position = 0;
    recap.count = 0;
    screen = screen_of(recap);
    // The message sits in the 800-wide picture place with 32 taken off each side: 376 + 32 = 408
    // and 800 - 64 = 736.
    EXPECT_EQ(probe::text(content(screen), "No clips from this month yet")->rect, (PixelRect { 408, 240, 736, 450 }));
    EXPECT_TRUE(probe::hits(screen, PageAction::RecapReplay).empty());
    EXPECT_TRUE(probe::all<DrawPicture>(content(screen)).empty());
    EXPECT_TRUE(screen.layers.empty());
    EXPECT_EQ(probe::texts(header(screen)).size(), 2U) << "back label and title, no position";
}

// Two unchosen groups with 1 and 5 members, so both the singular and the plural member label
// appear. Nothing is chosen, so a test starts from the state in which sending is not yet allowed.
HomeScreenSheet two_groups()
{
    HomeScreenSheet sheet;
    sheet.groups = { SheetRow { .name = "Owls", .members = 1, .chosen = false }, SheetRow { .name = "Camp", .members = 5, .chosen = false } };
    return sheet;
}

TEST(SpatialSheetPage, RowsAndTheirScroll)
{
    SpatialScreen screen = screen_of(two_groups());
    auto const groups = probe::hits(screen, PageAction::SheetGroup);
    ASSERT_EQ(groups.size(), 2U);
    // Rows are 104 high with a gap of 12, a step of 116. The groups start at 232 and 348, and the
    // player's own row follows the last group at 232 + 2 * 116 = 464.
    EXPECT_EQ(groups[0].rect.y, 232);
    EXPECT_EQ(groups[1].rect.y, 348);
    // The payload is the group's index in `groups`, which is how a press finds its row again.
    EXPECT_EQ(groups[1].action.payload(), 1);
    EXPECT_EQ(probe::only_hit(screen, PageAction::SheetSelf).rect, (PixelRect { 888, 464, 536, 104 }));
    EXPECT_NE(probe::text(content(screen), "1 member"), nullptr);
    EXPECT_NE(probe::text(content(screen), "5 members"), nullptr);
    EXPECT_EQ(probe::text(content(screen), "Just me")->rect.w, 416) << "no sub text on the player's own row";
    // The sheet gives no Back target; the way out without sending is the Later button.
    EXPECT_TRUE(probe::hits(screen, PageAction::Back).empty());

    // Scrolled by one row the first row sits at 116, above the list's clip.
    HomeScreenSheet longer = two_groups();
    // Two more groups are needed to make a scroll of 116 possible. With four groups the own row
    // ends at 232 + 4 * 116 + 104 = 800, which is 116 past 684, the bottom of that row at full
    // scroll.
    longer.groups.push_back(SheetRow { .name = "Third", .members = 2, .chosen = false });
    longer.groups.push_back(SheetRow { .name = "Fourth", .members = 2, .chosen = false });
    screen = screen_of(longer, Lang::En, 116);
    auto const scrolled = probe::hits(screen, PageAction::SheetGroup);
    ASSERT_FALSE(scrolled.empty());
    // A row outside the clip gives no target at all, so the first target left belongs to index 1,
    // now at the top of the list.
    EXPECT_EQ(scrolled.front().action.payload(), 1) << "the first row is clipped away";
    EXPECT_EQ(scrolled.front().rect.y, 232);
}

TEST(SpatialSheetPage, StagesEnableAndWord)
{
    struct Case {
        char const* what;
        // A lambda without captures converts to this plain function pointer. It changes a fresh
        // sheet for each case, so no state leaks from one case to the next.
        void (*set)(HomeScreenSheet&);
        bool rows_enabled;
        bool later_enabled;
        bool send_enabled;
        char const* status; // none: no status text
        Colour colour;
    };
    // Sending needs a choice, a clip, and no send running or finished; after a failure it is
    // allowed again. Later is blocked only while sending. The last case also has nothing chosen,
    // yet says "No clip", so a missing clip wins over the prompt to choose.
    Case const cases[] = {
        { "nothing chosen", [](HomeScreenSheet&) {}, true, true, false, "Choose where to send", rgb(0xAAB1C0) },
        { "just me", [](HomeScreenSheet& s) { s.self_chosen = true; }, true, true, true, nullptr, 0 },
        { "a group", [](HomeScreenSheet& s) { s.groups[1].chosen = true; }, true, true, true, nullptr, 0 },
        { "sending", [](HomeScreenSheet& s) { s.self_chosen = true, s.stage = 1; }, false, false, false, "Sending…", rgb(0xF3F4F6) },
        { "sent", [](HomeScreenSheet& s) { s.self_chosen = true, s.stage = 2; }, false, true, false, "Sent", rgb(0xF59E0B) },
        { "failed", [](HomeScreenSheet& s) { s.self_chosen = true, s.stage = 3; }, true, true, true, "Couldn't send. Please try again",
            rgb(0xF87171) },
        { "waiting", [](HomeScreenSheet& s) { s.self_chosen = true, s.waiting = true; }, false, true, false, "Loading…", rgb(0xAAB1C0) },
        { "no clip", [](HomeScreenSheet& s) { s.clip_missing = true; }, false, true, false, "No clip", rgb(0xAAB1C0) },
    };
    for (auto const& c : cases) {
        HomeScreenSheet sheet = two_groups();
        c.set(sheet);
        SpatialScreen const screen = screen_of(sheet);
        for (auto const& row : probe::hits(screen, PageAction::SheetGroup)) {
            EXPECT_EQ(row.enabled, c.rows_enabled) << c.what;
        }
        EXPECT_EQ(probe::only_hit(screen, PageAction::SheetSelf).enabled, c.rows_enabled) << c.what;
        EXPECT_EQ(probe::only_hit(screen, PageAction::Later).enabled, c.later_enabled) << c.what;
        EXPECT_EQ(probe::only_hit(screen, PageAction::Send).enabled, c.send_enabled) << c.what;
        std::size_t statuses = 0;
        for (auto const* text : probe::texts(content(screen))) {
            // The status is found by its place, not its words, so a wrong text in that spot is
            // reported instead of being overlooked.
            if (text->rect == PixelRect { 376, 534, 480, 200 }) {
                ++statuses;
                // Stops before the comparisons below, which would otherwise read a null status as
                // a string.
                ASSERT_NE(c.status, nullptr) << c.what << ": " << text->text;
                EXPECT_EQ(text->text, c.status) << c.what;
                EXPECT_EQ(text->colour, c.colour) << c.what;
                // The string_view makes this compare characters; two plain pointers would compare
                // addresses.
                EXPECT_EQ(text->bold, c.status == std::string_view("Sent")) << c.what;
            }
        }
        // Catches a status that was never drawn, which the loop cannot notice, and also one drawn
        // twice.
        EXPECT_EQ(statuses, c.status != nullptr ? 1U : 0U) << c.what;
    }
}

TEST(SpatialSheetPage, ChosenRowsShowTheirCheck)
{
    HomeScreenSheet sheet = two_groups();
    sheet.groups[0].chosen = true;
    SpatialScreen const screen = screen_of(sheet);
    EXPECT_EQ(probe::rect(content(screen), { 888, 232, 536, 104 })->colour, rgb(0x343D55));
    // The 64-wide check box sits 20 inside its row: 888 + 20 = 908 and 232 + 20 = 252.
    EXPECT_EQ(probe::rect(content(screen), { 908, 252, 64, 64 })->colour, rgb(0xF59E0B));
    EXPECT_TRUE(probe::text(content(screen), "✓")->symbol);
    EXPECT_EQ(probe::rect(content(screen), { 908, 368, 64, 64 })->colour, rgb(0xAAB1C0)) << "an empty box with a light rim";
    // The empty box is two rects: the row's fill lies 4 inside the light one on every side, 64 - 2
    // * 4 = 56, which leaves a rim 4 wide.
    EXPECT_EQ(probe::rect(content(screen), { 912, 372, 56, 56 })->colour, rgb(0x2F374A));
}

TEST(SpatialSheetPage, LongListsGiveNoTargetPast254)
{
    HomeScreenSheet sheet;
    for (int i = 0; i < 10'000; ++i) {
        sheet.groups.push_back(SheetRow { .name = "G" + std::to_string(i), .members = 2, .chosen = false });
    }
    // Rows 253 … 256 in view.
    SpatialScreen screen = screen_of(sheet, Lang::En, 253 * 116);
    // Just the payloads matter here: the indices that can still be pressed at this scroll.
    std::set<int> payloads;
    for (auto const& hit : probe::hits(screen, PageAction::SheetGroup)) {
        payloads.insert(hit.action.payload());
    }
    // Index 254 is the last one that gets a target; the rows after it are drawn but cannot be
    // pressed.
    EXPECT_EQ(payloads, (std::set<int> { 253, 254 }));
    EXPECT_NE(probe::text(content(screen), "G255"), nullptr) << "drawn, but without a target";
    // The item count stays small with 10,000 groups, so the page builds the rows near the view and
    // not the whole list.
    EXPECT_LT(content(screen).items.size(), 80U);

    // Far beyond the real length of about 10,000 * 116 = 1,160,000, so the page has to limit the
    // scroll itself. The groups in view then have indices near 9,999, well past the last that gets
    // a target, while the own row keeps its target because it carries no group index.
    screen = screen_of(sheet, Lang::En, 1'000'000'000);
    EXPECT_TRUE(probe::hits(screen, PageAction::SheetGroup).empty());
    EXPECT_EQ(probe::only_hit(screen, PageAction::SheetSelf).rect.y + 104, 684) << "scrolled to the end: the own row is last";
}

// Members who are neither the player nor blocked, so each row offers Block until a test changes
// it. The names M0, M1 and so on follow the index.
HomeScreenGroup group_page(std::size_t members)
{
    HomeScreenGroup group;
    group.title = "Owls";
    for (std::size_t i = 0; i < members; ++i) {
        group.members.push_back(MemberRow { .name = "M" + std::to_string(i), .is_me = false, .blocked = false });
    }
    return group;
}

TEST(SpatialGroupPage, InviteCodeOrPcHint)
{
    // No invite link is set yet, so the square shows the hint about the PC in place of a code.
    HomeScreenGroup group = group_page(1);
    SpatialScreen screen = screen_of(group);
    EXPECT_TRUE(probe::all<DrawQr>(content(screen)).empty());
    EXPECT_EQ(probe::rect(content(screen), { 376, 240, 384, 384 })->colour, rgb(0x2F374A));
    EXPECT_NE(probe::text(content(screen), "Get the invite link on your PC screen"), nullptr);
    EXPECT_NE(probe::text(content(screen), "Members (1)"), nullptr);

    group.invite_link = "https://velmarin.example/i/Ab12";
    screen = screen_of(group);
    auto const codes = probe::all<DrawQr>(content(screen));
    ASSERT_EQ(codes.size(), 1U);
    // The code holds the full link with its scheme, while the text beside it leaves the scheme
    // out. It lies 8 inside the white square: 376 + 8 = 384 and 384 - 2 * 8 = 368.
    EXPECT_EQ(*codes[0], (DrawQr { "https://velmarin.example/i/Ab12", { 384, 248, 368, 368 } }));
    EXPECT_EQ(probe::rect(content(screen), { 376, 240, 384, 384 })->colour, rgb(0xFFFFFF));
    EXPECT_NE(probe::text(content(screen), "velmarin.example/i/Ab12"), nullptr);
}

TEST(SpatialGroupPage, LinkWithoutScheme)
{
    EXPECT_EQ(link_without_scheme("https://a.example/x"), "a.example/x");
    EXPECT_EQ(link_without_scheme("a.example/x"), "a.example/x");
    // A second "://" ends the part that is kept, so the text stops at "ftp".
    EXPECT_EQ(link_without_scheme("https://a.example/x?u=ftp://b"), "a.example/x?u=ftp");
    EXPECT_EQ(link_without_scheme("://"), "");
}

TEST(SpatialGroupPage, MembersMeBlockedAndLeave)
{
    HomeScreenGroup group = group_page(3);
    group.members[0].is_me = true;
    group.members[2].blocked = true;
    SpatialScreen const screen = screen_of(group);
    auto const blocks = probe::hits(screen, PageAction::Block);
    ASSERT_EQ(blocks.size(), 1U) << "neither the player nor a blocked member can be blocked";
    // The payload is the index in the full member list, not a count of the buttons shown: the
    // player at index 0 has no button, yet the next member still gets 1.
    EXPECT_EQ(blocks[0].action.payload(), 1);
    // Member rows step by 116 and the button of row 0 would start at 312, so row 1 has it at 428.
    EXPECT_EQ(blocks[0].rect, (PixelRect { 1212, 116 + 312, 200, 88 }));
    EXPECT_NE(probe::text(content(screen), "Me"), nullptr);
    EXPECT_NE(probe::text(content(screen), "Blocked"), nullptr);
    HitItem const leave = probe::only_hit(screen, PageAction::Leave);
    EXPECT_EQ(leave.rect, (PixelRect { 800, 788, 624, 96 }));
    EXPECT_EQ(probe::button_at(content(screen), leave.rect), rgb(0xF87171));
}

TEST(SpatialGroupPage, LongMemberListGivesNoTargetPast254)
{
    SpatialScreen const screen = screen_of(group_page(10'000), Lang::En, 253 * 116);
    std::set<int> payloads;
    for (auto const& hit : probe::hits(screen, PageAction::Block)) {
        payloads.insert(hit.action.payload());
    }
    EXPECT_EQ(payloads, (std::set<int> { 253, 254 }));
    std::size_t faces = 0;
    // Counts the drawn labels rather than the targets, since past index 254 the two are meant to
    // differ.
    for (auto const* text : probe::texts(content(screen))) {
        faces += text->text == "Block" ? 1 : 0;
    }
    EXPECT_GT(faces, payloads.size()) << "members past 254 still show the button";
    // The scroll range is the height of all rows at 116 each, less the 480 of them that fit in
    // view.
    EXPECT_EQ(screen.content_range, 10'000 * 116 - 480);
}

TEST(SpatialReportPage, SixReasons)
{
    SpatialScreen const screen = screen_of(HomeScreenReport {}, Lang::Ja);
    auto const reasons = probe::hits(screen, PageAction::ReportReason);
    ASSERT_EQ(reasons.size(), 6U);
    for (std::uint8_t i = 0; i < 6; ++i) {
        EXPECT_EQ(reasons[i].action.payload(), i);
        // Two columns, filled row by row. Buttons of 512 by 112 with gaps of 24 give steps of 536
        // across and 136 down.
        EXPECT_EQ(reasons[i].rect, (PixelRect { 376 + 536 * (i % 2), 248 + 136 * (i / 2), 512, 112 }));
    }
    // Plain numbers for the last button, so a slip in the formula above would show: index 5 is
    // column 1, row 2, giving 376 + 536 = 912 and 248 + 272 = 520.
    EXPECT_EQ(reasons[5].rect.x, 912);
    EXPECT_EQ(reasons[5].rect.y, 520);
    EXPECT_NE(probe::text(content(screen), "その他"), nullptr);
    EXPECT_NE(probe::text(header(screen), "通報する理由"), nullptr);
}

TEST(SpatialAskPage, Stages)
{
    struct Case {
        std::uint8_t stage;
        bool buttons_enabled;
        char const* note;
        // True for the two finished stages, where the question is settled and one way back is all
        // that remains.
        bool back_only;
    };
    // Stage 1 is the only one that disables the buttons. Stage 2 shows the page's own `done_text`,
    // stage 3 a fixed text, and stage 4 leaves both buttons usable for another try.
    Case const cases[] = {
        { 0, true, nullptr, false },
        { 1, false, "One moment…", false },
        { 2, true, "Blocked them", true },
        { 3, true, "Already reported", true },
        { 4, true, "Couldn't do that. Please try again", false },
    };
    for (auto const& c : cases) {
        HomeScreenAsk ask;
        ask.question = "Block?";
        ask.body = "Really?";
        ask.yes_label = "Block";
        ask.done_text = "Blocked them";
        ask.ask_stage = c.stage;
        SpatialScreen const screen = screen_of(ask);
        EXPECT_TRUE(probe::hits(screen, PageAction::Back).empty());
        if (c.back_only) {
            EXPECT_TRUE(probe::hits(screen, PageAction::AskYes).empty()) << int(c.stage);
            // The single Back button reuses the AskNo action, which is why no PageAction::Back
            // target exists at any stage. It is centred on the page: 700 + 200 = 900, the middle
            // of 376 to 1424.
            HitItem const back = probe::only_hit(screen, PageAction::AskNo);
            EXPECT_EQ(back.rect, (PixelRect { 700, 640, 400, 112 }));
            EXPECT_NE(probe::text(content(screen), "Back"), nullptr);
            EXPECT_EQ(probe::text(content(screen), c.note)->colour, rgb(0xF59E0B));
            // The checks below expect an AskYes target, which the finished stages do not have.
            continue;
        }
        EXPECT_EQ(probe::only_hit(screen, PageAction::AskNo).enabled, c.buttons_enabled) << int(c.stage);
        EXPECT_EQ(probe::only_hit(screen, PageAction::AskYes).enabled, c.buttons_enabled) << int(c.stage);
        if (c.note != nullptr) {
            EXPECT_EQ(probe::text(content(screen), c.note)->rect, (PixelRect { 376, 648, 1048, 120 })) << int(c.stage);
        } else {
            // Stage 0 has no note to look up, so the number of texts shows that none was added.
            EXPECT_EQ(probe::texts(content(screen)).size(), 3U) << "body and the two labels";
        }
    }
}

TEST(SpatialMenuPage, IntervalAndToggles)
{
    struct Case {
        std::optional<std::uint32_t> interval;
        std::optional<std::uint8_t> primary; // index of the primary interval button
    };
    // 30 minutes is button 1, and 0 is the last button, Off. An unset interval is not the same as
    // 0 and highlights nothing, and neither does 45, which has no button.
    Case const cases[] = { { 30, 1 }, { std::nullopt, std::nullopt }, { 0, 3 }, { 45, std::nullopt } };
    for (auto const& c : cases) {
        HomeScreenMenu menu;
        menu.interval_min = c.interval;
        SpatialScreen const screen = screen_of(menu);
        auto const buttons = probe::hits(screen, PageAction::Interval);
        ASSERT_EQ(buttons.size(), 4U);
        for (std::uint8_t i = 0; i < 4; ++i) {
            EXPECT_EQ(buttons[i].action.payload(), i);
            // An empty `primary` never equals an index, so in those cases all four buttons must
            // have the plain colour.
            Colour const wanted = c.primary == i ? rgb(0xF59E0B) : rgb(0x2F374A);
            // The button face is looked up by exact place, and `full_rect` is the place where it
            // is drawn.
            EXPECT_EQ(probe::button_at(content(screen), buttons[i].full_rect), wanted) << int(i);
        }
    }
    HomeScreenMenu menu;
    menu.sound = true;
    SpatialScreen screen = screen_of(menu);
    EXPECT_NE(probe::text(content(screen), "15 min"), nullptr);
    EXPECT_NE(probe::text(content(screen), "Off"), nullptr);
    HitItem const sound = probe::only_hit(screen, PanelActionCode::ToggleSound);
    EXPECT_EQ(sound.full_rect, (PixelRect { 692, 496, 360, 112 }));
    EXPECT_EQ(probe::button_at(content(screen), sound.full_rect), rgb(0xF59E0B));
    EXPECT_TRUE(probe::text(content(screen), "Sound: On")->wrap);
    EXPECT_NE(probe::text(content(screen), "Auto-send: Off"), nullptr);
    EXPECT_TRUE(probe::hits(screen, PanelActionCode::ToggleHandNotify).empty()) << "no palm menu offered";
    // The toggle exists only once the palm menu is offered; its label then starts at off, because
    // the setting itself was not touched.
    menu.palm_menu_offered = true;
    screen = screen_of(menu, Lang::Ja);
    EXPECT_NE(probe::text(content(screen), "手のひらメニュー: オフ"), nullptr);
}

TEST(SpatialMenuPage, FollowPlacementAndScroll)
{
    // Built by hand because `screen_of` has no way to set the follow mode or the panel width.
    SpatialView view = samples::base_view(Lang::En);
    view.screen = HomeScreenMenu {};
    view.follow = PanelFollow::Right;
    view.panel_width_cm = 120;
    // Equal to the content range checked below, so the page is scrolled to its very end and y
    // values here are page positions less 676.
    view.content_scroll = 676;
    SpatialScreen const screen = build_spatial_screen(view);
    EXPECT_EQ(probe::text(content(screen), "Follow: Right hand · width 120 cm")->rect, (PixelRect { 376, 1264 - 676, 1048, 56 }));
    EXPECT_EQ(probe::text(content(screen), "Create or rename groups and chat on your PC screen")->rect.y, 780);
    auto const follows = probe::hits(screen, PanelActionCode::SetFollow);
    std::set<int> chosen;
    for (auto const& hit : follows) {
        if (probe::button_at(content(screen), hit.full_rect) == rgb(0xF59E0B)) {
            chosen.insert(hit.action.payload());
        }
    }
    // Exactly one follow button may be highlighted, and payload 2 stands for the right hand.
    EXPECT_EQ(chosen, (std::set<int> { 2 }));
    EXPECT_FALSE(probe::only_hit(screen, PanelActionCode::RecenterPanel).enabled);
    // The language buttons scrolled out above the window are gone; the resize ones remain.
    EXPECT_TRUE(probe::hits(screen, PageAction::Interval).empty());
    EXPECT_EQ(probe::hits(screen, PanelActionCode::ResizePanel).size(), 2U);
    EXPECT_EQ(screen.content_range, 676);

    view.follow = PanelFollow::Head;
    // Recentring is disabled while the panel follows the right hand and enabled when it follows
    // the head. The temporary screen is fine here because `only_hit` returns a copy of the target.
    EXPECT_TRUE(probe::only_hit(build_spatial_screen(view), PanelActionCode::RecenterPanel).enabled);
}

// A loaded month in which all days can be picked and none has clips. Cells are indexed from 0, so
// day d is `cells[d - 1]`; `first_weekday` counts from Sunday as 0.
HomeScreenCalendar month(std::uint32_t days, std::uint32_t first_weekday)
{
    HomeScreenCalendar calendar;
    calendar.title = "2026/10";
    calendar.log_title = "Owls";
    calendar.first_weekday = first_weekday;
    calendar.load = LoadState::Loaded;
    calendar.cells.resize(days, CalendarCell { .count = 0, .mine = 0, .selectable = 1, .today = 0, .chosen = 0 });
    return calendar;
}

TEST(SpatialCalendarPage, CellPlaces)
{
    struct Case {
        std::uint32_t days, first;
        std::uint8_t day;
        std::int32_t x, y;
    };
    // With p = first + day - 1, a cell is at x = 380 + 100 * (p % 7) and y = 288 + 96 * (p / 7).
    // Day 5 of a month starting on 3 has p = 7 and wraps to the second row. Day 31 of a month
    // starting on 6 has p = 36: column 1 of the sixth row, at 480, 768.
    Case const cases[] = {
        { 30, 3, 1, 680, 288 },
        { 30, 3, 5, 380, 384 },
        { 31, 6, 31, 380 + 100 * 1, 768 },
        { 31, 6, 30, 380, 768 },
    };
    for (auto const& c : cases) {
        SpatialScreen const screen = screen_of(month(c.days, c.first));
        auto const days = probe::hits(screen, PageAction::CalDay);
        // Has to stop the test on a mismatch, since the next line indexes by day.
        ASSERT_EQ(days.size(), c.days);
        HitItem const hit = days[c.day - 1];
        // Unlike the row lists, the payload is the day number itself and starts at 1.
        EXPECT_EQ(hit.action.payload(), c.day);
        EXPECT_EQ(hit.rect, (PixelRect { c.x, c.y, 92, 88 })) << int(c.day);
    }
}

TEST(SpatialCalendarPage, TodayDotsAndSelectable)
{
    HomeScreenCalendar calendar = month(31, 0);
    // Day 21 is today and has a clip by the player; day 20 has clips by others alone and is the
    // chosen day; day 26 cannot be picked. Together they cover both dot colours and the three
    // special cell looks.
    calendar.cells[20] = CalendarCell { .count = 2, .mine = 1, .selectable = 1, .today = 1, .chosen = 0 };
    calendar.cells[19] = CalendarCell { .count = 5, .mine = 0, .selectable = 1, .today = 0, .chosen = 1 };
    calendar.cells[25] = CalendarCell { .count = 0, .mine = 0, .selectable = 0, .today = 0, .chosen = 0 };
    SpatialScreen const screen = screen_of(calendar);
    UiList const& list = content(screen);
    // Day 21 at p = 20: (980, 480); day 20 at (880, 480); day 26 at (780, 576).
    EXPECT_EQ(probe::rect(list, { 980, 480 + 82, 92, 6 })->colour, rgb(0xF59E0B)) << "today's bar";
    DrawText const* today = probe::text(list, "21");
    EXPECT_EQ(today->colour, rgb(0xF59E0B));
    EXPECT_TRUE(today->bold);
    EXPECT_EQ(probe::rect(list, { 980 + 37, 480 + 58, 18, 18 })->colour, rgb(0xF59E0B)) << "the player's own dot";
    EXPECT_EQ(probe::rect(list, { 880 + 37, 480 + 58, 18, 18 })->colour, rgb(0xAAB1C0)) << "others' dot";
    EXPECT_EQ(probe::rect(list, { 880, 480, 92, 88 })->colour, rgb(0x343D55)) << "the chosen day";
    EXPECT_FALSE(probe::text(list, "20")->bold);
    EXPECT_EQ(probe::text(list, "26")->colour, rgb(0x7B8394));
    // A day that cannot be picked keeps a disabled target, so index 25 still means day 26.
    EXPECT_FALSE(probe::hits(screen, PageAction::CalDay)[25].enabled);
    EXPECT_EQ(probe::rect(list, { 780, 576, 92, 88 })->colour, rgb(0x12151D));
    DrawText const* sunday = probe::text(list, "Su");
    EXPECT_EQ(sunday->colour, rgb(0xF87171));
    // A weekday heading takes the full column step of 100 and starts 4 before the 92-wide cells,
    // 976 against 980, which centres it over them.
    EXPECT_EQ(probe::text(list, "Sa")->rect, (PixelRect { 976, 236, 100, 48 }));
}

TEST(SpatialCalendarPage, RecapButtonAndLoading)
{
    HomeScreenCalendar calendar = month(30, 2);
    calendar.title = "September";
    // Without posted days there is nothing to recap, so the button is shown but disabled.
    calendar.has_days = false;
    SpatialScreen screen = screen_of(calendar);
    EXPECT_FALSE(probe::only_hit(screen, PageAction::OpenRecap).enabled);
    EXPECT_NE(probe::text(content(screen), "September on Velmarin"), nullptr);
    calendar.is_this_month = true;
    calendar.has_days = true;
    calendar.posted_days = 4;
    screen = screen_of(calendar, Lang::Ja);
    EXPECT_TRUE(probe::only_hit(screen, PageAction::OpenRecap).enabled);
    // For the current month the heading uses fixed words instead of the title, which is still
    // "September" here.
    EXPECT_NE(probe::text(content(screen), "今月のヴェルマ"), nullptr);
    EXPECT_NE(probe::text(content(screen), "撮った日: 4 日"), nullptr);
    EXPECT_NE(probe::text(content(screen), "日"), nullptr);

    // The cells from the loaded month are still in the struct, so the page must go by the load
    // state and not by whether cells exist.
    calendar.load = LoadState::Failed;
    screen = screen_of(calendar, Lang::ZhHant);
    EXPECT_TRUE(probe::hits(screen, PageAction::CalDay).empty());
    // The message takes the whole area of the day grid: seven columns of 100 by six rows of 96, or
    // 700 by 576.
    EXPECT_EQ(probe::text(content(screen), "無法載入")->rect, (PixelRect { 376, 284, 700, 576 }));
}

}
}
