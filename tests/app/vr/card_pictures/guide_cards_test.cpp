// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/guide_cards.h"

#include <gtest/gtest.h>

#include <array>

namespace velmarin::vr::guide_cards_tests {
namespace {

using Rgba = std::array<int, 4>;

// Pixels lie row by row, four bytes each, so (80, 2) in a picture 1200 wide starts at byte (2 *
// 1200 + 80) * 4 = 9920. Nothing checks the range: x and y must lie inside the picture. The bytes
// become int so that a failed comparison prints numbers.
Rgba rgba_at(PanelPicture const& picture, std::int32_t x, std::int32_t y)
{
    auto const* p = &picture.image.pixels[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
    return { p[0], p[1], p[2], p[3] };
}

// Splits 0xRRGGBB and adds full alpha: 0xF6B896 gives { 246, 184, 150, 255 }. The red part is
// shifted but not masked, so the value must fit in 24 bits.
Rgba opaque(std::uint32_t hex) { return { static_cast<int>(hex >> 16), static_cast<int>((hex >> 8) & 0xFF), static_cast<int>(hex & 0xFF), 255 }; }

GuideCardCue cue(GuideStep step, bool osc_just_on = false, bool small = false) { return { step, osc_just_on, small }; }

TEST(GuideCardTexts, TextsOfEachStep)
{
    using Chips = std::vector<std::string>;
    // A row holds plain texts although the function may return nothing; an empty result compares
    // unequal to them, so the row then fails.
    struct Case {
        GuideCardCue cue;
        Lang lang;
        bool in_vr;
        GuideCardText texts;
    };
    // The two English Osc rows differ only in in_vr, which changes the first chips. The Camera
    // rows show that osc_just_on changes the title and leaves the hint about the menu button.
    // std::nullopt marks steps without a second text.
    Case const cases[] = {
        { cue(GuideStep::Osc), Lang::En, true,
            { "First, turn on OSC!", Chips { "Action Menu (hold B/Y)", "Action Menu", "Options", "OSC", "Enabled" },
                "Velmarin uses it to capture. Takes 30 seconds" } },
        { cue(GuideStep::Osc), Lang::En, false,
            { "First, turn on OSC!", Chips { "R key", "Action Menu", "Options", "OSC", "Enabled" },
                "Velmarin uses it to capture. Takes 30 seconds" } },
        { cue(GuideStep::Camera, true), Lang::ZhHant, true, { "OSC 已開啟！打開 VRChat 的相機看看", {}, "可以從選單的相機按鈕打開" } },
        { cue(GuideStep::Camera, true), Lang::Ja, true,
            { "OSC オンになったよ！ VRChat のカメラを開いてみて", {}, "メニューのカメラのボタンから開けるよ" } },
        { cue(GuideStep::Camera, false), Lang::Ko, true, { "VRChat 카메라를 열어 보세요", {}, "메뉴의 카메라 버튼으로 열 수 있어요" } },
        { cue(GuideStep::OscCheck), Lang::En, true, { "Checking OSC…", {}, "If it's on, we'll move on right away" } },
        { cue(GuideStep::Shutter), Lang::En, true, { "Press the shutter to capture 3 seconds", {}, "Just opening the camera doesn't record" } },
        { cue(GuideStep::Recording), Lang::En, true, { "Recording… hold for 3 seconds", {}, std::nullopt } },
        { cue(GuideStep::Send), Lang::En, true, { "Got it! Pick where to send it (just you is OK too)", {}, std::nullopt } },
        { cue(GuideStep::Done), Lang::Ja, true, { "できた！ これで毎日の 3 秒が残せるよ", {}, std::nullopt } },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(guide_card_texts(c.cue, c.lang, c.in_vr), c.texts) << c.texts.title;
    }
    // Launch has no card, so the texts and both drawing functions must all come back empty.
    EXPECT_FALSE(guide_card_texts(cue(GuideStep::Launch), Lang::En, true));
    EXPECT_FALSE(draw_guide_card(cue(GuideStep::Launch), Lang::En, true, 0.0F, false));
    EXPECT_FALSE(draw_guide_card_wide(cue(GuideStep::Launch), Lang::En, 0.0F, 2688, true, true));
}

TEST(GuideCardTexts, TheHeadsetsCardFollowsTheGuideCue)
{
    struct Case {
        GuideCue cue;
        GuideCardCue card;
    };
    // Two rules are covered. Emphasis 0 gives the large card, while 1 and 3 give the small one.
    // osc_just_on needs both the second member and GuideOsc::On: { 0, false, On } and { 1, true,
    // Off } each miss one half and give false.
    Case const cases[] = {
        { { 0, true, GuideOsc::On, GuideStep::Camera }, cue(GuideStep::Camera, true, false) },
        { { 1, true, GuideOsc::On, GuideStep::Camera }, cue(GuideStep::Camera, true, true) },
        { { 3, true, GuideOsc::On, GuideStep::Shutter }, cue(GuideStep::Shutter, true, true) },
        { { 1, true, GuideOsc::Unknown, GuideStep::Osc }, cue(GuideStep::Osc, false, true) },
        { { 0, false, GuideOsc::On, GuideStep::Camera }, cue(GuideStep::Camera, false, false) },
        { { 1, true, GuideOsc::Off, GuideStep::Camera }, cue(GuideStep::Camera, false, true) },
    };
    // The fields are compared one at a time so that a failure names the field. int { } prints the
    // emphasis as a number even if its type is character-sized.
    for (Case const& c : cases) {
        GuideCardCue const card = guide_card_cue(c.cue);
        EXPECT_EQ(card.step, c.card.step);
        EXPECT_EQ(card.osc_just_on, c.card.osc_just_on) << "emphasis " << int { c.cue.emphasis };
        EXPECT_EQ(card.small, c.card.small) << "emphasis " << int { c.cue.emphasis };
    }
}

/// The row of the step dots: where the first dot's middle column has a dot colour.
std::optional<std::int32_t> dot_row(PanelPicture const& picture)
{
    // Scans column 80 downwards, so the row returned is the top of the dot. Only the passed and
    // current colours match, which is enough because the first dot has one of them from the first
    // step on. No match means the card has no dots.
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(picture.height); ++y) {
        Rgba const p = rgba_at(picture, 80, y);
        if (p == opaque(0xF6B896) || p == opaque(0xEE6A2F)) {
            return y;
        }
    }
    return std::nullopt;
}

TEST(DrawGuideCard, StepDotsShowWhereTheGuideIs)
{
    auto const camera = draw_guide_card(cue(GuideStep::Camera), Lang::En, true, 0.0F, false);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->width, 1200U);
    EXPECT_TRUE(camera->zones.empty());
    auto const row = dot_row(*camera);
    ASSERT_TRUE(row);
    // Two rows below the top keeps the samples off the dot's edge. The sampled columns are the
    // dots' middles with gaps of 12: 70 to 90, 102 to 122, 134 to 178, 190 to 210 and 222 to 242.
    std::int32_t const y = *row + 2;
    // Dots from x 70: two passed (20 wide), the current one (44 wide), two to come.
    EXPECT_EQ(rgba_at(*camera, 80, y), opaque(0xF6B896));
    EXPECT_EQ(rgba_at(*camera, 112, y), opaque(0xF6B896));
    EXPECT_EQ(rgba_at(*camera, 156, y), opaque(0xEE6A2F));
    EXPECT_EQ(rgba_at(*camera, 200, y), opaque(0xE3DAD0));
    EXPECT_EQ(rgba_at(*camera, 232, y), opaque(0xE3DAD0));

    auto const done = draw_guide_card(cue(GuideStep::Done), Lang::En, true, 0.0F, false);
    ASSERT_TRUE(done);
    auto const done_row = dot_row(*done);
    ASSERT_TRUE(done_row);
    // At Done no dot is the wide current one, so the middles are an even 20 + 12 = 32 apart. The
    // fourth is therefore at 176, where the Camera card had it at 200.
    for (std::int32_t x : { 80, 112, 144, 176, 208 }) {
        EXPECT_EQ(rgba_at(*done, x, *done_row + 2), opaque(0xF6B896)) << "every dot passed, x " << x;
    }

    auto const small = draw_guide_card(cue(GuideStep::Camera, false, true), Lang::En, true, 0.0F, false);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 960U);
    EXPECT_FALSE(dot_row(*small)) << "the small card has no dots";
    EXPECT_LT(small->height, camera->height);
}

TEST(DrawGuideCard, BubbleOnTransparentGround)
{
    // The cards the program draws: the headset's card and its compact card (with the action
    // menu's long-press hint), and the desktop's narrow card (with the key).
    struct Case {
        bool small;
        bool in_vr;
        bool narrow;
        std::uint32_t width;
    };
    for (Case const c : { Case { false, true, false, 1200 }, Case { true, true, false, 960 }, Case { false, false, true, 760 } }) {
        auto const card = draw_guide_card(cue(GuideStep::Osc, false, c.small), Lang::Ja, c.in_vr, 0.0F, c.narrow);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->width, c.width);
        EXPECT_LE(card->height, 640U);
        EXPECT_EQ(card->image.pixels.size(), std::size_t { card->width } * card->height * 4);
        EXPECT_EQ(rgba_at(*card, 0, 0)[3], 0) << "outside the bubble only shadow, none in the corner";
        // Column 100, 60 rows above the bottom, is a spot inside the body at all three widths and
        // clear of the text, so the exact paper colour can be expected.
        EXPECT_EQ(rgba_at(*card, 100, static_cast<std::int32_t>(card->height) - 60), opaque(0xFFFDF8))
            << "inside the body the paper shows";
        EXPECT_TRUE(card->image.overflow.empty()) << c.width << " wide";
    }
}

TEST(DrawGuideCardWide, WidthIsClampedAndShortCardsAreCentred)
{
    // EXPECT is used because ASSERT can't return from a lambda that yields a value; an empty
    // picture stands in after a failure.
    auto const wide = [](std::int32_t max_width, GuideStep step) {
        auto picture = draw_guide_card_wide(cue(step), Lang::En, 0.0F, max_width, false, true);
        EXPECT_TRUE(picture);
        return picture ? std::move(*picture) : PanelPicture {};
    };
    // The limit is clamped to 1100 to 2688 before drawing, so a value outside must give the very
    // same pixels as the nearest bound. It is a maximum and not the final width, hence the
    // EXPECT_LE checks.
    PanelPicture const narrowest = wide(500, GuideStep::Osc);
    PanelPicture const at_least = wide(1100, GuideStep::Osc);
    EXPECT_EQ(narrowest.width, at_least.width);
    EXPECT_EQ(narrowest.image.pixels, at_least.image.pixels) << "500 is drawn as 1100";
    EXPECT_LE(narrowest.width, 1100U);
    PanelPicture const widest = wide(4000, GuideStep::Osc);
    EXPECT_EQ(widest.image.pixels, wide(2688, GuideStep::Osc).image.pixels) << "4000 is drawn as 2688";
    EXPECT_LE(widest.width, 2688U);

    PanelPicture const short_card = wide(2688, GuideStep::Recording);
    EXPECT_EQ(short_card.height, 336U);
    EXPECT_TRUE(short_card.image.overflow.empty());
    // Centred: as much room above the bubble as below it.
    std::int32_t first_paper = -1;
    std::int32_t last_paper = -1;
    // The first paper row is kept and the last one is overwritten until the end, so text between
    // them doesn't matter. Paper from row 60 to row 275 would leave 60 rows above and 336 - 275 -
    // 1 = 60 below.
    for (std::int32_t y = 0; y < 336; ++y) {
        if (rgba_at(short_card, 120, y) == opaque(0xFFFDF8)) {
            first_paper = first_paper < 0 ? y : first_paper;
            last_paper = y;
        }
    }
    // With no paper found both values stay -1, and the comparison below would mean nothing.
    ASSERT_GE(first_paper, 0);
    EXPECT_NEAR(first_paper, 336 - last_paper - 1, 2) << "the body sits in the middle of the picture";
}

}
}
