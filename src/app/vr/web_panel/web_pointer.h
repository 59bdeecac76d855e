// SPDX-License-Identifier: MIT
// Pointer input from the controllers' lasers into the web views: panel pixels turned into
// the page's CSS pixels, the page's own pointer hook called by script, and mouse events
// that reach the page as the pointer's own. Every call is posted to the shell's main thread
// and never waits; a missing window makes it do nothing.
#pragma once

#include "app/vr/common/page_point.h"
#include "app/vr/web_panel/web_panel.h"
#include "platform/shell/web_window.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmarin {

/// The script that calls the page's hook, when it has one, with the kind, x and y with one
/// decimal and the hand (0 left, 1 right); nothing when x or y is not finite.
std::optional<std::string> vrpanel_pointer_script(VrPointerKind kind, double x, double y, std::uint64_t hand);

/// Runs `script` in the window "vrpanel" without waiting; nothing happens without that
/// window. Its outcome is dropped. Only scripts made of fixed texts and numbers go here.
void run_in_vrpanel(WebPanelApp const& app, std::string script);

/// Runs `vrpanel_pointer_script` in the window "vrpanel"; nothing happens without that
/// window or for a position that is not finite. Its outcome is dropped.
void send_pointer_to_vrpanel(WebPanelApp const& app, VrPointerKind kind, double x, double y, std::uint64_t hand);

/// Tells the web view of "vrpanel" whether its content is seen (`visible` 1) or not (0).
/// Nothing happens without that window.
void vrpanel_webview_message(WebPanelApp const& app, std::uint8_t visible);

/// The mouse event kinds the callers number: 0 moved, 1 pressed, 2 released, 3 wheel.
enum class MouseEventKind : std::uint8_t {
    Moved = 0,
    Pressed = 1,
    Released = 2,
    Wheel = 3,
};

/// One mouse event for a page in the browser's mouse-event form: the values its parameter
/// object carries ("type", "x", "y", "button", "buttons", "clickCount", "deltaX",
/// "deltaY", "pointerType" "mouse").
struct DevtoolsMouseEvent {
    MouseEventKind kind { MouseEventKind::Moved };
    /// Page coordinates; nothing when the caller's value was not finite.
    std::optional<double> x;
    std::optional<double> y;
    /// The left button is held (moves and wheel turns during a press).
    bool held { false };
    /// The wheel's vertical turn in CSS pixels; nothing when it was not finite.
    std::optional<double> delta_y;

    /// The parameter object as compact JSON, keys in the order listed above; a value that
    /// was not finite is null.
    std::string to_json() const;
    /// The event as the web view takes it; nothing when a position or the wheel's turn is
    /// not a number.
    std::optional<platform::shell::PageMouseEvent> page_event() const;
};

/// The event of kind number `kind` at (x, y); a number above 3 is a move.
DevtoolsMouseEvent devtools_mouse_event(std::uint8_t kind, double x, double y, bool held, double delta_y = 0);

/// Hands `event` to the page of window `label` as the pointer's own; nothing happens
/// without that window or when the event has no position.
void forward_pointer_to_webview(WebPanelApp const& app, std::string_view label, DevtoolsMouseEvent const& event);

/// A click at (x, y) of the page of `label`: moved (not held), pressed, released.
void click_webview(WebPanelApp const& app, std::string_view label, double x, double y);

}
