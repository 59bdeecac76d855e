// SPDX-License-Identifier: MIT
// What the VR loop's hands do with the program's pictures, kept in the connection from one
// tick to the next: where each laser is, the presses and their events, the hover and held
// buttons, the button actions of the tick, the lasers' overlays, the small window, and the
// grab of a picture. Each step of the tick reads and writes its own part of it.
#pragma once

#include "app/vr/card_pictures/popup.h"
#include "app/vr/common/hit_zones.h"
#include "app/vr/common/pointer_geometry.h"
#include "app/vr/connection/popup_records.h"
#include "app/vr/openvr/records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

/// One picture a laser can hit this tick. With a transform and a picture taller than wide
/// it is hit by the program's own geometry, otherwise by the runtime's intersection.
struct PointerTarget {
    openvr::Handle overlay { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::optional<Mat34> transform {};
    float width_m { 0 };
};

/// Where a ray met one picture: u, v as `OverlayHit`, the distance in metres.
struct PointerHit {
    openvr::Handle overlay { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    float u { 0 };
    float v { 0 };
    float distance { 0 };
};

/// One hand's laser on the program's pictures this tick: the hit's fields are valid only
/// while `hit` is set.
struct HandHit : PointerHit {
    bool hit { false };
};

/// One hand's hover and press, in picture pixels.
struct HandPress {
    bool hovering { false };
    openvr::Handle hovered { 0 };
    float hover_x { 0 };
    float hover_y { 0 };
    bool pressed { false };
    openvr::Handle pressed_overlay { 0 };
    float press_x { 0 };
    float press_y { 0 };
};

enum class PointerEventKind : std::uint8_t { Down = 0,
    Move = 1,
    Up = 2,
    Cancel = 3 };

struct PointerEvent {
    PointerEventKind kind { PointerEventKind::Down };
    /// For an up: it happened on the pressed picture.
    bool on_pressed { false };
    openvr::Handle overlay { 0 };
    float x { 0 };
    float y { 0 };
};

struct PendingPointerEvent {
    std::uint8_t hand { 0 };
    PointerEvent event {};
};

/// Where a button action came from.
enum class ActionSource : std::uint8_t { DashboardMouse = 0,
    Laser = 1 };

/// A button pressed this tick, carried out by the button-action step.
struct ButtonAction {
    PanelAction action {};
    ActionSource source { ActionSource::Laser };
    std::uint8_t hand { 0 };
};

/// The button a hand's laser was last over (none: code 255).
struct HoverMemory {
    openvr::Handle overlay { 0 };
    PanelAction action {};
};

/// The trigger-unreadable report of one hand.
struct TriggerUnreadable {
    bool armed { false };
    std::int64_t since { 0 };
    bool reported { false };
};

/// One hand's laser overlay as last set.
struct LaserState {
    bool shown { false };
    /// 0, 1, 2; 255 before the first picture.
    std::uint8_t style { 255 };
    float width_m { 0 };
};

/// Everything the pointing, the button delivery and the lasers keep per connection.
struct PointingState {
    std::array<HandHit, 2> hits {};
    std::array<HandPress, 2> presses {};
    /// The pointer events of this tick, both hands, in order; emptied at the end of the tick.
    std::vector<PendingPointerEvent> pending {};
    std::array<HoverMemory, 2> hover {};
    /// The buttons the hands hold pressed on the small window and the board bar.
    PressRecords held {};
    /// The button actions of this tick, in the order collected.
    std::vector<ButtonAction> actions {};
    std::array<TriggerUnreadable, 2> trigger_unreadable {};
    /// The hand is on the program's pictures (read by the next tick's input priority).
    std::array<bool, 2> on_our_pictures {};
    std::array<LaserState, 2> lasers {};
};

/// The small window ("popup") of the connection.
struct SmallWindowState {
    bool shown { false };
    /// Its place in the standing universe once shown.
    std::optional<Mat34> placement {};
    /// The buttons of the last drawing.
    std::vector<HitZone> zones {};
    /// What the last drawing showed; none: nothing drawn (or dropped when it hid).
    std::optional<SmallWindowContent> drawn {};
    /// Draws its pictures in memory kept from one drawing to the next while it shows.
    PopupDrawer drawer {};
};

/// The picture a grab moves.
enum class GrabKind : std::uint8_t { SmallWindow = 0,
    WindowBoard = 1,
    Phone = 2 };

/// Grip mode ends when the grip is let go, move mode on a trigger press or after a minute.
enum class GrabMode : std::uint8_t { Grip = 0,
    Move = 1,
    None = 2 };

struct GrabState {
    GrabMode mode { GrabMode::None };
    GrabKind kind { GrabKind::SmallWindow };
    std::uint8_t hand { 0 };
    std::int64_t started_at { 0 };
    /// The picture's transform in the grabbing controller's frame at the start.
    Mat34 offset {};
    /// The hand whose grip hold (`HandInput::grabbing`) this grab raised; lowered when the
    /// grab ends, whoever ends it.
    std::optional<std::uint8_t> grip_hold {};
};

}
