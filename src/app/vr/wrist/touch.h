// SPDX-License-Identifier: MIT
// Pressing the wrist items with the other hand's finger tip or a laser: the tip on the
// item's plane, the near mark that tells an approach from the front from a brush from
// behind or the side, the press that arms when the tip crosses the plane 5 mm in front of
// the face, its click, cancel or rejection (codes 0 to 7), the 400 ms guard after a click,
// the card pinned in the room while it is pressed, and the laser's press and hover. A
// state machine over the tick's poses and clock; the caller turns the returned events into
// vibrations and presses.
#pragma once

#include "app/vr/common/pose_geometry.h"
#include "app/vr/wrist/placement.h"
#include "app/vr/wrist/wrist_state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmarin::vr {

/// One thing that happened to the finger in a tick, in order.
struct TouchEvent {
    enum class Kind : std::uint8_t {
        Hover = 0,      // the target under the tip changed (`action`, none when off)
        PressStart = 1, // a press armed on `action`
        Click = 2,      // the armed press ended as a click on `action`
        Cancel = 3,     // the armed press was abandoned (`reason`)
        Rejected = 4,   // an approach did not arm (`code`)
    };
    Kind kind { Kind::Hover };
    PanelAction action;
    std::string_view reason;
    std::uint8_t code { 0 };
    bool operator==(TouchEvent const& other) const
    {
        return kind == other.kind && action.value == other.action.value && reason == other.reason && code == other.code;
    }
};

/// The log words of a rejection code (0 to 7).
std::string_view rejection_text(std::uint8_t code);

/// Whether finger and laser input run for the item on screen: the card, or a badge with a
/// variant.
bool touch_runs(WristItemKind kind, BadgeVariant badge);

/// The finger tip of a controller pose in the room: 1 cm ahead of it along its forward
/// axis; none when the pose is absent or not usable.
std::optional<Vec3> finger_tip(std::optional<Pose34> const& controller);

/// Half the size of the touch box of the item on screen.
struct TouchBox {
    float half_width { 0 };
    float half_height { 0 };
};

TouchBox touch_box(WristItemKind kind, bool tall);

/// The tip is near the box for the raised-wrist test: within 4 cm of the plane and 1.5 cm
/// of the box's edges.
bool tip_near_box(std::optional<Vec3> const& tip, TouchBox box);

/// The tip lies within 1.5 cm of another program's board (its world rectangle).
struct BoardRect {
    Pose34 transform {};
    float width { 0 };
    float height { 0 };
};
bool tip_on_board(Vec3 const& tip_world, std::span<BoardRect const> boards);

/// What the finger step reads this tick.
struct FingerInput {
    /// The tip on the item's plane (x right, y up, z out of the face); none when missing.
    std::optional<Vec3> tip;
    HandSpeeds wrist_speeds;
    /// The plane's measures from the head (its facing angle decides code 1).
    ViewMeasures plane;
    bool grip_held { false };
    /// The tip touches another program's board.
    bool on_board { false };
    TouchBox box;
};

/// One tick of the finger's touch on the targets of the item on screen
/// (`wrist.touch_targets`). Gives the events in the order they happened.
std::vector<TouchEvent> wrist_finger_step(WristState& wrist, FingerInput const& in, std::uint64_t now);

/// The one-shot events of a hide: a Cancel "札を隠した" for an armed press and a
/// Hover(none) for a hover; forgets the sample, the near mark and the tracking loss.
std::vector<TouchEvent> wrist_touch_events(WristTouch& touch);

/// Writes "[vr] 札: {text}" unless a press line was written less than a second ago.
void wrist_press_log(WristState& wrist, std::uint64_t now, std::string_view text);

/// A vibration asked for by the input: hand 0 or 1, seconds, strength.
struct HapticTap {
    std::uint8_t hand { 0 };
    float duration_s { 0 };
    float amplitude { 0 };
    bool operator==(HapticTap const&) const = default;
};

/// What the caller carries out after the touch events were handled.
struct TouchEffects {
    std::vector<HapticTap> taps;
    /// Presses to hand to the badge's press handler, in order.
    std::vector<PanelAction> clicks;
};

/// Handles the finger's events: taps on the touching hand for a hover and a press start,
/// the click flash and the click for a click, the press log for a cancel or rejection.
TouchEffects handle_touch_events(WristState& wrist, std::span<TouchEvent const> events, std::uint8_t touching_hand, std::uint64_t now);

/// The action of the first enabled target under a point of the picture on screen (pixels,
/// top left origin); none without a picture.
PanelAction wrist_hit_test(WristState const& wrist, float u, float v);

/// A laser pointer's event on the wrist overlay.
struct LaserEvent {
    enum class Kind : std::uint8_t {
        Press = 0,
        Move = 1,
        Release = 2,
        Cancel = 3,
    };
    std::uint8_t hand { 0 };
    Kind kind { Kind::Move };
    bool released_over { false };
    float u { 0 };
    float v { 0 };
};

/// Handles the laser's events in order: a press over a target taps that hand; a release
/// over the pressed target (on the overlay) is a click with its flash and press line.
TouchEffects wrist_laser_events(WristState& wrist, std::span<LaserEvent const> events, std::uint64_t now);

/// Where each laser (left, right) points on the wrist overlay's picture, when it does.
using LaserPoints = std::array<std::optional<std::array<float, 2>>, 2>;

/// The laser hover: the first laser over a target; a tap on that laser's hand when the
/// hover changed to a target.
std::optional<HapticTap> wrist_laser_hover(WristState& wrist, LaserPoints const& lasers);

/// What the pin step asks of the overlay.
struct PinChange {
    enum class Kind : std::uint8_t {
        None,
        Pin,   // set the absolute transform `world`
        Unpin, // give the hand-relative transform again
    };
    Kind kind { Kind::None };
    Pose34 world {};
};

/// One tick of pinning the card in the room while it is engaged (a press armed or the tip
/// near): pins at the card's world transform, unpins 250 ms after the engagement ended or
/// when the hand moved more than 0.1 m from the pin.
PinChange wrist_pin_step(WristState& wrist, bool engaged, Pose34 const& card_world, std::uint64_t now);

/// Whether the finger counts as near for the connection: a press armed, or the tip within
/// 8 cm of the box.
bool finger_is_near(WristTouch const& touch, std::optional<Vec3> const& tip, TouchBox box);

}
