// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/hand_cue_card.h"

#include "core/draw/fonts.h"
#include "core/draw/png_file.h"
#include "support/png_read.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace velmarin::vr {
namespace {

using CardRgba = std::array<int, 4>;

CardRgba card_pixel(PanelPicture const& picture, int x, int y)
{
    auto const* p = &picture.image.pixels[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
    return { p[0], p[1], p[2], p[3] };
}

bool is_amber(CardRgba p) { return p[0] == 0xF5 && p[1] == 0x9E && p[2] == 0x0B; }

struct ArrowCentroid {
    double x { 0 };
    double y { 0 };
    int count { 0 };
};

// Where the fully covered arrow pixels lie.
ArrowCentroid amber_centroid(PanelPicture const& picture)
{
    ArrowCentroid c;
    for (int y = 0; y < static_cast<int>(picture.height); ++y) {
        for (int x = 0; x < static_cast<int>(picture.width); ++x) {
            if (is_amber(card_pixel(picture, x, y))) {
                c.x += x + 0.5;
                c.y += y + 0.5;
                ++c.count;
            }
        }
    }
    if (c.count > 0) {
        c.x /= c.count;
        c.y /= c.count;
    }
    return c;
}

PanelPicture cue_card(std::uint8_t hand, std::uint8_t blink, bool hand_notify = true, std::string_view text = "19:00 まで")
{
    auto drawn = draw_hand_cue_card({ text, Lang::Ja, hand, blink, hand_notify, 0 });
    EXPECT_TRUE(drawn.has_value());
    return drawn ? std::move(*drawn) : PanelPicture {};
}

class HandCueCard : public ::testing::Test {
protected:
    testing::TempDir dir;
    void SetUp() override { ASSERT_TRUE(draw::install_font_config(dir / "fontconfig")); }
};

// The right hand's arrow sits by the right edge and moves 10 px along its 45° direction in
// the second blink phase; every sample reads back from its PNG.
TEST_F(HandCueCard, RightHandArrowNearTheRightEdgeMovesTenPixelsWhenItBlinks)
{
    auto const folder = dir / "samples";
    std::filesystem::create_directories(folder);
    std::string report;
    std::uint64_t problems = 0;
    std::array<PanelPicture, 2> phases { cue_card(1, 0), cue_card(1, 1) };
    for (std::uint8_t blink = 0; blink < 2; ++blink) {
        auto const& picture = phases[blink];
        ASSERT_EQ(picture.width, 560U);
        ASSERT_EQ(picture.height, 150U);
        auto const name = "hand_cue_right_" + std::to_string(blink);
        draw::save_sample_png(folder, name, picture.image, picture.width, picture.height, report, problems);
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        EXPECT_EQ(testing::read_png_rgba(folder / (name + ".png"), w, h), picture.image.pixels);
    }
    EXPECT_EQ(problems, 0U) << report;

    auto const still = amber_centroid(phases[0]);
    auto const moved = amber_centroid(phases[1]);
    ASSERT_GT(still.count, 500);
    EXPECT_NEAR(still.x, 497, 12);
    EXPECT_NEAR(still.y, 75, 12);
    EXPECT_EQ(moved.count, still.count) << "the whole arrow stays on the card";
    double const step = 10.0 / std::sqrt(2.0);
    EXPECT_NEAR(moved.x - still.x, step, 0.25);
    EXPECT_NEAR(moved.y - still.y, step, 0.25);
}

// The left hand's card is the right hand's mirrored: the arrow by the left edge, pixel for
// pixel, and the corners cut alike.
TEST_F(HandCueCard, LeftHandCardMirrorsTheArrow)
{
    for (std::uint8_t blink = 0; blink < 2; ++blink) {
        auto const right = cue_card(1, blink);
        auto const left = cue_card(0, blink);
        int differing = 0;
        for (int y = 0; y < 150; ++y) {
            for (int x = 444; x < 560; ++x) {
                auto const r = card_pixel(right, x, y);
                auto const l = card_pixel(left, 559 - x, y);
                for (int channel = 0; channel < 4; ++channel)
                    differing += std::abs(r[channel] - l[channel]) > 1 ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0) << "blink " << int { blink };
        auto const c = amber_centroid(left);
        EXPECT_NEAR(c.x, 560 - amber_centroid(right).x, 0.25);
    }
}

// Only the exact background colour turns translucent (255 becomes 170); the text stays
// opaque. Without hand notifications there is no arrow.
TEST_F(HandCueCard, BackgroundIsTranslucentAndTheArrowNeedsHandNotifications)
{
    auto const picture = cue_card(1, 0);
    EXPECT_EQ(card_pixel(picture, 280, 3), (CardRgba { 0x0B, 0x0E, 0x14, 170 }));
    EXPECT_EQ(hand_cue_background_alpha(255), 170);
    EXPECT_EQ(card_pixel(picture, 0, 0)[3], 0) << "a pill: the corners are cut";
    int opaque_text = 0;
    for (int y = 10; y < 140; ++y) {
        for (int x = 150; x < 438; ++x) {
            auto const p = card_pixel(picture, x, y);
            opaque_text += p[0] == 0xF3 && p[1] == 0xF4 && p[2] == 0xF6 && p[3] == 255 ? 1 : 0;
        }
    }
    EXPECT_GT(opaque_text, 50);

    EXPECT_EQ(amber_centroid(cue_card(1, 0, false)).count, 0);
    EXPECT_EQ(amber_centroid(cue_card(0, 1, false)).count, 0);
}

// An empty time text asks the player to look at the place of the wrist card; a line feed
// splits the text into two lines, each inside its box.
TEST_F(HandCueCard, TextsFitTheirBoxes)
{
    for (std::uint8_t place = 0; place < 3; ++place) {
        auto const picture = draw_hand_cue_card({ "", Lang::En, 1, 0, true, place });
        ASSERT_TRUE(picture);
        EXPECT_TRUE(picture->image.overflow.empty()) << picture->image.overflow.front();
    }
    auto const two = cue_card(1, 0, true, "今の枠\n19:00 まで");
    EXPECT_TRUE(two.image.overflow.empty());
    EXPECT_FALSE(draw_hand_cue_card({ "", Lang::En, 1, 0, true, 0 })->image.pixels == draw_hand_cue_card({ "", Lang::En, 1, 0, true, 2 })->image.pixels)
        << "palm and wrist ask differently";
}

}
}
