// SPDX-License-Identifier: MIT
// Where the wrist items sit on the hand (palm side, forearm or back of the wrist, clear of
// another program's wrist band), how the player's look at them is measured, when the wrist
// counts as raised (show and keep conditions with their timers), which item shows with
// which reason, and the hand's speeds. Functions of poses and the tick's clock; the log
// lines of changes are written here, the overlay calls are left to the caller.
#pragma once

#include "app/vr/common/pointer_geometry.h"
#include "app/vr/common/pose_geometry.h"
#include "app/vr/wrist/wrist_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// The other program's wrist band on the wrist hand's controller (only when it is there).
struct WristBand {
    Pose34 transform {}; // relative to the controller
    float height { 0 };  // metres
    float width { 0 };
};

/// An item's size on the hand in metres.
struct ItemSize {
    float width { 0 };
    float height { 0 };
};

/// The item's size; `tall` for the badge with an update line or the card with a hint or
/// the hide button.
ItemSize wrist_item_size(WristItemKind kind, bool tall);

/// Whether the item at `transform` (width, height in metres) would touch the band: its
/// position in the band's frame within 5 cm of its plane and within its half size plus the
/// item's radius plus 2 cm; true when the band's frame cannot be used.
bool band_overlap_test(Pose34 const& transform, float width, float height, WristBand const& band);

/// Whether the palm card at its normal place would touch the band.
bool palm_place_overlaps_band(std::uint8_t hand, std::optional<WristBand> const& band);

/// Whether an Arm or Wrist item goes over the band: always for Wrist, by the overlap test
/// for Arm, never for Palm or without a band.
bool arm_place_overlaps_band(
    std::uint8_t hand, WristItemKind kind, bool tall, std::optional<WristBand> const& band, WristPlace place);

/// The item's transform relative to the hand's controller.
Pose34 wrist_item_transform(
    std::uint8_t hand, WristItemKind kind, bool tall, std::optional<WristBand> const& band, WristPlace place);

/// How the player looks at an item.
struct ViewMeasures {
    bool valid { false };
    float gaze_deg { 180 };   // head forward against the direction to the item
    float facing_deg { 180 }; // item face against the direction to the head
    float distance { 0 };     // metres
    float below { 0 };        // head height minus item height
};

/// The angle between two vectors in degrees; 180 when either is not finite or shorter
/// than 0.000001.
float angle_between_deg(Vec3 const& a, Vec3 const& b);

/// The measures of an item's world pose from the head's; invalid without a usable head.
ViewMeasures wrist_view_measures(std::optional<Pose34> const& head_pose, Pose34 const& item_pose);

/// The show and keep limits of a place.
struct VisibilityLimits {
    float show_gaze { 55 };
    float show_facing { 55 };
    float show_distance { 0.7F };
    float show_below { 0.55F };
    float keep_gaze { 75 };
    float keep_facing { 80 };
    float keep_distance { 0.8F };
    float keep_below { 0.65F };
    std::uint64_t show_after_ms { 200 };
    std::uint64_t hide_after_ms { 400 };
};

VisibilityLimits visibility_limits(WristPlace place);

/// Whether all four show (or keep) conditions hold.
bool show_conditions_hold(ViewMeasures const& m, VisibilityLimits const& limits);
bool keep_conditions_hold(ViewMeasures const& m, VisibilityLimits const& limits);

/// Logs the placement line when the place or the band state changed (or never was logged).
/// `band_on_badge`: the items go over the band; `palm_shift`: the palm items move 4 cm away
/// from it; `band_on_hand`: a band is on this hand at all.
void log_wrist_placement(WristState& wrist, WristPlace place, bool band_on_badge, bool palm_shift, bool band_on_hand);

/// The called-up state card of the connection: since when, and whether the player looked
/// at it.
struct CalledUpCard {
    std::optional<std::uint64_t> since;
    bool show_now { false };
    bool looked_at { false };
};

/// What the visibility step is given each tick.
struct VisibilityInput {
    WristPlace place { WristPlace::Palm };
    ViewMeasures measures;
    /// The finger is near the touch box, or a press is armed.
    bool engaged { false };
    bool grip_held { false };
    bool dashboard_open { false };
};

/// One tick of the raised-wrist state machine (`shown` with its timers), including the
/// called-up card's show request and its end after it was seen and lowered; logs the line
/// of a change. True when `shown` changed.
bool wrist_visibility_step(WristState& wrist, CalledUpCard& called_up, VisibilityInput const& in, std::uint64_t now);

/// The connection's flag that the in-front cue is shown first, until its deadline.
struct CueFirst {
    bool set { false };
    std::uint64_t until { 0 };
};

/// What the display-mode choice is given.
struct ModeInput {
    bool has_card { false };
    bool has_capture_texts { false };
    /// The dot's colour (none when quiet or the notice has none).
    std::optional<std::uint8_t> dot;
    std::optional<NoticeKind> notice;
    BadgeVariant badge { BadgeVariant::None };
    /// The player types in the other program on the wrist hand.
    bool typing { false };
    /// No other program's board lies between the eye and the card (or the overlap is the
    /// band the items go over).
    bool clear_view { true };
};

/// The item to show, with its reason. `log_cue` names the cue text when the target was let
/// through after the cue.
struct ModeChoice {
    WristItemKind mode { WristItemKind::None };
    std::string reason;
    /// The reason is of the quiet kind (not raised, nothing to tell): not logged between
    /// hidden and the dot.
    bool quiet_reason { false };
    std::optional<std::string_view> log_cue;
};

/// Chooses the item (hidden, dot, badge or card) and clears a cue-first flag whose
/// deadline passed.
ModeChoice choose_display_mode(WristState const& wrist, ModeInput const& in, CueFirst& cue, std::uint64_t now);

/// Logs the mode line when the mode or reason changed (a quiet reason between hidden and
/// dot is not written) and stores both.
void log_display_mode(WristState& wrist, ModeChoice const& choice);

/// The hand's speeds this tick.
struct HandSpeeds {
    float linear { 0 };  // m/s
    float angular { 0 }; // degrees per second
};

/// A hand steady enough for a press: at most 150 degrees a second and 0.5 m/s.
[[nodiscard]] inline bool hand_steady(HandSpeeds const& speeds) { return speeds.angular <= 150.0F && speeds.linear <= 0.5F; }

/// The speeds from the runtime's velocities and, between 5 and 250 ms after the kept
/// sample, the pose differences when larger; replaces the sample unless it is younger
/// than 5 ms.
HandSpeeds hand_speeds(
    std::optional<PoseSample>& prev, Pose34 const& pose, Vec3 const& velocity, Vec3 const& angular_velocity, std::uint64_t now);

}
