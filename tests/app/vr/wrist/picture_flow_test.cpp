// SPDX-License-Identifier: MIT
#include "app/vr/wrist/picture_flow.h"

#include "app/vr/wrist/wrist_test_aids.h"

#include <gtest/gtest.h>

namespace velmarin::vr {
namespace {

PanelPicture picture(std::uint32_t width, std::uint32_t height)
{
    PanelPicture p;
    p.width = width;
    p.height = height;
    // The pixels are filler whose length does not match the size. The byte is the width modulo
    // 256, so 576 gives 64 and 256 gives 0.
    p.image.pixels.assign(16, static_cast<std::uint8_t>(width));
    return p;
}

CaptureTexts badge_texts(std::string text) { return { std::move(text), {}, {}, 2 }; }

// Shows the request the way the tick does: on screen, from the cache, or drawn.
PictureSource::Kind show(WristState& wrist, WristPicture const& request)
{
    PictureSource source = wrist_picture_source(wrist, request);
    if (source.kind == PictureSource::Kind::Draw) {
        source.picture = picture(std::holds_alternative<WristPicture::Card>(request.value) ? 576 : 256, 114);
    }
    // This runs for drawn and cached pictures alike, so a cached one also becomes the picture on
    // screen. A source without a picture leaves the state as it was.
    if (source.picture) {
        wrist_picture_shown(wrist, request, std::move(*source.picture));
    }
    return source.kind;
}

TEST(WristPictures, RequestsComeFromTheCacheWhenSeenBefore)
{
    using K = PictureSource::Kind;
    WristState wrist;
    WristPicture const badge { WristPicture::Badge { badge_texts("Now"), false, false, Lang::En } };
    WristCard card;
    card.title = "Post this clip?";
    WristPicture const card_picture { WristPicture::Card { card, {}, {}, {}, Lang::En } };
    WristPicture const dot { WristPicture::Dot { 2 } };

    EXPECT_EQ(show(wrist, badge), K::Draw);
    EXPECT_EQ(show(wrist, badge), K::OnScreen);
    EXPECT_EQ(show(wrist, card_picture), K::Draw);
    EXPECT_EQ(show(wrist, badge), K::Cached) << "switching back draws nothing";
    EXPECT_EQ(show(wrist, dot), K::Draw);
    EXPECT_EQ(show(wrist, badge), K::Cached);
    EXPECT_EQ(show(wrist, dot), K::Draw) << "dots are drawn again";
    // Asked while the dot is on screen, so the targets of the badge and card shown earlier must be
    // gone by now.
    EXPECT_EQ(wrist.touch_targets.size(), 0U);

    // Eight different texts give eight different requests, enough to push entries out. The size
    // limit is checked after each one, so the cache may not exceed it even for a moment.
    for (int i = 0; i < 8; ++i) {
        show(wrist, WristPicture { WristPicture::Badge { badge_texts(std::to_string(i)), false, false, Lang::En } });
        EXPECT_LE(wrist.picture_cache.size(), wrist_picture_cache_size);
    }
    EXPECT_EQ(show(wrist, WristPicture { WristPicture::Badge { badge_texts("7"), false, false, Lang::En } }), K::OnScreen);
    // Ask for "2" before "1": drawing "1" again adds a new picture, which may itself push out an
    // old one.
    EXPECT_EQ(show(wrist, WristPicture { WristPicture::Badge { badge_texts("2"), false, false, Lang::En } }), K::Cached);
    EXPECT_EQ(show(wrist, WristPicture { WristPicture::Badge { badge_texts("1"), false, false, Lang::En } }), K::Draw)
        << "the oldest fell out";
    EXPECT_EQ(wrist.touch_targets.size(), 1U) << "the badge's one target";
    EXPECT_EQ(wrist.picture_width, 256U);

    // Equality has to cover hover and language. If either were ignored, a cached picture with the
    // wrong look or the wrong language would be reused.
    WristPicture hovered = card_picture;
    std::get<WristPicture::Card>(hovered.value).hover = PanelAction::of(PanelActionCode::PostStaged);
    EXPECT_FALSE(wrist_picture_eq(hovered, card_picture));
    WristPicture other_lang = card_picture;
    std::get<WristPicture::Card>(other_lang.value).lang = Lang::Ja;
    EXPECT_FALSE(wrist_picture_eq(other_lang, card_picture));
    EXPECT_FALSE(wrist_picture_eq(badge, dot));
}

TEST(WristPictures, RequestLooksFollowTheInput)
{
    WristState wrist;
    WristCard card;
    card.buttons = { card_button("Post", PanelAction::of(PanelActionCode::PostStaged), true, true) };
    EXPECT_FALSE(wrist_picture_request(wrist, &card, badge_texts("Now"), 1, Lang::En, 0)) << "nothing on screen";

    wrist.kind = WristItemKind::Card;
    // Three different actions are used so that a mix-up between hover, press and flash shows as a
    // wrong code.
    wrist.laser_hover = PanelAction::of(PanelActionCode::Retake);
    wrist.touch.armed = PanelAction::of(PanelActionCode::PostStaged);
    wrist.click_flash = PanelAction::of(PanelActionCode::Later);
    wrist.click_flash_until = 1150;
    auto request = wrist_picture_request(wrist, &card, std::nullopt, 1, Lang::En, 1149);
    ASSERT_TRUE(request);
    // This reference points into the request, so it must be read before the request is assigned
    // again below.
    auto const& looks = std::get<WristPicture::Card>(request->value);
    EXPECT_EQ(looks.hover.code(), 39) << "the laser's hover when the finger hovers nothing";
    EXPECT_EQ(looks.press.code(), 38);
    EXPECT_EQ(looks.flash.code(), 36);
    // The end time is exclusive: with an end of 1150 the flash is still there at 1149 and gone at
    // 1150.
    request = wrist_picture_request(wrist, &card, std::nullopt, 1, Lang::En, 1150);
    EXPECT_TRUE(std::get<WristPicture::Card>(request->value).flash.is_none()) << "the flash ended";
    EXPECT_FALSE(wrist_picture_request(wrist, nullptr, std::nullopt, 1, Lang::En, 1150));

    wrist.kind = WristItemKind::Badge;
    // The laser hover and the armed touch set for the card are still in the state, so the badge
    // sees the same input.
    request = wrist_picture_request(wrist, nullptr, badge_texts("Now"), 1, Lang::En, 1200);
    auto const& badge = std::get<WristPicture::Badge>(request->value);
    EXPECT_FALSE(badge.hovered) << "a badge without a variant is never hovered";
    EXPECT_TRUE(badge.pressed);
    wrist.badge = BadgeVariant::CanCapture;
    EXPECT_TRUE(std::get<WristPicture::Badge>(wrist_picture_request(wrist, nullptr, badge_texts("Now"), 1, Lang::En, 1200)->value)
                    .hovered);

    wrist.kind = WristItemKind::Dot;
    EXPECT_FALSE(wrist_picture_request(wrist, nullptr, std::nullopt, std::nullopt, Lang::En, 1200)) << "no colour";
}

TEST(WristPictures, TransformsMarksAndDumpNames)
{
    WristState wrist;
    Pose34 transform { { { 0, 0, 1, 0.065F }, { -1, 0, 0, 0 }, { 0, -1, 0, -0.03F } } };
    // A due transform is remembered by the call itself, which is why the same question gives the
    // opposite answer next time.
    EXPECT_TRUE(wrist_transform_due(wrist, 3, transform));
    EXPECT_FALSE(wrist_transform_due(wrist, 3, transform));
    EXPECT_TRUE(wrist_transform_due(wrist, 4, transform)) << "another device";
    transform[0][3] = 0.105F;
    EXPECT_TRUE(wrist_transform_due(wrist, 4, transform)) << "another number";
    wrist.pinned = transform;
    transform[0][3] = 0.065F;
    // The number did change, from 0.105 back to 0.065, so the pin alone holds the transform back.
    EXPECT_FALSE(wrist_transform_due(wrist, 4, transform)) << "pinned";

    EXPECT_EQ(recording_mark_step(1000, 1999), 1);
    EXPECT_EQ(recording_mark_step(1000, 2000), 2);
    EXPECT_EQ(recording_mark_step(1000, 60'000), 3);
    // A start later than the clock gives the first step, so the difference must not wrap round as
    // an unsigned number.
    EXPECT_EQ(recording_mark_step(1000, 10), 1);

    // The number is padded to at least eight digits, and longer ones keep every digit, as the
    // 13-digit case shows.
    EXPECT_EQ(wrist_dump_name(1234, WristItemKind::Badge), "wrist-00001234-pill.png");
    EXPECT_EQ(wrist_dump_name(1'800'000'000'000, WristItemKind::Card), "wrist-1800000000000-card.png");
    EXPECT_FALSE(wrist_dump_name(1, WristItemKind::None));
}

}
}
