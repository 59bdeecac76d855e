// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/popup.h"

#include "support/media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <tuple>

namespace velmarin::vr::popup_tests {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

using Rgb = std::array<int, 3>;

// Pixels lie row after row, four bytes each, and only the first three are compared. In a picture
// 1024 wide, (40, 108) starts at byte (108 * 1024 + 40) * 4 = 442528. There is no bounds check,
// and a negative coordinate would wrap to a huge index, so callers must stay inside the picture.
Rgb rgb_at(PanelPicture const& picture, std::int32_t x, std::int32_t y)
{
    auto const* p = &picture.image.pixels[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
    return { p[0], p[1], p[2] };
}

// The tests compare these colours exactly, so they have to be sampled where nothing is blended:
// away from lettering, rounded corners and scaled poster pixels.
constexpr Rgb background { 0x16, 0x1A, 0x24 };
constexpr Rgb plate { 0x0B, 0x0E, 0x14 };
constexpr Rgb idle_button { 0x2F, 0x37, 0x4A };

// Every button gets the same label, so the tests tell buttons apart by zone and action code.
PanelButton button(PanelActionCode code, std::uint8_t row = 0, bool enabled = true)
{
    return { "OK", PanelAction::of(code), enabled, false, row };
}

// Uses EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and so do not
// compile in a function that returns one. A failed drawing is recorded and the caller goes on with
// an empty picture. The pressed action is always none here.
PanelPicture draw(PopupCard const& card, bool tall, PanelAction hovered = PanelAction::none())
{
    auto picture = draw_popup(card, Lang::En, tall, hovered, PanelAction::none());
    EXPECT_TRUE(picture.has_value());
    return picture ? std::move(*picture) : PanelPicture {};
}

using Zone = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

// Keeps only the geometry, in the picture's own order, so a comparison with an expected list also
// checks that zones follow the order of the buttons.
std::vector<Zone> zones_of(PanelPicture const& picture)
{
    std::vector<Zone> zones;
    for (HitZone const& zone : picture.zones) {
        zones.emplace_back(zone.x, zone.y, zone.w, zone.h);
    }
    return zones;
}

TEST(DrawPopup, ButtonRowsAndTheirZones)
{
    TempDir dir;
    fs::path const poster = dir / "poster.jpg";
    write_text(poster, testing::test_jpeg(320, 180));
    struct Case {
        bool tall;
        bool with_poster;
        std::vector<std::uint8_t> rows;
        std::vector<Zone> zones;
        char const* why;
    };
    // Buttons span x 40 to 984, which is 944 pixels, with gaps of 24. Three in a row get (944 - 2
    // * 24) / 3 = 298 each, starting at 40, 362 and 684; two get 460, starting at 40 and 524.
    // Beside the tall card's poster plate, 290 wide, a row starts at 40 + 290 + 24 = 354 and keeps
    // 630. Rows 3 and 4 of the tall card share one place, as do rows 1 and 2 beside a poster.
    Case const cases[] = {
        { false, false, { 0, 0, 0 }, { { 40, 360, 298, 112 }, { 362, 360, 298, 112 }, { 684, 360, 298, 112 } },
            "three buttons share row 0" },
        { false, false, { 0 }, { { 40, 360, 944, 112 } }, "one button fills the row" },
        { false, false, { 2 }, { { 40, 496, 944, 112 } }, "only row 2, in its own place" },
        { true, true, { 0, 0, 1, 2 }, { { 40, 218, 460, 120 }, { 524, 218, 460, 120 }, { 354, 366, 630, 130 }, { 354, 366, 630, 130 } },
            "with a poster every later row sits right of the plate" },
        { true, false, { 1, 2, 3, 4 }, { { 40, 366, 944, 92 }, { 40, 476, 944, 92 }, { 40, 586, 944, 72 }, { 40, 586, 944, 72 } },
            "without a poster the tall rows stack" },
        { true, false, { 2 }, { { 40, 476, 944, 92 } }, "a lone row 2 of the tall card" },
        { false, false, {}, {}, "no buttons, no zones" },
    };
    for (Case const& c : cases) {
        PopupCard card;
        card.title = "Title";
        if (c.with_poster) {
            card.poster = poster;
        }
        // The code is the same for every button because this test looks only at places; the row
        // number alone decides the vertical position.
        for (std::uint8_t row : c.rows) {
            card.buttons.push_back(button(PanelActionCode::CaptureNow, row));
        }
        PanelPicture const picture = draw(card, c.tall);
        EXPECT_EQ(picture.width, 1024U) << c.why;
        EXPECT_EQ(picture.height, c.tall ? 740U : 560U) << c.why;
        EXPECT_EQ(picture.image.pixels.size(), std::size_t { picture.width } * picture.height * 4) << c.why;
        EXPECT_EQ(zones_of(picture), c.zones) << c.why;
        for (HitZone const& zone : picture.zones) {
            // Half the height keeps the samples clear of the button's rounded corners.
            std::int32_t const middle = zone.y + zone.h / 2;
            // Row 2 of the compact card spans y 496 to 608 while the picture ends at 560. Its zone
            // is still compared above, but the pixel checks are left out for a zone that runs past
            // the bottom.
            if (zone.y + zone.h > static_cast<std::int32_t>(picture.height)) {
                continue;
            }
            // Two pixels inside the left edge must show the face and two pixels outside must not,
            // so a face drawn out of step with its zone fails on one side or the other.
            EXPECT_EQ(rgb_at(picture, zone.x + 2, middle), idle_button) << c.why << ": the button face starts at the zone";
            EXPECT_NE(rgb_at(picture, zone.x - 2, middle), idle_button) << c.why << ": nothing of it left of the zone";
        }
    }
}

// The zones carry plain numbers, so the expected codes 38 and 39 are written out here: renumbering
// the actions would fail this test. A disabled button still gets a zone, marked with enabled 0.
TEST(DrawPopup, ZonesCarryActionsAndEnabledFlagsAndButtonsTheirLooks)
{
    PopupCard card;
    card.title = "Post this clip?";
    card.buttons = { button(PanelActionCode::PostStaged, 0, false), button(PanelActionCode::Retake),
        button(PanelActionCode::DiscardStaged) };
    PanelPicture const idle = draw(card, false);
    // Stops the test before the zones are indexed if there are fewer than three.
    ASSERT_EQ(idle.zones.size(), 3U);
    EXPECT_EQ(idle.zones[0].action.code(), 38);
    EXPECT_EQ(idle.zones[0].enabled, 0);
    EXPECT_EQ(idle.zones[1].action.code(), 39);
    EXPECT_EQ(idle.zones[1].enabled, 1);

    PanelPicture const hovered = draw(card, false, PanelAction::of(PanelActionCode::Retake));
    // The second of three buttons starts at x 362, and 360 + 56 is the middle of its 112 rows. One
    // pixel in from the edge lies on the ring. The third button, at 684, is checked as well to
    // show that hovering affects only the button whose action matches.
    EXPECT_EQ(rgb_at(hovered, 362 + 1, 360 + 56), (Rgb { 0xFD, 0xE6, 0x8A })) << "the hovered button has its ring";
    EXPECT_EQ(rgb_at(hovered, 684 + 2, 360 + 56), idle_button) << "the others stay idle";
}

TEST(DrawPopup, PosterIsScaledToFitAndCentredInThePlate)
{
    TempDir dir;
    fs::path const poster = dir / "poster.jpg";
    write_text(poster, testing::test_jpeg(1920, 1080));
    PopupCard card;
    card.title = "Post this clip?";
    card.body = "Deadline 12:30";
    card.poster = poster;

    PanelPicture const compact = draw(card, false);
    // The finished picture does not tell how large the poster was scaled, so the size is read from
    // the cache, whose last entry is the most recently used. The lambda looks again on each call,
    // which is why it sees the tall card's poster after the second drawing.
    auto const last_poster = [] {
        auto const entries = thread_poster_cache().entries();
        return entries.empty() ? nullptr : entries.back().picture;
    };
    ASSERT_TRUE(last_poster());
    EXPECT_EQ(last_poster()->width, 295U);
    EXPECT_EQ(last_poster()->height, 166U);
    // The poster is a grey ramp from black at its left: from x 40 over 295 columns.
    Rgb const middle = rgb_at(compact, 40 + 147, 108 + 83);
    EXPECT_NEAR(middle[0], 127, 8);
    EXPECT_EQ(middle[0], middle[2]);
    // The compact plate covers x 40 to 335. The poster is 295 wide, and the single spare column is
    // left on the right, so 335 still shows the plate.
    EXPECT_EQ(rgb_at(compact, 335, 190), plate) << "the plate's last column is not covered";
    EXPECT_EQ(rgb_at(compact, 40, 108), background) << "the rounded corner is cut";
    // The ramp is nearly black here, about 7 / 295 * 255 = 6, which is close to the plate's colour
    // but not equal to it. That is why the check is only for a difference.
    EXPECT_NE(rgb_at(compact, 47, 115), plate) << "inside the corner the poster shows";

    PanelPicture const tall = draw(card, true);
    ASSERT_TRUE(last_poster());
    // The tall plate is 290 by 163. Full height gives 163 * 1920 / 1080 = 289.8, cut down to 289,
    // so column 329 is again the plate's spare one.
    EXPECT_EQ(last_poster()->width, 289U);
    EXPECT_EQ(last_poster()->height, 163U);
    EXPECT_NEAR(rgb_at(tall, 40 + 144, 366 + 80)[1], 127, 8);
    EXPECT_EQ(rgb_at(tall, 329, 440), plate);
}

// The side that reaches the plate first sets the scale, and the other side is rounded down. For
// 1920 x 1080, full width would need 166.5 rows, more than the 166 available, so height decides:
// 166 * 1920 / 1080 = 295.1, giving 295.
TEST(FitInPlate, KeepsProportionsAndLandsOnThePlate)
{
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(fit_in_plate(1920, 1080, 296, 166), (Size { 295, 166 }));
    EXPECT_EQ(fit_in_plate(1080, 1920, 296, 166), (Size { 93, 166 }));
    // Small pictures are enlarged too: 100 x 50 grows by 2.96 to the full width of 296.
    EXPECT_EQ(fit_in_plate(100, 50, 296, 166), (Size { 296, 148 }));
    // Zero sides are treated as 1 x 1, a square, which also avoids a division by zero. In the next
    // case the height would be 296 / 8192, far below one pixel, and is raised to 1.
    EXPECT_EQ(fit_in_plate(0, 0, 296, 166), (Size { 166, 166 })) << "sizes count as at least 1";
    EXPECT_EQ(fit_in_plate(8192, 1, 296, 166), (Size { 296, 1 })) << "each side at least 1";
}

// The decode counter shows whether a lookup was answered from memory. Counts are cumulative, so
// each step depends on the ones before it and a new step in the middle shifts every later number.
TEST(PosterCache, DecodesOnlyWhenPathPlateOrFileChange)
{
    TempDir dir;
    fs::path const poster = dir / "poster.jpg";
    write_text(poster, testing::test_jpeg(64, 36));
    PosterCache cache;
    ASSERT_TRUE(cache.lookup(poster, 296, 166));
    ASSERT_TRUE(cache.lookup(poster, 296, 166));
    EXPECT_EQ(cache.decodes(), 1U) << "the same file and plate is reused";
    ASSERT_TRUE(cache.lookup(poster, 290, 163));
    EXPECT_EQ(cache.decodes(), 2U) << "another plate size";

    // The content stays the same and only the write time moves, so this decode can come only from
    // the time. Five seconds is well beyond the resolution of file system timestamps, whereas two
    // writes in quick succession could carry equal ones.
    fs::last_write_time(poster, fs::last_write_time(poster) + std::chrono::seconds(5));
    ASSERT_TRUE(cache.lookup(poster, 296, 166));
    EXPECT_EQ(cache.decodes(), 3U) << "the file was written again";
    write_text(poster, testing::test_jpeg(64, 36, true));
    // The write time ends up earlier than the one set above, provided the steps between take less
    // than ten seconds. A cache that looked only for newer files would miss this change.
    fs::last_write_time(poster, fs::last_write_time(poster) - std::chrono::seconds(5));
    ASSERT_TRUE(cache.lookup(poster, 296, 166));
    EXPECT_EQ(cache.decodes(), 4U) << "the file's size changed";

    fs::path const missing = dir / "later.jpg";
    // A failed read counts as one decode, and its failure is kept: the second lookup leaves the
    // counter at 5. The remembered failure must not outlive the file's absence, which the lookup
    // after the write below checks.
    EXPECT_FALSE(cache.lookup(missing, 296, 166));
    EXPECT_FALSE(cache.lookup(missing, 296, 166));
    EXPECT_EQ(cache.decodes(), 5U) << "a missing file is remembered as missing";
    write_text(missing, testing::test_jpeg(64, 36));
    EXPECT_TRUE(cache.lookup(missing, 296, 166)) << "once it exists it is read";
    EXPECT_EQ(cache.decodes(), 6U);
}

TEST(PosterCache, KeepsTheEightMostRecentlyUsed)
{
    TempDir dir;
    std::string const jpeg = testing::test_jpeg(32, 18);
    PosterCache cache;
    std::vector<fs::path> posters;
    // Nine files are one more than the cache holds. All have the same content, so only their paths
    // tell them apart.
    for (int i = 0; i < 9; ++i) {
        posters.push_back(dir / ("poster" + std::to_string(i) + ".jpg"));
        write_text(posters.back(), jpeg);
    }
    for (int i = 0; i < 8; ++i) {
        cache.lookup(posters[static_cast<std::size_t>(i)], 296, 166);
    }
    cache.lookup(posters[0], 296, 166); // now the most recent: poster1 is the oldest
    EXPECT_EQ(cache.decodes(), 8U);
    // Before this the order from oldest to newest is 1 to 7, then 0. Adding poster8 drops poster1
    // and leaves 2 to 7, 0, 8. Without the repeated lookup of poster0, that one would have been
    // dropped instead.
    cache.lookup(posters[8], 296, 166);
    ASSERT_EQ(cache.entries().size(), PosterCache::capacity);
    EXPECT_EQ(cache.entries().front().path, posters[2]);
    EXPECT_EQ(cache.entries().back().path, posters[8]);
    // A hit leaves the counter at 9, the eight first decodes plus poster8. Looking up poster1
    // afterwards must read the file again and makes it 10.
    cache.lookup(posters[0], 296, 166);
    EXPECT_EQ(cache.decodes(), 9U) << "poster0 was kept";
    cache.lookup(posters[1], 296, 166);
    EXPECT_EQ(cache.decodes(), 10U) << "poster1 was dropped";
}

TEST(DrawPopup, SecondDrawOfTheSamePosterDoesNotDecode)
{
    TempDir dir;
    PopupCard card;
    card.title = "Post this clip?";
    card.poster = dir / "poster.jpg";
    write_text(*card.poster, testing::test_jpeg(1920, 1080));
    draw(card, false);
    // The count is taken after the first drawing, not assumed to be 1, because the cache is shared
    // with other tests that run on the same thread.
    std::uint64_t const decodes = thread_poster_cache().decodes();
    draw(card, false);
    EXPECT_EQ(thread_poster_cache().decodes(), decodes);
}

TEST(DrawPopup, PosterThatCannotBeShownLeavesTheClipWord)
{
    TempDir dir;
    std::string const jpeg = testing::test_jpeg(640, 360);
    struct Case {
        std::optional<std::string> content; // none: no file
        char const* why;
    };
    Case const cases[] = {
        { std::nullopt, "missing" },
        { jpeg.substr(0, jpeg.size() / 3), "truncated" },
        { "just some words", "not a picture" },
        { std::string(), "empty" },
        { testing::png_header_only(20000, 20000), "20000 x 20000" },
    };
    // Lookup of a name before :: ignores functions, so the helper draw() above does not hide the
    // namespace draw here.
    draw::PixelRect const plate_rect { 40, 108, 296, 166 };
    std::optional<PanelPicture> first;
    for (Case const& c : cases) {
        PopupCard card;
        card.title = "Post this clip?";
        // Each case has its own file name, so a result cached for one case cannot answer for the
        // next.
        card.poster = dir / (std::string(c.why) + ".jpg");
        if (c.content) {
            write_text(*card.poster, *c.content);
        }
        PanelPicture const picture = draw(card, false);
        EXPECT_EQ(rgb_at(picture, plate_rect.x + 6, plate_rect.y + 6), plate) << c.why;
        int lettering = 0;
        // The window is 96 by 46 pixels around the plate's middle, 148 across and 83 down. Any
        // pixel that is not plate colour counts as lettering, blended edges included, so the
        // threshold of 50 does not depend on the exact font shapes.
        for (std::int32_t y = plate_rect.y + 60; y < plate_rect.y + 106; ++y) {
            for (std::int32_t x = plate_rect.x + 100; x < plate_rect.x + 196; ++x) {
                lettering += rgb_at(picture, x, y) != plate ? 1 : 0;
            }
        }
        EXPECT_GT(lettering, 50) << c.why << ": the word is drawn in the plate's middle";
        // The missing file comes first and serves as the reference. The cards differ only in the
        // poster, so equal pixels mean that every kind of failure ends in the same picture, with
        // no partly decoded rows left on the plate.
        if (!first) {
            first = picture;
        } else {
            EXPECT_EQ(picture.image.pixels, first->image.pixels) << c.why << ": the same plate as for a missing file";
        }
    }
}

TEST(DrawPopup, TextsThatDoNotFitAreListed)
{
    PopupCard card;
    card.title = "Post this clip?";
    card.body = "Deadline 12:30";
    card.time_text = "12:30";
    card.buttons = { button(PanelActionCode::PostStaged) };
    EXPECT_TRUE(draw(card, false).image.overflow.empty());
    std::string long_title;
    // Forty times 21 characters make 840, far more than the card can show. The overflow list must
    // hold the whole original text, trailing space included, not the part that was drawn.
    for (int i = 0; i < 40; ++i) {
        long_title += "A title far too long ";
    }
    card.title = long_title;
    EXPECT_EQ(draw(card, true).image.overflow, (std::vector<std::string> { long_title }));
}

// The drawer keeps the part under the buttons and draws only the buttons and the bottom
// line again: every picture must still be the one a fresh drawing makes of the same input,
// through hover and press changes, buttons that come and go under the same title, texts
// that overflow, another language, a poster file written again and the other layout.
TEST(PopupDrawer, DrawsWhatAFreshDrawingDrawsThroughEveryChange)
{
    TempDir dir;
    fs::path const poster = dir / "poster.jpg";
    write_text(poster, testing::test_jpeg(320, 180));
    PanelAction const none = PanelAction::none();
    PanelAction const capture = PanelAction::of(PanelActionCode::CaptureNow);
    PanelAction const later = PanelAction::of(PanelActionCode::Later);
    PanelAction const sound = PanelAction::of(PanelActionCode::ToggleSound);
    PanelAction const post = PanelAction::of(PanelActionCode::PostStaged);
    PanelAction const retake = PanelAction::of(PanelActionCode::Retake);

    PopupCard prompt;
    prompt.title = "This moment";
    prompt.body = "Capture 3 seconds of this world";
    prompt.note = "The camera is closed";
    prompt.time_text = "Until 12:30";
    prompt.buttons = { { "Capture", capture, true, true, 0 }, { "Later", later, true, false, 0 } };
    PopupCard more = prompt; // the same title, body and note with more buttons, one over the bottom line
    more.buttons.push_back({ "Disabled", PanelAction::of(PanelActionCode::Dismiss), false, false, 0 });
    more.buttons.push_back({ "Sound: On", sound, true, false, 1 });
    PopupCard fewer = prompt; // one button and no bottom line: the rows of the others must come back
    fewer.buttons.resize(1);
    fewer.time_text.reset();
    // The title belongs to the part that is kept and the label to the buttons, which are drawn
    // every time. A redraw must therefore join the kept overflow with the new one, title first,
    // without listing either twice.
    PopupCard overflowing = prompt;
    for (int i = 0; i < 30; ++i) {
        overflowing.title += " and a title far too long";
    }
    overflowing.buttons[1].label = std::string(200, 'W');
    PopupCard staged;
    staged.title = "Post this clip?";
    staged.time_text = "Deadline 12:30";
    staged.poster = poster;
    staged.buttons = { { "Post", post, true, true, 0 }, { "Retake", retake, true, false, 0 }, { "Sound: On", sound, true, false, 1 } };

    struct Step {
        PopupCard const* card;
        Lang lang;
        bool tall;
        PanelAction hovered;
        PanelAction pressed;
        std::uint64_t under_draws; // how often the part under the buttons was drawn so far
        char const* why;
        bool rewrite_poster { false };
    };
    // The count rises only when the part under the buttons changes: its texts, language, layout or
    // poster file. Hover, press, other buttons and the bottom line leave it alone, hence seven
    // steps at 1. The last step returns to the very first card and still counts as 7, because that
    // drawing was not kept.
    Step const steps[] = {
        { &prompt, Lang::En, false, none, none, 1, "the first drawing" },
        { &prompt, Lang::En, false, capture, none, 1, "a laser comes over Capture" },
        { &prompt, Lang::En, false, later, capture, 1, "Capture held, the laser over Later" },
        { &prompt, Lang::En, false, none, none, 1, "the laser leaves" },
        { &more, Lang::En, false, sound, none, 1, "more buttons under the same title" },
        { &fewer, Lang::En, false, none, none, 1, "fewer buttons and no bottom line" },
        { &prompt, Lang::En, false, later, none, 1, "back to two buttons" },
        { &prompt, Lang::Ja, false, later, none, 2, "another language" },
        { &overflowing, Lang::Ja, false, capture, none, 3, "a title and a label that do not fit" },
        { &overflowing, Lang::Ja, false, none, none, 3, "their overflow again, in order" },
        { &staged, Lang::En, false, post, none, 4, "a staged clip with its poster" },
        { &staged, Lang::En, false, retake, post, 4, "its hover changes" },
        { &staged, Lang::En, false, retake, post, 5, "its poster file written again", true },
        { &staged, Lang::En, true, sound, none, 6, "the tall layout" },
        { &staged, Lang::En, true, none, none, 6, "the tall layout's hover leaves" },
        { &prompt, Lang::En, false, capture, none, 7, "the compact layout again" },
    };
    PopupDrawer drawer;
    for (Step const& step : steps) {
        // The file is rewritten before either drawing, so both read the same new content. The
        // later write time makes the change visible even if the clock has hardly moved.
        if (step.rewrite_poster) {
            write_text(poster, testing::test_jpeg(320, 180, true));
            fs::last_write_time(poster, fs::last_write_time(poster) + std::chrono::seconds(5));
        }
        auto const fresh = draw_popup(*step.card, step.lang, step.tall, step.hovered, step.pressed);
        PanelPicture const* kept = drawer.draw(*step.card, step.lang, step.tall, step.hovered, step.pressed);
        // Both results can be empty, and everything below dereferences them, so the test must stop
        // here.
        ASSERT_TRUE(fresh && kept) << step.why;
        EXPECT_EQ(drawer.under_draws(), step.under_draws) << step.why;
        EXPECT_EQ(kept->width, fresh->width) << step.why;
        EXPECT_EQ(kept->height, fresh->height) << step.why;
        EXPECT_TRUE(kept->image.pixels == fresh->image.pixels) << step.why << ": the pixels differ";
        EXPECT_EQ(kept->image.overflow, fresh->image.overflow) << step.why;
        // The loop indexes both lists with one counter, so unequal lengths have to end the test
        // first.
        ASSERT_EQ(kept->zones.size(), fresh->zones.size()) << step.why;
        for (std::size_t i = 0; i < kept->zones.size(); ++i) {
            HitZone const& a = kept->zones[i];
            HitZone const& b = fresh->zones[i];
            EXPECT_EQ(std::tie(a.x, a.y, a.w, a.h, a.action.value, a.enabled), std::tie(b.x, b.y, b.w, b.h, b.action.value, b.enabled))
                << step.why << ": zone " << i;
        }
    }

    // The drawing after this repeats the last step's card, language and layout with another hover.
    // Without the release that would keep the count at 7. The counter itself is not reset, so it
    // goes on to 8.
    drawer.release();
    PanelPicture const* again = drawer.draw(prompt, Lang::En, false, later, none);
    auto const fresh = draw_popup(prompt, Lang::En, false, later, none);
    ASSERT_TRUE(again && fresh);
    EXPECT_EQ(drawer.under_draws(), 8U) << "after release the next drawing starts afresh";
    EXPECT_TRUE(again->image.pixels == fresh->image.pixels);
}

}
}
