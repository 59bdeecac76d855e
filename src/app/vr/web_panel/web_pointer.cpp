// SPDX-License-Identifier: MIT
#include "app/vr/web_panel/web_pointer.h"

#include "core/json_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmarin {

namespace {

// Turns NaN and both infinities into nothing, so the event records a missing value that to_json
// and page_event can each handle in their own way.
std::optional<double> finite(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

}

// Rejects a non-finite position before formatting, because fmt would write it as a word such as
// "nan" or "inf" instead of a number the script can use.
std::optional<std::string> vrpanel_pointer_script(VrPointerKind kind, double x, double y, std::uint64_t hand)
{
    // Only fixed words and numbers go into the script.
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    // The && guard makes the script do nothing on a page that has not defined the hook.
    // Coordinates are rounded to one decimal, so 12.34 is sent as 12.3.
    return fmt::format("window.__velmarinVrPointer&&window.__velmarinVrPointer('{}',{:.1f},{:.1f},{})", vr_pointer_word(kind), x, y, hand);
}

void send_pointer_to_vrpanel(WebPanelApp const& app, VrPointerKind kind, double x, double y, std::uint64_t hand)
{
    auto script = vrpanel_pointer_script(kind, x, y, hand);
    if (!script)
        return;
    run_in_vrpanel(app, std::move(*script));
}

void run_in_vrpanel(WebPanelApp const& app, std::string script)
{
    // The job owns the script because it may run after this call has returned. The window is
    // looked up inside the job, where the shell is at hand, so a window that is gone by then is
    // simply skipped.
    app.on_main([script = std::move(script)](platform::shell::Shell& shell) {
        if (auto* window = shell.window(vrpanel_label))
            window->evaluate_script(script);
    });
}

void vrpanel_webview_message(WebPanelApp const& app, std::uint8_t visible)
{
    app.on_main([visible](platform::shell::Shell& shell) {
        if (auto* window = shell.window(vrpanel_label))
            window->set_content_visible(visible != 0);
    });
}

DevtoolsMouseEvent devtools_mouse_event(std::uint8_t kind, double x, double y, bool held, double delta_y)
{
    DevtoolsMouseEvent event;
    // The range is checked on the raw number before the cast, so the enum only ever holds a listed
    // kind: 3 stays Wheel, 4 becomes Moved.
    event.kind = kind > static_cast<std::uint8_t>(MouseEventKind::Wheel) ? MouseEventKind::Moved : static_cast<MouseEventKind>(kind);
    event.x = finite(x);
    event.y = finite(y);
    event.held = held;
    // For other kinds delta_y stays empty, whatever the caller passed.
    if (event.kind == MouseEventKind::Wheel)
        event.delta_y = finite(delta_y);
    return event;
}

std::string DevtoolsMouseEvent::to_json() const
{
    JsonWriter out;
    out.begin_object();
    switch (kind) {
    case MouseEventKind::Moved:
        out.key("type").text("mouseMoved");
        break;
    case MouseEventKind::Pressed:
        out.key("type").text("mousePressed");
        break;
    case MouseEventKind::Released:
        out.key("type").text("mouseReleased");
        break;
    case MouseEventKind::Wheel:
        out.key("type").text("mouseWheel");
        break;
    }
    out.key("x").optional_number(x);
    out.key("y").optional_number(y);
    bool const pressing = kind == MouseEventKind::Pressed || kind == MouseEventKind::Released;
    // A move counts as left only while held, which makes it a drag. A wheel turn reports "none"
    // even when held; the hold then shows only in "buttons".
    bool const left = kind == MouseEventKind::Pressed || kind == MouseEventKind::Released || (kind == MouseEventKind::Moved && held);
    out.key("button").text(left ? "left" : "none");
    // Press and release override `held`, so callers need not keep it in step: the three events of
    // click_webview, all with held false, give 0, 1, 0.
    int buttons = held ? 1 : 0;
    if (kind == MouseEventKind::Pressed)
        buttons = 1;
    else if (kind == MouseEventKind::Released)
        buttons = 0;
    out.key("buttons").number(buttons);
    if (pressing)
        out.key("clickCount").number(1);
    if (kind == MouseEventKind::Wheel) {
        out.key("deltaX").number(0);
        out.key("deltaY").optional_number(delta_y);
    }
    out.key("pointerType").text("mouse");
    out.end_object();
    return out.take();
}

std::optional<platform::shell::PageMouseEvent> DevtoolsMouseEvent::page_event() const
{
    using Kind = platform::shell::PageMouseEvent::Kind;
    if (!x || !y)
        return std::nullopt;
    platform::shell::PageMouseEvent event;
    event.x = *x;
    event.y = *y;
    switch (kind) {
    case MouseEventKind::Moved:
        event.kind = Kind::Moved;
        event.left_held = held;
        break;
    case MouseEventKind::Pressed:
        event.kind = Kind::Pressed;
        event.left_button = true;
        break;
    case MouseEventKind::Released:
        // The button is still down as it is let go.
        event.kind = Kind::Released;
        event.left_button = true;
        event.left_held = true;
        break;
    case MouseEventKind::Wheel:
        // Unlike to_json, which still writes an event with a null turn, this drops the whole wheel
        // event.
        if (!delta_y)
            return std::nullopt;
        event.kind = Kind::Wheel;
        event.left_held = held;
        event.delta_y = *delta_y;
        break;
    }
    return event;
}

void forward_pointer_to_webview(WebPanelApp const& app, std::string_view label, DevtoolsMouseEvent const& event)
{
    auto page_event = event.page_event();
    if (!page_event)
        return;
    // The label is copied into a string because the view may point at text that is gone when the
    // job runs.
    app.on_main([label = std::string(label), page_event = *page_event](platform::shell::Shell& shell) {
        if (auto* window = shell.window(label))
            window->dispatch_mouse_event(page_event);
    });
}

void click_webview(WebPanelApp const& app, std::string_view label, double x, double y)
{
    // The numbers are Moved, Pressed and Released, posted as three separate jobs. The move comes
    // first so that the pointer is already at (x, y) when the button goes down.
    for (std::uint8_t kind : { std::uint8_t(0), std::uint8_t(1), std::uint8_t(2) })
        forward_pointer_to_webview(app, label, devtools_mouse_event(kind, x, y, false));
}

}
