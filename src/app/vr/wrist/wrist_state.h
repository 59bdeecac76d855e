// SPDX-License-Identifier: MIT
// vr/wrist: the wrist card's decisions, plain functions of values: the notices, the card's
// content, its placement on the hand, the touch on it and its pictures' flow. The tick's
// step that carries them out on a connection is tick/wrist_update.
//
// The wrist card's state that lives between the VR ticks of one connection: its overlay,
// what it shows, and the developer's test sequence that replaces the real notices.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "app/vr/common/pose_geometry.h"
#include "app/vr/wrist/card_content.h"
#include "app/vr/wrist/notice_kinds.h"
#include "app/vr/wrist/wrist_picture.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmarin::vr {

/// Why a "failed" test step failed: the reasons its argument names, or none of them.
enum class TestFailReason : std::uint8_t {
    Osc,
    OscStart,
    OscNoReply,
    CameraClosed,
    NoSender,
    Gpu,
    CameraNotOpen,
    Encoder,
    Upload,
    Slot,
    Unnamed,
};

/// Where a "send" test step sends: one group named "Group", only oneself, two groups, or
/// none of these.
enum class TestSendTarget : std::uint8_t {
    OneGroup,
    Me,
    Many,
    Unnamed,
};

/// A test step's kind that shows no card.
inline constexpr std::uint8_t test_step_no_card = 255;

/// One step of the wrist card's test sequence.
struct TestStep {
    /// The card state shown (0 to 12), or `test_step_no_card`.
    std::uint8_t kind { test_step_no_card };
    /// Shows the one-line update notice instead of a state (kind `test_step_no_card`).
    bool update_line { false };
    /// For kind 2 ("failed").
    TestFailReason reason { TestFailReason::Unnamed };
    /// For kind 4 ("send").
    TestSendTarget target { TestSendTarget::Unnamed };
    bool operator==(TestStep const&) const = default;
};

/// The test sequence's clock: off (no sequence), waiting for the first tick, or started at
/// a time of the VR loop's clock.
struct TestClock {
    enum class State : std::uint8_t {
        Off,
        Waiting,
        Started,
    };
    State state { State::Off };
    std::uint64_t started_at_ms { 0 };
    bool operator==(TestClock const&) const = default;
};

/// What the wrist overlay shows.
enum class WristItemKind : std::uint8_t {
    Dot = 0,
    Badge = 1,
    Card = 2,
    None = 255,
};

/// Where the wrist items sit on the hand.
enum class WristPlace : std::uint8_t {
    Palm = 0,
    Arm = 1,
    Wrist = 2,
};

/// The finger of the other hand as a touch pointer: its last sample on the item's plane,
/// the near mark, the steadiness of the wrist, tracking loss, the armed press and its
/// guard, and the target under the tip. Times in ms.
struct WristTouch {
    struct Sample {
        float x { 0 };
        float y { 0 };
        float z { 0 };
        std::uint64_t at { 0 };
    };
    std::optional<Sample> sample;
    /// The last time the tip was in front of the face at a safe height.
    std::optional<std::uint64_t> near_since;
    std::optional<std::uint64_t> steady_since;
    /// Since when the tip is missing while a press is armed.
    std::optional<std::uint64_t> lost_since;
    std::uint64_t press_at { 0 };
    /// The deepest z reached by the armed press.
    float press_depth { 0 };
    PanelAction armed;
    /// No new press before this time.
    std::uint64_t guard_until { 0 };
    PanelAction finger_hover;
};

/// A hand pose kept for measuring speeds.
struct PoseSample {
    Pose34 pose {};
    std::uint64_t at { 0 };
};

/// The wrist card's state of one connection, as the connection creates it: its overlay,
/// no hand bound yet, nothing shown, and the test sequence when one was asked for.
struct WristState {
    /// The wrist overlay's handle.
    std::uint64_t overlay { 0 };

    // Visibility: the wrist is raised (`shown`) after the show conditions held a while,
    // and lowered after the keep conditions failed a while.
    std::optional<std::uint64_t> show_timer;
    std::optional<std::uint64_t> hide_timer;
    bool shown { false };

    // Touch and laser input.
    WristTouch touch;
    /// The engagement ended; the card unpins 250 ms later.
    std::optional<std::uint64_t> release_timer;
    /// The card's world position when it was pinned.
    std::optional<Vec3> pin;
    /// The hand moved more than 0.1 m from the pin: no new pin until the engagement ends.
    bool moved_away { false };
    /// The absolute transform in use while pinned.
    std::optional<Pose34> pinned;
    /// The finger is within 8 cm of the touch box, or a press is armed.
    bool finger_near { false };
    PanelAction laser_hover;
    PanelAction laser_press;
    /// The clicked button is drawn pressed until `click_flash_until`.
    PanelAction click_flash;
    std::uint64_t click_flash_until { 0 };
    /// The targets of the picture on screen.
    std::vector<ShapeZone> touch_targets;
    /// The last press log line's time (0: never).
    std::uint64_t press_log_at { 0 };

    // Notices.
    /// The time of the last notice that vibrated.
    std::optional<std::uint64_t> last_notice_at;
    /// The palm-menu question is open since.
    std::optional<std::uint64_t> palm_question_at;
    /// The large card has been shown once: first hints stop.
    bool large_seen { false };
    /// The first hint of a test sequence was shown.
    bool test_hint_shown { false };
    BadgeVariant badge { BadgeVariant::None };

    // Hand and placement.
    std::optional<PoseSample> prev_pose;
    /// The wrist hand moved this tick faster than the steadiness a press needs (150°/s or
    /// 0.5 m/s); cleared while the hand cannot be followed.
    bool moving { false };
    /// The hand the items are bound to: 0 left, 1 right, 2 none yet.
    std::uint8_t hand { 2 };
    /// The last hand-relative transform given to the overlay, with its device index.
    std::optional<std::pair<std::uint32_t, Pose34>> transform_set;
    std::uint8_t logged_place { 255 };
    /// The band state last logged: 0 none, 1 near; 2 never logged.
    std::uint8_t logged_band { 2 };

    // Display.
    WristItemKind kind { WristItemKind::None };
    /// When `kind` last changed (presses set it too).
    std::uint64_t mode_changed_at { 0 };
    std::optional<WristItemKind> logged_mode;
    std::string logged_reason;
    /// The card last built, with what it came from.
    std::optional<KeptWristCard> kept_card;
    /// What the overlay shows, and recently drawn pictures.
    std::optional<WristPicture> current_picture;
    WristPictureCache picture_cache;
    std::uint32_t picture_width { 0 };
    std::uint32_t picture_height { 0 };

    // Test aids.
    std::vector<TestStep> test_steps;
    TestClock test_clock;
    /// The index of the step last shown.
    std::optional<std::size_t> test_step_shown;
};

/// The wrist shows something the player acts on: the card, or the badge while it offers an
/// action. The VR thread's pace reads it.
[[nodiscard]] inline bool wrist_open(WristState const& wrist)
{
    return wrist.kind == WristItemKind::Card || (wrist.kind == WristItemKind::Badge && wrist.badge != BadgeVariant::None);
}

/// The wrist overlay is on screen with something a laser can press (`wrist_open`). The
/// pointing step reads it (with `picture_width` and `picture_height`) to decide whether the
/// wrist overlay is a target.
[[nodiscard]] inline bool wrist_pointable(WristState const& wrist)
{
    if (!wrist.current_picture || wrist.picture_width == 0 || wrist.picture_height == 0)
        return false;
    return wrist_open(wrist);
}

}
