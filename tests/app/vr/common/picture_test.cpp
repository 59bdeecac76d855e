// SPDX-License-Identifier: MIT
#include "app/vr/common/picture.h"

#include <gtest/gtest.h>

#include <array>

namespace velmarin::vr {
namespace {

// Checks how a panel button's look is chosen and how that look is painted. button_look is tested
// as a plain function over actions, with page_tile naming the numbered tiles. The painting test
// draws one button on a small canvas through button_picture and reads single pixels back with
// rgb_at, so it depends on exact colours and on the button's place at (10, 10).
PanelAction page_tile(std::uint8_t n) { return PanelAction::page(PageAction::Tile, n); }

TEST(ButtonLook, LitOverPressedOverHovered)
{
    PanelAction const none = PanelAction::none();
    PanelAction const back = PanelAction::page(PageAction::Back);
    struct Case {
        PanelAction action, hovered, pressed, lit;
        ButtonLook look;
    };
    // Lit is tested first, then Pressed, then Hovered, each by comparing actions. The number 9
    // makes no difference to Back. An action of none gets no special treatment: it equals a lit
    // value of none and so counts as Lit.
    Case const cases[] = {
        { page_tile(3), page_tile(3), page_tile(3), none, ButtonLook::Pressed },
        { page_tile(3), page_tile(3), page_tile(3), page_tile(3), ButtonLook::Lit },
        { page_tile(3), page_tile(3), none, none, ButtonLook::Hovered },
        { page_tile(3), page_tile(4), page_tile(4), page_tile(4), ButtonLook::Idle },
        { back, PanelAction::page(PageAction::Back, 9), none, none, ButtonLook::Hovered },
        { none, none, none, none, ButtonLook::Lit },
        { back, none, none, none, ButtonLook::Idle },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(button_look(c.action, c.hovered, c.pressed, c.lit), c.look) << action_debug_text(c.action);
    }
}

std::array<int, 3> rgb_at(draw::CanvasImage const& image, int width, int x, int y)
{
    // Pixels lie row by row, 4 bytes each, and the fourth is left out. For width 400, (12, 70)
    // starts at byte (70 * 400 + 12) * 4 = 112'048. Width must be the canvas width, and the point
    // must lie inside it.
    auto const* p = &image.pixels[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
    return { p[0], p[1], p[2] };
}

draw::CanvasImage button_picture(PanelButton const& button, int height, ButtonLook look)
{
    auto canvas = draw::canvas_new(400, 140, Lang::En);
    EXPECT_TRUE(canvas);
    draw::canvas_clear(*canvas, 0);
    draw_panel_button(*canvas, button, { 10, 10, 300, height }, look);
    return draw::canvas_finish(std::move(*canvas), 0);
}

TEST(DrawPanelButton, HoverRingInsetAndDisabledLook)
{
    PanelButton button { "Post", PanelAction::of(PanelActionCode::PostStaged), true, false, 0 };
    std::array<int, 3> const ring { 0xFD, 0xE6, 0x8A };
    // Each channel moves 0.08 of the way to 255: 0x2F is 47, and 47 + 208 * 0.08 = 63.6, rounded
    // to 64 or 0x40.
    std::array<int, 3> const lighter { 0x40, 0x47, 0x58 }; // #2F374A lightened by 0.08

    // Height 120: the face is inset by 5 px (120 / 24).
    draw::CanvasImage const tall = button_picture(button, 120, ButtonLook::Hovered);
    // The button starts at x 10, so a 5 px ring covers 10 to 14 and the face begins at 15. y 70 is
    // half the height, away from the corners.
    EXPECT_EQ(rgb_at(tall, 400, 12, 70), ring);
    EXPECT_EQ(rgb_at(tall, 400, 14, 70), ring);
    EXPECT_EQ(rgb_at(tall, 400, 15, 70), lighter);
    EXPECT_EQ(rgb_at(tall, 400, 60, 16), lighter);
    EXPECT_EQ(rgb_at(tall, 400, 60, 14), ring);

    // Height 80: inset 4.
    draw::CanvasImage const low = button_picture(button, 80, ButtonLook::Hovered);
    // 80 / 24 is only 3.3, yet the inset is 4: the ring ends at x 13.
    EXPECT_EQ(rgb_at(low, 400, 13, 50), ring);
    EXPECT_EQ(rgb_at(low, 400, 14, 50), lighter);

    draw::CanvasImage const pressed = button_picture(button, 80, ButtonLook::Pressed);
    // x 12 lies where a hovered button has its ring, so this and the lit sample also show that
    // only hovering draws one.
    EXPECT_EQ(rgb_at(pressed, 400, 12, 50), (std::array<int, 3> { 0x29, 0x30, 0x41 }));
    draw::CanvasImage const lit = button_picture(button, 80, ButtonLook::Lit);
    EXPECT_EQ(rgb_at(lit, 400, 12, 50), (std::array<int, 3> { 0x78, 0x7D, 0x89 }));

    // A disabled button is idle whatever the look; its label is drawn.
    button.enabled = false;
    draw::CanvasImage const disabled = button_picture(button, 80, ButtonLook::Hovered);
    EXPECT_EQ(rgb_at(disabled, 400, 12, 50), (std::array<int, 3> { 0x23, 0x27, 0x33 }));
    bool label_drawn = false;
    // Scans the middle row around the button's centre at x 160; one pixel unlike the face is
    // enough to prove that text was painted.
    for (int x = 100; x < 220; ++x) {
        label_drawn = label_drawn || rgb_at(disabled, 400, x, 50) != std::array<int, 3> { 0x23, 0x27, 0x33 };
    }
    EXPECT_TRUE(label_drawn);
    EXPECT_TRUE(disabled.overflow.empty());
}

}
}
