// SPDX-License-Identifier: MIT
// Pointer positions into the web view's page: panel pixels to CSS pixels, the page hook's
// script, and the mouse events' parameter objects. Their delivery into a real page is in
// web_panel_test.
#include "app/vr/web_panel/web_pointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmarin {
namespace {

// Runs tables of inputs and expected results through the three pointer conversions, each tested on
// its own without a page or a running panel. Positions start as floats in panel pixels, become
// doubles in CSS pixels, and end as script text or a mouse event. The event is read in two ways,
// as JSON and as an optional page event, and the last test checks how the button state differs
// between them. NaN and infinity are followed through every stage.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();

TEST(WebPointer, PanelPixelsBecomeCssPixelsClampedAndRounded)
{
    struct Case {
        float x, y;
        // Empty means no position is expected: a coordinate that is not finite is refused, while
        // one far outside the panel is clamped.
        std::optional<std::pair<double, double>> css;
    } const cases[] = {
        { 1439.9f, 900.0f, std::pair { 919.36, 574.36 } },
        { -5.0f, 10.0f, std::pair { 0.0, 6.39 } },
        { 720.0f, 450.0f, std::pair { 460.0, 287.5 } },
        { 1e9f, -1e9f, std::pair { 919.36, 0.0 } },
        { nan_f, 10.0f, std::nullopt },
        { 10.0f, std::numeric_limits<float>::infinity(), std::nullopt },
    };
    for (auto const& c : cases) {
        // The expected values fit a scale of 920/1440, with the last panel pixel as the upper
        // limit: 1439 × 920/1440 = 919.361, rounded to 919.36. Both 1439.9 and 1e9 end there.
        auto css = panel_px_to_css(c.x, c.y);
        // Stops the test on a mismatch, so the reads below never dereference an empty expected
        // value.
        ASSERT_EQ(css.has_value(), c.css.has_value()) << c.x << "," << c.y;
        if (css) {
            EXPECT_DOUBLE_EQ(css->first, c.css->first) << c.x;
            EXPECT_DOUBLE_EQ(css->second, c.css->second) << c.y;
        }
    }
}

TEST(WebPointer, TheHookScriptCarriesOnlyTheKindWordAndNumbers)
{
    struct Case {
        VrPointerKind kind;
        double x, y;
        std::uint64_t hand;
        // Coordinates are written with one decimal, so 245.26 becomes 245.3 and 0 becomes 0.0. One
        // coordinate that is not finite leaves no script at all.
        std::optional<std::string> script;
    } const cases[] = {
        { VrPointerKind::Move, 245.26, 100.04, 1, "window.__velmarinVrPointer&&window.__velmarinVrPointer('move',245.3,100.0,1)" },
        { VrPointerKind::Down, 0, 574.36, 0, "window.__velmarinVrPointer&&window.__velmarinVrPointer('down',0.0,574.4,0)" },
        { VrPointerKind::Up, 919.36, 1, 1, "window.__velmarinVrPointer&&window.__velmarinVrPointer('up',919.4,1.0,1)" },
        { VrPointerKind::Cancel, 3, 4, 0, "window.__velmarinVrPointer&&window.__velmarinVrPointer('cancel',3.0,4.0,0)" },
        { VrPointerKind::Move, nan_d, 4, 0, std::nullopt },
        { VrPointerKind::Move, 3, -std::numeric_limits<double>::infinity(), 0, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(vrpanel_pointer_script(c.kind, c.x, c.y, c.hand), c.script) << vr_pointer_word(c.kind) << " " << c.x;
}

TEST(WebPointer, MouseEventParametersByKind)
{
    struct Case {
        std::uint8_t kind;
        double x, y;
        // Decides the buttons of a move or wheel turn. A press gives buttons 1 although this is
        // false in its rows, and a release gives 0 although it is true.
        bool held;
        double delta;
        std::string json;
        // The JSON is still written for a NaN, with null in its place, but no page event comes of
        // it.
        bool deliverable;
    } const cases[] = {
        { 0, 10.5, 20, false, 0, R"({"type":"mouseMoved","x":10.5,"y":20.0,"button":"none","buttons":0,"pointerType":"mouse"})", true },
        { 0, 10.5, 20, true, 0, R"({"type":"mouseMoved","x":10.5,"y":20.0,"button":"left","buttons":1,"pointerType":"mouse"})", true },
        { 1, 1, 2, false, 0, R"({"type":"mousePressed","x":1.0,"y":2.0,"button":"left","buttons":1,"clickCount":1,"pointerType":"mouse"})", true },
        { 2, 1, 2, true, 0, R"({"type":"mouseReleased","x":1.0,"y":2.0,"button":"left","buttons":0,"clickCount":1,"pointerType":"mouse"})", true },
        { 3, 1, 2, false, -66.5, R"({"type":"mouseWheel","x":1.0,"y":2.0,"button":"none","buttons":0,"deltaX":0,"deltaY":-66.5,"pointerType":"mouse"})", true },
        { 3, 1, 2, true, nan_d, R"({"type":"mouseWheel","x":1.0,"y":2.0,"button":"none","buttons":1,"deltaX":0,"deltaY":null,"pointerType":"mouse"})", false },
        { 1, nan_d, 2, false, 0, R"({"type":"mousePressed","x":null,"y":2.0,"button":"left","buttons":1,"clickCount":1,"pointerType":"mouse"})", false },
        // A kind past the wheel is a move.
        { 4, 1, 2, true, 5, R"({"type":"mouseMoved","x":1.0,"y":2.0,"button":"left","buttons":1,"pointerType":"mouse"})", true },
        { 255, 3, 4, false, 0, R"({"type":"mouseMoved","x":3.0,"y":4.0,"button":"none","buttons":0,"pointerType":"mouse"})", true },
    };
    for (auto const& c : cases) {
        auto const event = devtools_mouse_event(c.kind, c.x, c.y, c.held, c.delta);
        // Compares the whole text, so key order and number format count too: 20 must appear as
        // 20.0.
        EXPECT_EQ(event.to_json(), c.json);
        EXPECT_EQ(event.page_event().has_value(), c.deliverable) << c.json;
    }
}

TEST(WebPointer, ThePageEventKeepsTheButtonsOfAClick)
{
    using Kind = platform::shell::PageMouseEvent::Kind;
    auto moved = devtools_mouse_event(0, 5, 6, false).page_event();
    auto pressed = devtools_mouse_event(1, 5, 6, false).page_event();
    // Passes false for the held button, yet left_held is expected to be true below: for a release
    // it follows from the kind, not from this argument.
    auto released = devtools_mouse_event(2, 5, 6, false).page_event();
    auto wheel = devtools_mouse_event(3, 5, 6, true, 40).page_event();
    ASSERT_TRUE(moved && pressed && released && wheel);
    EXPECT_EQ(moved->kind, Kind::Moved);
    EXPECT_FALSE(moved->left_held);
    EXPECT_EQ(pressed->kind, Kind::Pressed);
    EXPECT_TRUE(pressed->left_button);
    // The page event tells the state before the press, whereas the JSON of the same press already
    // has buttons 1.
    EXPECT_FALSE(pressed->left_held) << "nothing is held before the press";
    EXPECT_EQ(released->kind, Kind::Released);
    EXPECT_TRUE(released->left_button && released->left_held) << "the button is down as it is let go";
    EXPECT_EQ(wheel->kind, Kind::Wheel);
    EXPECT_DOUBLE_EQ(wheel->delta_y, 40);
    EXPECT_DOUBLE_EQ(wheel->x, 5);
}

}
}
