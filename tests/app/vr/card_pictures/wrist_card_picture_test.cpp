// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/wrist_card_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace velmarin::vr::wrist_card_picture_tests {
namespace {

using Rgb = std::array<int, 3>;

// The index assumes rows without padding and four bytes per pixel. Transparency is left out; the
// one test that needs it reads the fourth byte itself.
Rgb rgb_at(PanelPicture const& picture, std::int32_t x, std::int32_t y)
{
    auto const* p = &picture.image.pixels[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
    return { p[0], p[1], p[2] };
}

// Splits 0xEE6A2F into 238, 106 and 47. The top part is not masked, so a value above 0xFFFFFF
// would give a red that no pixel can match.
constexpr Rgb hex(std::uint32_t value)
{
    return { static_cast<int>(value >> 16), static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF) };
}

constexpr Rgb body = hex(0x1F1A17);
constexpr Rgb rim = hex(0x3B332E);
constexpr Rgb orange = hex(0xEE6A2F);

// The three actions select which button is hovered, pressed or lit; with none, the card is drawn
// idle. A failed drawing is reported here and yields an empty picture.
PanelPicture draw(WristCard const& card, PanelAction hovered = PanelAction::none(), PanelAction pressed = PanelAction::none(),
    PanelAction lit = PanelAction::none())
{
    auto picture = draw_wrist_card(card, Lang::En, hovered, pressed, lit);
    EXPECT_TRUE(picture);
    return picture ? std::move(*picture) : PanelPicture {};
}

// The hide button is on unless a card turns it off. It is turned off here so that a card with a
// mark has only the dial and the title, and the zones hold nothing but the test's own buttons.
WristCard dial(CardMark mark)
{
    WristCard card;
    card.mark = static_cast<std::uint8_t>(mark);
    card.title = "Ready to capture";
    card.offer_hide = false;
    return card;
}

/// The pixel on the dial's ring at `degrees` clockwise from straight up.
Rgb ring_at(PanelPicture const& picture, float degrees)
{
    // The ring's centre is (160, 192) and its middle line has radius 128. Sine drives x and cosine
    // is subtracted from y because y grows downwards: 0 degrees gives (160, 64) and 90 degrees
    // gives (288, 192). Rounding down picks the pixel that contains the point.
    float const angle = degrees * std::numbers::pi_v<float> / 180.0F;
    return rgb_at(picture, static_cast<std::int32_t>(std::floor(160.0F + 128.0F * std::sin(angle))),
        static_cast<std::int32_t>(std::floor(192.0F - 128.0F * std::cos(angle))));
}

TEST(DrawWristCard, HeightFollowsTheHintAndTheHideButton)
{
    struct Case {
        CardMark mark;
        bool hint;
        bool hide;
        std::uint32_t height;
    };
    // The base height is 384, and a hint or the hide button adds a strip of 84 to make 468. The
    // mark makes no difference to the height.
    Case const cases[] = {
        { CardMark::Standard, false, false, 384 },
        { CardMark::Standard, true, false, 468 },
        { CardMark::Standard, false, true, 468 },
        { CardMark::CaptureWindow, false, false, 384 },
        { CardMark::Done, true, false, 468 },
    };
    for (Case const& c : cases) {
        WristCard card = dial(c.mark);
        card.offer_hide = c.hide;
        if (c.hint) {
            card.hint = "Menu: hold B, Y or the menu button";
        }
        PanelPicture const picture = draw(card);
        EXPECT_EQ(picture.width, 576U);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.image.pixels.size(), 576U * c.height * 4);
        // Byte 3 is the alpha of the top-left pixel.
        EXPECT_EQ(picture.image.pixels[3], 0) << "the rounded corner is transparent";
    }
}

// The hide button takes zone 0, so the card's own buttons start at index 1. Anything that maps
// zones back to buttons by position has to allow for that shift.
TEST(DrawWristCard, HideButtonComesFirstThenThePlacedButtons)
{
    WristCard card;
    card.title = "Post this clip?";
    card.buttons = { card_button("Post", PanelAction::of(PanelActionCode::PostStaged), true, true),
        card_button("Later", PanelAction::of(PanelActionCode::Later), false, false) };
    PanelPicture const picture = draw(card);
    ASSERT_EQ(picture.zones.size(), 3U);
    HitZone const& hide = picture.zones[0];
    // std::array deduces one element type from its values, so the narrower action code and enabled
    // flag are widened to int first. The zone ends at 308 + 244 = 552, which leaves a margin of 24
    // in the 576 wide card.
    EXPECT_EQ((std::array { hide.x, hide.y, hide.w, hide.h, int { hide.action.code() }, int { hide.enabled } }),
        (std::array { 308, 386, 244, 68, 48, 1 }));
    EXPECT_EQ((std::array { picture.zones[1].x, picture.zones[1].w, int { picture.zones[1].action.code() } }),
        (std::array { 24, 249, 38 }));
    EXPECT_EQ(picture.zones[2].enabled, 0);
    // 386 + 34 is the middle of the button's 68 rows, clear of its corners. The next check, two
    // pixels to the left of the zone, must show the card itself.
    EXPECT_EQ(rgb_at(picture, 308 + 1, 386 + 34), hex(0x4A3F39)) << "the hide button's border starts at its zone";
    EXPECT_EQ(rgb_at(picture, 306, 386 + 34), body);
    // The row starts at y 216 and is 144 high, so 216 + 72 is its middle. The second button starts
    // at 302, after the first one's 249 pixels and the gap.
    EXPECT_EQ(rgb_at(picture, 24 + 2, 216 + 72), orange) << "the primary button fills its zone";
    EXPECT_EQ(rgb_at(picture, 302 + 2, 216 + 72), hex(0x2E2723)) << "a disabled button is the dim plate";
}

TEST(DrawWristCard, LooksDoNotChangeADisabledButton)
{
    WristCard card;
    card.title = "Post this clip?";
    PanelAction const post = PanelAction::of(PanelActionCode::PostStaged);
    card.buttons = { card_button("Post", post, true, false) };
    PanelPicture const idle = draw(card);
    // The same action is passed in turn as hovered, pressed and lit. Comparing whole pictures
    // catches a change anywhere on the card, not just on the button.
    EXPECT_EQ(draw(card, post).image.pixels, idle.image.pixels);
    EXPECT_EQ(draw(card, PanelAction::none(), post).image.pixels, idle.image.pixels);
    EXPECT_EQ(draw(card, PanelAction::none(), PanelAction::none(), post).image.pixels, idle.image.pixels);
    card.buttons[0].enabled = true;
    // Both sides are drawn from the enabled card. Comparing with the idle picture above would
    // prove nothing, since enabling the button changes its face even without a hover.
    EXPECT_NE(draw(card, post).image.pixels, draw(card).image.pixels) << "an enabled one is hovered";
}

TEST(DrawWristCard, BodyShowsTwoLinesAtMost)
{
    WristCard card;
    card.title = "Couldn't capture";
    card.offer_hide = false;
    card.body = "OSC is off\nAction Menu → Options → OSC → Enabled\nThird line";
    PanelPicture const picture = draw(card);
    // Counts exact matches only, between the side margins of 24, which makes 528 columns. Blended
    // letter edges do not count, so the thresholds stay well below the real size of the lettering.
    auto const count = [&](Rgb colour, std::int32_t top, std::int32_t bottom) {
        int n = 0;
        for (std::int32_t y = top; y < bottom; ++y) {
            for (std::int32_t x = 24; x < 552; ++x) {
                n += rgb_at(picture, x, y) == colour ? 1 : 0;
            }
        }
        return n;
    };
    // Each line has a band of 55 rows, 86 to 141 and 141 to 196, so a colour in the wrong band
    // shows that the lines were swapped or moved.
    EXPECT_GT(count(hex(0xFAF5EC), 86, 141), 20) << "the first line in cream";
    EXPECT_GT(count(hex(0xB5A99F), 141, 196), 20) << "the second in the muted colour";
    // The card has neither buttons nor a hide button, so all 528 * 104 pixels under the second
    // line must be plain card. A single pixel of a third line would fail this.
    EXPECT_EQ(count(body, 196, 300), 528 * 104) << "no third line";
}

TEST(DrawWristCard, LongSendPreviousLabelIsNotReported)
{
    std::string const label = "Send to the group with the longest name anyone has ever given a group of friends, twice over";
    WristCard card;
    card.title = "Where to send it?";
    card.buttons = { card_button(label, PanelAction::of(PanelActionCode::SendPrevious), true, true) };
    EXPECT_TRUE(draw(card).image.overflow.empty());
    // Only the action changes, while the label and the space for it stay the same. The exemption
    // from the overflow list therefore hangs on SendPrevious, not on the text.
    card.buttons[0].action = PanelAction::of(PanelActionCode::CardOk);
    EXPECT_EQ(draw(card).image.overflow, (std::vector<std::string> { label }));
}

TEST(DrawWristCard, CountdownRingAndDigit)
{
    WristCard card = dial(CardMark::Recording);
    card.mark_step = 5;
    PanelPicture const five = draw(card);
    EXPECT_EQ(rgb_at(five, 160, 64), hex(0xEF4444)) << "the ring's top";
    for (float degrees : { 90.0F, 180.0F, 300.0F }) {
        EXPECT_EQ(ring_at(five, degrees), hex(0xEF4444)) << "a number above 3 fills the ring, " << degrees;
    }
    // The window is a square of 180 around the centre (160, 192). The ring's middle line is 128
    // away and in another colour, so only the digit adds to the count.
    int digit = 0;
    for (std::int32_t y = 102; y < 282; ++y) {
        for (std::int32_t x = 70; x < 250; ++x) {
            digit += rgb_at(five, x, y) == hex(0xFAF5EC) ? 1 : 0;
        }
    }
    EXPECT_GT(digit, 200) << "the digit in the middle";

    // Each of the last three numbers stands for a third of the ring, so 1 fills 120 degrees: 100
    // is still red and 140 is bare.
    card.mark_step = 1;
    PanelPicture const one = draw(card);
    EXPECT_EQ(ring_at(one, 100.0F), hex(0xEF4444));
    EXPECT_EQ(ring_at(one, 140.0F), rim) << "a third of the ring";
}

TEST(DrawWristCard, CaptureDialRingEndsAtItsProgress)
{
    struct Case {
        std::uint16_t progress;
        std::vector<float> orange_at;
        std::vector<float> rim_at;
    };
    // Progress counts in thousandths of a turn: 250 ends at 90 degrees and 500 at 180. The samples
    // stay 10 degrees, about 22 pixels, away from those ends because the stroke's rounded end
    // reaches past them. Zero must leave even the start bare, and values above 1000 count as a
    // full ring.
    Case const cases[] = {
        { 0, {}, { 1.0F, 45.0F, 90.0F, 180.0F, 270.0F, 350.0F } },
        { 250, { 1.0F, 45.0F, 80.0F }, { 100.0F, 180.0F, 300.0F } },
        { 500, { 90.0F, 170.0F }, { 190.0F, 270.0F } },
        { 1000, { 1.0F, 90.0F, 180.0F, 270.0F, 359.0F }, {} },
        { 4000, { 1.0F, 135.0F, 225.0F, 359.0F }, {} },
    };
    for (Case const& c : cases) {
        WristCard card = dial(CardMark::CaptureWindow);
        card.progress = c.progress;
        card.buttons = { card_button("Capture", PanelAction::of(PanelActionCode::CaptureNow), true, true) };
        PanelPicture const picture = draw(card);
        for (float degrees : c.orange_at) {
            EXPECT_EQ(ring_at(picture, degrees), orange) << c.progress << " at " << degrees;
        }
        for (float degrees : c.rim_at) {
            EXPECT_EQ(ring_at(picture, degrees), rim) << c.progress << " at " << degrees;
        }
        // This point is 92 pixels above the centre, inside the circle's radius of 105 but above
        // the label.
        EXPECT_EQ(rgb_at(picture, 160, 100), orange) << "the Capture button's face";
    }
}

TEST(DrawWristCard, DialWithoutCircleButtonIsAPlainDisc)
{
    WristCard card = dial(CardMark::CaptureWindow);
    card.buttons = { card_button("Later", PanelAction::of(PanelActionCode::Later), false, true) };
    PanelPicture const picture = draw(card);
    for (std::int32_t y = 124; y < 260; y += 3) {
        for (std::int32_t x = 72; x < 248; x += 3) {
            // The scanned box reaches up to about 111 pixels from the centre at its corners, so
            // points beyond 100 are skipped to stay inside the disc. Adding 0.5 measures from the
            // pixel's centre.
            if (std::hypot(x + 0.5 - 160, y + 0.5 - 192) < 100) {
                ASSERT_EQ(rgb_at(picture, x, y), orange) << x << "," << y << ": no label";
            }
        }
    }
    // The disc gets no zone of its own without a Capture button; the only zone is that of Later,
    // beside the dial.
    ASSERT_EQ(picture.zones.size(), 1U);
    EXPECT_EQ((std::array { picture.zones[0].x, picture.zones[0].y }), (std::array { 322, 240 }));
}

TEST(DrawWristCard, DoneAndCameraWaitMarks)
{
    PanelPicture const done = draw(dial(CardMark::Done));
    EXPECT_EQ(rgb_at(done, 160, 64), hex(0x5FCF9A));
    EXPECT_EQ(rgb_at(done, 160, 192), hex(0x5FCF9A));
    // The corner is where the two arms of the mark meet. The next point lies 34 pixels left and 34
    // up from it, on the short arm.
    EXPECT_EQ(rgb_at(done, 148, 228), hex(0x2A2320)) << "the check mark's corner";
    EXPECT_EQ(rgb_at(done, 114, 194), hex(0x2A2320));

    PanelPicture const camera = draw(dial(CardMark::CameraWait));
    EXPECT_EQ(rgb_at(camera, 160, 64), orange) << "a dot every 10 degrees from the top";
    EXPECT_EQ(ring_at(camera, 30.0F), orange);
    // Five degrees is halfway between dots that are about 22 pixels apart on the ring. The check
    // asks only for a different colour, since a soft dot edge would be fine there.
    EXPECT_NE(ring_at(camera, 5.0F), orange) << "between two dots";
    EXPECT_EQ(rgb_at(camera, 160, 202), rim) << "the lens";
}

TEST(WristCoverage, ShapesOfTheCard)
{
    // The order is top-left, top-right, bottom-right, bottom-left, and the four sizes differ so
    // that a mix-up shows. Pixel (99, 10) is about 21.7 from the top-right corner's centre at (80,
    // 20), just outside its radius of 20; with the top-left radius of 10 it would be covered.
    CornerRadii const radii { 10.0F, 20.0F, 0.0F, 40.0F };
    EXPECT_EQ(rounded_rect_coverage4(0, 0, 100, 100, radii), 0.0F);
    EXPECT_EQ(rounded_rect_coverage4(50, 50, 100, 100, radii), 1.0F);
    EXPECT_EQ(rounded_rect_coverage4(99, 99, 100, 100, radii), 1.0F) << "a square corner";
    EXPECT_EQ(rounded_rect_coverage4(-1, 50, 100, 100, radii), 0.0F);
    EXPECT_EQ(rounded_rect_coverage4(100, 50, 100, 100, radii), 0.0F);
    EXPECT_EQ(rounded_rect_coverage4(3, 96, 100, 100, radii), 0.0F) << "the large bottom-left corner";
    EXPECT_EQ(rounded_rect_coverage4(99, 10, 100, 100, radii), 0.0F) << "the top-right corner";

    EXPECT_EQ(ring_progress_coverage(160, 64, 0.0F), 0.0F);
    EXPECT_EQ(ring_progress_coverage(160, 64, -1.0F), 0.0F);
    // Every ordered comparison with NaN is false, so a plain check for values up to zero would let
    // it through; it has to end as an empty ring as well.
    EXPECT_EQ(ring_progress_coverage(160, 64, std::nanf("")), 0.0F);
    // A thousandth of a turn is less than one pixel of arc, so it is the round cap that covers the
    // start pixel.
    EXPECT_EQ(ring_progress_coverage(160, 64, 0.001F), 1.0F) << "the start cap";
    EXPECT_EQ(ring_progress_coverage(160, 192, 1.0F), 0.0F) << "the centre is not on the ring";

    EXPECT_EQ(segment_coverage(10, 10, 10.5F, 10.5F, 50.5F, 10.5F), 1.0F);
    // Distances are measured from the pixel's centre: (30.5, 21.5) is 11 below the line at y 10.5,
    // exactly on the edge of the stroke. The pixel at x 62 is 12 past the end at 50.5 and gets
    // nothing.
    EXPECT_EQ(segment_coverage(30, 21, 10.5F, 10.5F, 50.5F, 10.5F), 0.5F) << "11 px from the line: half";
    EXPECT_EQ(segment_coverage(62, 10, 10.5F, 10.5F, 50.5F, 10.5F), 0.0F) << "past the round end";
}

}
}
