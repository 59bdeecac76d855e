// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/hud_pictures.h"

#include "core/draw/fonts.h"
#include "core/draw/png_file.h"
#include "core/message_ids.h"
#include "support/png_read.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

namespace velmarin::vr {
namespace {

using Rgba = std::array<int, 4>;
using Rgb = std::array<int, 3>;

// Row-major lookup at four bytes a pixel. The caller must keep x and y inside the picture, since
// the index is not checked; x past the width would silently read from the next row.
Rgba rgba_at(PanelPicture const& picture, int x, int y)
{
    auto const* p = &picture.image.pixels[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
    return { p[0], p[1], p[2], p[3] };
}

// Leaves the alpha out, so a check through this function says nothing about whether the pixel is
// opaque.
Rgb rgb_at(PanelPicture const& picture, int x, int y)
{
    Rgba const p = rgba_at(picture, x, y);
    return { p[0], p[1], p[2] };
}

// Expects 24 bits: 0x2F374A becomes { 47, 55, 74 }. Red is not masked, so higher bits would spill
// into it.
Rgb hex(std::uint32_t rrggbb)
{
    return { static_cast<int>(rrggbb >> 16), static_cast<int>((rrggbb >> 8) & 0xFF), static_cast<int>(rrggbb & 0xFF) };
}

/// How many pixels of the rectangle satisfy `test`.
int count_pixels(PanelPicture const& picture, draw::PixelRect rect, std::function<bool(Rgba)> const& test)
{
    // The right and bottom edges are excluded: { 24, 8, 464, 112 } covers x 24 to 487 and y 8 to
    // 119. The rectangle is not clipped, so it must lie within the picture.
    int found = 0;
    for (int y = rect.y; y < rect.y + rect.h; ++y) {
        for (int x = rect.x; x < rect.x + rect.w; ++x) {
            found += test(rgba_at(picture, x, y)) ? 1 : 0;
        }
    }
    return found;
}

// Builds a predicate for count_pixels. The match is exact and ignores alpha, so blended edge
// pixels of text don't count; the tests therefore ask for a modest minimum and not for a full
// glyph area.
auto is_colour(std::uint32_t rrggbb)
{
    return [want = hex(rrggbb)](Rgba p) { return Rgb { p[0], p[1], p[2] } == want; };
}

// Unwraps a drawing and records a failure if there is none. ASSERT can't be used in a function
// that returns a value, so the test goes on with an empty picture.
PanelPicture must(std::optional<PanelPicture> picture)
{
    EXPECT_TRUE(picture.has_value());
    return picture ? std::move(*picture) : PanelPicture {};
}

// Sets only the title and the plate style; tests that need the second line or the text below the
// plate fill in sub or hint themselves.
WristPill pill(std::string text, std::uint8_t style = 0)
{
    WristPill texts;
    texts.text = std::move(text);
    texts.style = style;
    return texts;
}

TEST(HudPictures, FixedSizesAndRoundedOutlines)
{
    // The hint is what makes the last case 170 high, where the same pill without one is 114.
    WristPill with_below = pill("Now", 2);
    with_below.hint = "v0.1.68 ready";
    struct Case {
        char const* name;
        std::optional<PanelPicture> picture;
        std::uint32_t width;
        std::uint32_t height;
    };
    Case const cases[] = {
        { "hud", draw_hud("3", HudStyle::Neutral, Lang::En), 512, 128 },
        { "banner", draw_hint_banner("Look at your left wrist to open it", Lang::En), 1024, 128 },
        { "dot", draw_status_dot(0), 64, 64 },
        { "rec", draw_rec_badge(0, 0, Lang::Ja), 400, 100 },
        { "window bar", draw_window_bar(Lang::Ko, false, PanelAction::none(), PanelAction::none()), 1024, 112 },
        { "pill", draw_wrist_pill(pill("25m"), Lang::ZhHant, false, false), 256, 114 },
        { "pill below", draw_wrist_pill(with_below, Lang::En, false, false), 256, 170 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.picture);
        EXPECT_EQ(c.picture->width, c.width);
        EXPECT_EQ(c.picture->height, c.height);
        // Asserted and not just expected, because the bottom right corner is read next and that
        // index is only valid when the buffer has the full size.
        ASSERT_EQ(c.picture->image.pixels.size(), std::size_t { c.width } * c.height * 4);
        EXPECT_EQ(rgba_at(*c.picture, 0, 0)[3], 0) << "the corners are cut";
        EXPECT_EQ(rgba_at(*c.picture, static_cast<int>(c.width) - 1, static_cast<int>(c.height) - 1)[3], 0);
        EXPECT_TRUE(c.picture->image.overflow.empty());
    }
}

TEST(HudPictures, HudLineInTheColourOfItsStyle)
{
    struct Case {
        HudStyle style;
        std::uint32_t colour;
    };
    // Each style must change the text colour and leave the background alone.
    for (Case c : { Case { HudStyle::Neutral, 0xF3F4F6 }, Case { HudStyle::Recording, 0xFF6B6B },
             Case { HudStyle::Success, 0x4ADE80 }, Case { HudStyle::Failure, 0xFBBF24 } }) {
        PanelPicture const hud = must(draw_hud("Sent", c.style, Lang::En));
        // Column 12 is left of the text box, which starts at 24, and row 64 is the middle of the
        // 128 rows, so this reads pure background.
        EXPECT_EQ(rgba_at(hud, 12, 64), (Rgba { 0x0B, 0x0E, 0x14, 255 }));
        EXPECT_GT(count_pixels(hud, { 24, 8, 464, 112 }, is_colour(c.colour)), 100) << static_cast<int>(c.style);
        EXPECT_EQ(count_pixels(hud, { 0, 0, 24, 128 }, is_colour(c.colour)), 0) << "drawn inside its box";
    }
}

TEST(HudPictures, BannerSplitsAtTheFirstLineFeedOnly)
{
    // The boxes meet without overlapping: the title takes rows 6 to 63 and the second line rows 64
    // to 121. As the lines also differ in colour, counting both colours in both boxes shows that
    // neither strays into the other's half.
    draw::PixelRect const title_box { 32, 6, 960, 58 };
    draw::PixelRect const second_box { 32, 64, 960, 58 };
    auto const bright = is_colour(0xF3F4F6);
    auto const grey = is_colour(0xAAB1C0);

    PanelPicture const two = must(draw_hint_banner("Ready\nPress the shutter", Lang::En));
    EXPECT_GT(count_pixels(two, title_box, bright), 50);
    EXPECT_EQ(count_pixels(two, title_box, grey), 0);
    EXPECT_GT(count_pixels(two, second_box, grey), 50);
    EXPECT_EQ(count_pixels(two, second_box, bright), 0);

    // Only the first line feed splits: the rest, line feed included, is the second line
    // (here too long, so it is listed whole).
    std::string const long_word(120, 'W');
    // The text splits into "One" and 120 W, a line feed and 120 W. Splitting at each line feed
    // would list the words separately, and splitting at the last would put the first word in the
    // title.
    PanelPicture const three = must(draw_hint_banner("One\n" + long_word + "\n" + long_word, Lang::En));
    EXPECT_EQ(three.image.overflow, (std::vector<std::string> { long_word + "\n" + long_word }));
    EXPECT_GT(count_pixels(three, title_box, bright), 20);

    // A leading line feed gives an empty title but still the two-line layout, so the text must not
    // move up or turn bright. The test looks at colour alone, so the cut corners pass as long as
    // they keep the background colour.
    PanelPicture const no_title = must(draw_hint_banner("\nPress the shutter", Lang::En));
    EXPECT_EQ(count_pixels(no_title, { 0, 0, 1024, 64 }, [](Rgba p) { return p[0] != 0x0B || p[1] != 0x0E || p[2] != 0x14; }),
        0)
        << "the title half stays empty";
    EXPECT_GT(count_pixels(no_title, second_box, grey), 50);

    // Without a line feed the single line gets one box of 112 rows and the bright colour; grey
    // belongs to the two-line layout only.
    PanelPicture const one = must(draw_hint_banner("Look at your left wrist to open it", Lang::En));
    EXPECT_GT(count_pixels(one, { 32, 8, 960, 112 }, bright), 100);
    EXPECT_EQ(count_pixels(one, { 0, 0, 1024, 128 }, grey), 0);
}

TEST(HudPictures, StatusDotColoursAndRoundShape)
{
    // The position is the number passed to draw_status_dot, so the order of this table matters.
    std::uint32_t const colours[] = { 0x22C55E, 0xF59E0B, 0xEF4444, 0xFACC15, 0x3B82F6 };
    for (std::uint8_t i = 0; i < 5; ++i) {
        PanelPicture const dot = must(draw_status_dot(i));
        EXPECT_EQ(rgb_at(dot, 32, 32), hex(colours[i])) << int { i };
        EXPECT_EQ(rgba_at(dot, 32, 32)[3], 255);
        // The middle of pixel (5, 5) is about 37.5 from the centre (32, 32), beyond a circle that
        // fits in 64 pixels. A square would fill it. Pixel (32, 1) is only 30.5 away, so the
        // circle has to reach almost to the edge.
        EXPECT_EQ(rgba_at(dot, 5, 5)[3], 0) << "outside the circle";
        EXPECT_EQ(rgba_at(dot, 58, 58)[3], 0);
        EXPECT_EQ(rgba_at(dot, 32, 1)[3], 255) << "the top of the circle";
    }
}

/// The runs of neighbouring columns of the rectangle that hold a pixel passing `test`.
int column_runs(PanelPicture const& picture, draw::PixelRect rect, std::function<bool(Rgba)> const& test)
{
    // Counts separate glyphs by the clear columns between them: columns inked, inked, clear, inked
    // make two runs. Glyphs that touch would count as one, and a glyph with a gap in its columns
    // as two.
    int runs = 0;
    bool in_run = false;
    for (int x = rect.x; x < rect.x + rect.w; ++x) {
        // A strip one pixel wide and as high as the rectangle: one matching pixel anywhere in it
        // marks the column.
        bool const inked = count_pixels(picture, { x, rect.y, 1, rect.h }, test) > 0;
        runs += inked && !in_run ? 1 : 0;
        in_run = inked;
    }
    return runs;
}

TEST(RecBadge, BackgroundIsTranslucentAndMarksStayOpaque)
{
    for (std::uint8_t kind : { 0, 1, 2, 3, 4, 5 }) {
        PanelPicture const badge = must(draw_rec_badge(kind, 1, Lang::En));
        SCOPED_TRACE(int { kind });
        int background = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 400; ++x) {
                Rgba const p = rgba_at(badge, x, y);
                // Background is recognised by its colour whatever its alpha, so a spot left opaque
                // is found too. Marks have other colours and are passed over.
                if (p[0] == 11 && p[1] == 14 && p[2] == 20) {
                    ++background;
                    // ASSERT stops at the first bad pixel; otherwise a wrong background could
                    // report up to 40000 failures for one badge.
                    ASSERT_LE(p[3], 120) << x << "," << y;
                }
            }
        }
        // More than half of the 400 * 100 = 40000 pixels, so the alpha check above can't pass
        // merely because hardly any background was found.
        EXPECT_GT(background, 20000);
        EXPECT_EQ(rgba_at(badge, 200, 1), (Rgba { 11, 14, 20, 120 })) << "interior background";
        EXPECT_EQ(rgba_at(badge, 0, 0)[3], 0);
        // The rounded corner leaves pixels that are only partly covered. Scaled by 120 / 255, a
        // half-covered one drops from about 128 to about 60; left unscaled it would be denser than
        // the interior.
        EXPECT_GT(count_pixels(badge, { 0, 0, 50, 50 },
                      [](Rgba p) { return p[0] == 11 && p[1] == 14 && p[2] == 20 && p[3] > 0 && p[3] < 120; }),
            0)
            << "partly covered corner pixels are scaled too";
    }

    // For kind 3 the value is the second being recorded. The dot, the word and the digit have
    // their own places from left to right, and the digit is drawn in the light text colour instead
    // of red.
    PanelPicture const recording = must(draw_rec_badge(3, 2, Lang::En));
    EXPECT_EQ(rgba_at(recording, 115, 50), (Rgba { 0xEF, 0x44, 0x44, 255 })) << "the red dot keeps its alpha";
    EXPECT_GT(count_pixels(recording, { 138, 10, 110, 80 }, is_colour(0xEF4444)), 50) << "REC";
    EXPECT_GT(count_pixels(recording, { 308, 4, 72, 92 }, is_colour(0xF3F4F6)), 50) << "the second";
}

TEST(RecBadge, IconAloneForKindsWithoutContent)
{
    // Any colour other than the background counts, so even a faint edge of a stray glyph right of
    // the icon would be noticed.
    auto const not_background = [](Rgba p) { return p[0] != 11 || p[1] != 14 || p[2] != 20; };
    // Kinds 0 and 1 have no content of their own, and 6 and 255 are past the last known kind.
    // Unknown kinds must still give a badge with its icon and not an empty result.
    for (std::uint8_t kind : { 0, 1, 6, 255 }) {
        PanelPicture const badge = must(draw_rec_badge(kind, 3, Lang::En));
        EXPECT_EQ(count_pixels(badge, { 100, 0, 300, 100 }, not_background), 0) << int { kind };
        EXPECT_GT(count_pixels(badge, { 12, 12, 76, 76 }, not_background), 500) << "the icon";
    }
    // Outcomes run from 0 to 6, so 7 is the first unknown one. It is handled like an unknown kind:
    // a plain icon, with neither dot nor word.
    PanelPicture const unknown_result = must(draw_rec_badge(5, 7, Lang::En));
    EXPECT_EQ(count_pixels(unknown_result, { 100, 0, 300, 100 }, not_background), 0);
}

TEST(RecBadge, CountdownWritesEveryDigit)
{
    // A range and not one exact colour, so blended edge pixels count too and a thin stroke doesn't
    // split a digit into two runs.
    auto const amber = [](Rgba p) { return p[0] > 200 && p[1] > 100 && p[2] < 80; };
    struct Case {
        std::uint8_t value;
        int digits;
    };
    // One, two and three digits; 255 is the largest value a byte can hold, so it also shows that
    // the widest number still fits.
    for (Case c : { Case { 3, 1 }, Case { 10, 2 }, Case { 255, 3 } }) {
        PanelPicture const badge = must(draw_rec_badge(2, c.value, Lang::En));
        EXPECT_EQ(column_runs(badge, { 102, 2, 280, 96 }, amber), c.digits) << int { c.value };
        EXPECT_TRUE(badge.image.overflow.empty());
    }
}

TEST(RecBadge, PromptTextAndResultDots)
{
    // The value of a prompt is read as a flag: 0 has bit 0 clear and picks the short text, while 1
    // and 0xFF both have it set and must draw the same pixels.
    PanelPicture const short_prompt = must(draw_rec_badge(4, 0, Lang::Ja));
    PanelPicture const long_prompt = must(draw_rec_badge(4, 1, Lang::Ja));
    PanelPicture const long_again = must(draw_rec_badge(4, 0xFF, Lang::Ja));
    EXPECT_NE(short_prompt.image.pixels, long_prompt.image.pixels);
    EXPECT_EQ(long_prompt.image.pixels, long_again.image.pixels) << "only bit 0 chooses";

    // Indexed by the outcome. Several outcomes share a colour, so the dot alone doesn't tell them
    // apart; the word beside it has to.
    std::uint32_t const colours[] = { 0x9CA3AF, 0x22C55E, 0x22C55E, 0xFBBF24, 0xFBBF24, 0xFBBF24, 0x9CA3AF };
    for (std::uint8_t outcome = 0; outcome < 7; ++outcome) {
        PanelPicture const badge = must(draw_rec_badge(5, outcome, Lang::En));
        EXPECT_EQ(rgba_at(badge, 113, 50), (Rgba { static_cast<int>(colours[outcome] >> 16), static_cast<int>((colours[outcome] >> 8) & 0xFF), static_cast<int>(colours[outcome] & 0xFF), 255 }))
            << int { outcome };
        // The word keeps the light text colour whatever colour the dot has.
        EXPECT_GT(count_pixels(badge, { 134, 8, 248, 84 }, is_colour(0xF3F4F6)), 30);
    }
    // Sent and Captured share a colour but not a word.
    EXPECT_NE(must(draw_rec_badge(5, 1, Lang::En)).image.pixels, must(draw_rec_badge(5, 2, Lang::En)).image.pixels);
}

TEST(WindowBar, TwoZonesAndButtonLooks)
{
    PanelAction const move = PanelAction::of(PanelActionCode::MoveWindowPanel);
    PanelAction const close = PanelAction::of(PanelActionCode::CloseWindowPanel);
    PanelPicture const idle = must(draw_window_bar(Lang::En, false, PanelAction::none(), PanelAction::none()));
    ASSERT_EQ(idle.zones.size(), 2U);
    struct Zone {
        std::int32_t x, y, w, h;
        std::uint8_t code;
    };
    // Position, size and action code, Move first and then Close. The buttons mirror each other's
    // margins in the 1024 by 112 bar: 16 on the left and 1024 - (788 + 220) = 16 on the right, 14
    // above and 112 - (14 + 84) = 14 below.
    Zone const expected[] = { { 16, 14, 240, 84, 58 }, { 788, 14, 220, 84, 57 } };
    for (std::size_t i = 0; i < 2; ++i) {
        HitZone const& zone = idle.zones[i];
        EXPECT_EQ((std::array<int, 4> { zone.x, zone.y, zone.w, zone.h }),
            (std::array<int, 4> { expected[i].x, expected[i].y, expected[i].w, expected[i].h }));
        EXPECT_EQ(zone.action.code(), expected[i].code);
        EXPECT_EQ(zone.enabled, 1);
    }
    // 255 stands for no hit, which is clear here because the two buttons use 58 and 57.
    auto const hit_at = [&](float x, float y) {
        auto const hit = hit_test(idle.zones, x, y);
        return hit ? hit->action.code() : std::uint8_t { 255 };
    };
    // The left and top edges belong to the zone and the right edge doesn't: Move covers x from 16
    // up to but not including 16 + 240 = 256, so 255.5 still hits.
    EXPECT_EQ(hit_at(16, 14), 58);
    EXPECT_EQ(hit_at(255.5F, 97.5F), 58);
    EXPECT_EQ(hit_at(256, 50), 255) << "the right edge is outside";
    EXPECT_EQ(hit_at(900, 56), 57);
    EXPECT_EQ(hit_at(500, 56), 255) << "the hint is no button";

    // Samples near the top of each button, above its label, so they read the face and not a
    // letter.
    EXPECT_EQ(rgb_at(idle, 40, 20), hex(0x2F374A)) << "idle Move";
    EXPECT_EQ(rgb_at(idle, 800, 20), hex(0x2F374A)) << "idle Close";
    // Column 8 lies in the margin left of Move, so this is the bar's own background.
    EXPECT_EQ(rgb_at(idle, 8, 56), hex(0x161A24));
    EXPECT_GT(count_pixels(idle, { 284, 14, 484, 84 }, is_colour(0xAAB1C0)), 50) << "the hint";

    // The last two arguments are the hovered and the pressed action. Here Move is hovered while
    // the panel is moving, and Close is pressed, so both looks are checked in one picture.
    PanelPicture const moving = must(draw_window_bar(Lang::En, true, move, close));
    EXPECT_EQ(rgb_at(moving, 17, 56), hex(0xFDE68A)) << "hovered Move: the ring";
    // Column 20 is four pixels inside the button's left edge at 16, past the ring that is still
    // visible at column 17.
    EXPECT_EQ(rgb_at(moving, 20, 56), hex(0xF6A61F)) << "its face: amber while moving, lightened";
    EXPECT_EQ(rgb_at(moving, 792, 56), hex(0x293041)) << "pressed Close";
    // Hovering Close alone must already change the picture, even with nothing moving or pressed.
    EXPECT_NE(idle.image.pixels, must(draw_window_bar(Lang::En, false, close, PanelAction::none())).image.pixels);
}

TEST(WristPill, PlateFormsAndTallerPicture)
{
    struct Case {
        std::uint8_t style;
        bool outlined;
        bool dimmed;
        std::uint32_t ring;  // at (3, 57)
        std::uint32_t plate; // at (12, 57)
    };
    // With neither flag the plate colour runs to the edge, so both samples agree. Dimming takes
    // three quarters of each plate channel, rounded down: 0xDC2626 is 220, 38, 38 and becomes 165,
    // 28, 28, or 0xA51C1C. The ring is not dimmed.
    Case const cases[] = {
        { 0, false, false, 0x1F1A17, 0x1F1A17 },
        { 1, false, false, 0xDC2626, 0xDC2626 },
        { 2, true, false, 0xFAF5EC, 0xEE6A2F },
        { 3, true, false, 0xFAF5EC, 0xFBBF24 },
        { 1, false, true, 0xFAF5EC, 0xA51C1C }, // dimmed alone still shows the ring
        { 2, true, true, 0xFAF5EC, 0xB24F23 },
    };
    for (Case const& c : cases) {
        // Row 57 is the middle of the 114 rows, where the rounded ends are widest, so columns 3
        // and 12 are both inside the outline.
        PanelPicture const picture = must(draw_wrist_pill(pill("Now", c.style), Lang::En, c.outlined, c.dimmed));
        SCOPED_TRACE(::testing::Message() << int { c.style } << c.outlined << c.dimmed);
        EXPECT_EQ(rgb_at(picture, 3, 57), hex(c.ring));
        EXPECT_EQ(rgb_at(picture, 12, 57), hex(c.plate));
    }

    // The title in its colour: cream on the dark and red plates, dark brown on the others.
    EXPECT_GT(count_pixels(must(draw_wrist_pill(pill("Now", 1), Lang::En, false, false)), { 10, 8, 236, 98 },
                  is_colour(0xFAF5EC)),
        50);
    EXPECT_GT(count_pixels(must(draw_wrist_pill(pill("Now", 3), Lang::En, false, false)), { 10, 8, 236, 98 },
                  is_colour(0x2A2320)),
        50);

    // The second line gets its own grey in the lower part of the plate, and none of it may reach
    // the title's rows 6 to 69.
    WristPill two_lines = pill("1:15");
    two_lines.sub = "Tap for menu";
    PanelPicture const with_sub = must(draw_wrist_pill(two_lines, Lang::En, false, false));
    EXPECT_GT(count_pixels(with_sub, { 12, 72, 232, 32 }, is_colour(0xB5A99F)), 20);
    EXPECT_EQ(count_pixels(with_sub, { 10, 6, 236, 64 }, is_colour(0xB5A99F)), 0);

    // A hint makes the picture taller but not the plate. Row 112 is still plate red, while row 116
    // already shows the dark ground that carries the hint.
    WristPill tall = pill("Now", 1);
    tall.hint = "v0.1.68 ready";
    PanelPicture const below = must(draw_wrist_pill(tall, Lang::En, false, false));
    EXPECT_EQ(below.height, 170U);
    EXPECT_EQ(rgb_at(below, 128, 116), hex(0x1F1A17)) << "the plate stays 114 high";
    EXPECT_EQ(rgb_at(below, 128, 112), hex(0xDC2626));
    EXPECT_GT(count_pixels(below, { 10, 118, 236, 48 }, is_colour(0xB5A99F)), 20);
    // The taller picture has tighter corners. The middle of pixel (10, 10) is about 24.7 from the
    // centre of a corner with radius 28, so it is inside. With radius 57 the distance is about
    // 65.8 and the pixel is cut away, as the plain pill below shows.
    EXPECT_EQ(rgba_at(below, 10, 10)[3], 255) << "corner radius 28";
    PanelPicture const plain = must(draw_wrist_pill(pill("Now", 1), Lang::En, false, false));
    EXPECT_EQ(rgba_at(plain, 10, 10)[3], 0) << "corner radius 57";
}

TEST(HudPictures, TextsThatCannotFitAreListed)
{
    // A text that doesn't fit is listed whole and unshortened, so the caller can tell exactly
    // which one it was.
    std::string const too_long = "Look at your left wrist to open the notification that is waiting for you right now";
    EXPECT_EQ(must(draw_hud(too_long, HudStyle::Neutral, Lang::En)).image.overflow, (std::vector<std::string> { too_long }));
    // The banner is twice as wide as the HUD line, so it gets a text more than twice as long to be
    // sure of overflowing.
    std::string const longer = too_long + ", and again, " + too_long;
    EXPECT_EQ(must(draw_hint_banner(longer, Lang::En)).image.overflow, (std::vector<std::string> { longer }));
    // Each text is judged on its own: the title and the hint are listed, in that order, and the
    // short second line between them is not.
    WristPill texts = pill(too_long);
    texts.sub = "fine";
    texts.hint = too_long;
    EXPECT_EQ(must(draw_wrist_pill(texts, Lang::Ja, false, false)).image.overflow,
        (std::vector<std::string> { too_long, too_long }));
    EXPECT_TRUE(must(draw_hud("", HudStyle::Neutral, Lang::En)).image.overflow.empty()) << "an empty text draws nothing";
}

/// Every picture in every language with the catalog's texts, as the preview renderer
/// writes them: each file reads back with the drawn pixels, and every text fits.
TEST(HudPictures, SamplesInEveryLanguageFitAndReadBack)
{
    testing::TempDir dir;
    // Has to come before the first drawing here, since the texts in every language depend on the
    // fonts it sets up. If it fails there is no point in going on.
    ASSERT_TRUE(draw::install_font_config(dir / "fontconfig"));
    std::filesystem::path const folder = dir / "samples";
    std::filesystem::create_directories(folder);
    std::string report;
    std::uint64_t problems = 0;
    std::size_t pictures = 0;
    // Draws nothing itself: it stores a finished picture and compares the file with it. ASSERT
    // leaves only this lambda, so a missing picture fails the test and isn't counted, while the
    // remaining samples are still saved.
    auto save = [&](std::string const& name, std::optional<PanelPicture> const& picture) {
        ASSERT_TRUE(picture) << name;
        draw::save_sample_png(folder, name, picture->image, picture->width, picture->height, report, problems);
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        // Reading the file also fills in w and h, so this comparison must stay ahead of the two
        // size checks.
        EXPECT_EQ(testing::read_png_rgba(folder / (name + ".png"), w, h), picture->image.pixels) << name;
        EXPECT_EQ(w, picture->width) << name;
        EXPECT_EQ(h, picture->height) << name;
        ++pictures;
    };
    PanelAction const move = PanelAction::of(PanelActionCode::MoveWindowPanel);
    PanelAction const close = PanelAction::of(PanelActionCode::CloseWindowPanel);
    // The language tag ends each file name, which keeps one language from overwriting another's
    // samples.
    for (Lang lang : kAllLangs) {
        std::string const tag(lang_tag(lang));
        auto text = [lang](MessageId id) { return std::string(message_text(lang, id)); };

        save("hud_countdown_" + tag, draw_hud("3", HudStyle::Neutral, lang));
        save("hud_recording_" + tag, draw_hud(text(msg::recording_mark), HudStyle::Recording, lang));
        save("hud_sent_" + tag, draw_hud(text(msg::sent), HudStyle::Success, lang));
        save("hud_captured_" + tag, draw_hud(text(msg::captured), HudStyle::Success, lang));
        save("hud_failed_" + tag, draw_hud(text(msg::send_failed), HudStyle::Failure, lang));

        save("banner_left_" + tag, draw_hint_banner(text(msg::look_at_left_wrist), lang));
        save("banner_right_" + tag, draw_hint_banner(text(msg::look_at_right_wrist), lang));
        // The two prompt lines are joined with a line feed because draw_hint_banner takes one
        // string and splits it there again.
        CapturePromptLines const prompt = capture_prompt_lines(lang, 0, std::nullopt);
        save("banner_two_lines_" + tag, draw_hint_banner(fmt::format("{}\n{}", prompt.line1, prompt.line2), lang));

        save("rec_icon_" + tag, draw_rec_badge(0, 0, lang));
        save("rec_countdown_" + tag, draw_rec_badge(2, 3, lang));
        save("rec_countdown_255_" + tag, draw_rec_badge(2, 255, lang));
        for (std::uint8_t second = 1; second <= 3; ++second) {
            save(fmt::format("rec_recording_{}_{}", second, tag), draw_rec_badge(3, second, lang));
        }
        save("rec_prompt_short_" + tag, draw_rec_badge(4, 0, lang));
        save("rec_prompt_long_" + tag, draw_rec_badge(4, 1, lang));
        // All seven known outcomes, as their words differ in length from language to language.
        for (std::uint8_t outcome = 0; outcome < 7; ++outcome) {
            save(fmt::format("rec_result_{}_{}", outcome, tag), draw_rec_badge(5, outcome, lang));
        }

        save("window_bar_" + tag, draw_window_bar(lang, false, PanelAction::none(), PanelAction::none()));
        save("window_bar_hovered_" + tag, draw_window_bar(lang, false, move, PanelAction::none()));
        // Close is both hovered and pressed while the panel moves, a mix of states the other
        // window bar samples don't cover.
        save("window_bar_moving_" + tag, draw_window_bar(lang, true, close, close));

        // The pill texts come from the catalog by number, with the values in braces filled in, so
        // real translations are measured and not the short English words used above.
        WristPill minutes = pill(format_message(lang, 97, { "1", "15" }), 0);
        minutes.sub = text(125);
        save("pill_minutes_" + tag, draw_wrist_pill(minutes, lang, false, false));
        save("pill_recording_" + tag, draw_wrist_pill(pill(text(msg::recording_mark), 1), lang, false, false));
        save("pill_now_" + tag, draw_wrist_pill(pill(text(94), 2), lang, true, false));
        save("pill_check_" + tag, draw_wrist_pill(pill(text(95), 3), lang, false, true));
        // The only sample with a hint, and so the only one in the taller form.
        WristPill update = pill(format_message(lang, 96, { "59" }), 0);
        update.hint = format_message(lang, 126, { "0.1.68" });
        save("pill_update_" + tag, draw_wrist_pill(update, lang, false, false));
    }
    // The dots carry no text, so they are drawn once and not for each language.
    for (std::uint8_t colour = 0; colour < 5; ++colour) {
        save(fmt::format("dot_{}", colour), draw_status_dot(colour));
    }
    EXPECT_EQ(problems, 0U) << report;
    // Saving must add exactly one line to the report for each picture: 31 for each language and 5
    // for the dots. The cast matches the signed result of std::count.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), static_cast<std::ptrdiff_t>(pictures));
}

}
}
