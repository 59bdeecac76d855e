// SPDX-License-Identifier: MIT
// What a click on a VR picture does: the two-byte panel actions, the pictures' hit zones,
// presses that count only when released over an equal action on the same surface, the
// vertical drag of lists, the wrist card's shape test and the follow target's name.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/common/pose_geometry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// An action inside the panel's home pages (codes 0 to 34).
enum class PageAction : std::uint8_t {
    Log = 0, // payload
    DayPrev,
    DayNext,
    Tile, // payload
    Back,
    ClipPrev,
    ClipNext,
    Heart,
    OpenSheet,
    SheetGroup, // payload
    SheetSelf,
    Send,
    Later,
    Menu,
    Fresh,
    OpenConfirm,
    OpenCalendar,
    MonthPrev,
    MonthNext,
    CalDay, // payload
    OpenRecap,
    RecapPrev,
    RecapNext,
    RecapReplay,
    OpenGroup,
    Block, // payload
    Leave,
    Report,
    ReportReason, // payload
    AskYes,
    AskNo,
    Interval, // payload
    ToggleHourly,
    ToggleNowNotify,
    Lang, // payload
};

/// The panel actions besides the page actions (codes 35 to 65), and none (255).
enum class PanelActionCode : std::uint8_t {
    CaptureNow = 35,
    Later,
    CancelPrompt,
    PostStaged,
    Retake,
    DiscardStaged,
    ResetPopupPlace,
    ToggleSound,
    ToggleAutoPost,
    ToggleHaptics,
    ToggleNotifyFront,
    ToggleWristHand,
    ToggleHandNotify,
    HandOffAsk,
    HandOffYes,
    HandOffNo,
    TryWristCard,
    SendPrevious,
    PickOnScreen,
    LaterSend,
    CardOk,
    ToggleWindowPanel,
    CloseWindowPanel,
    MoveWindowPanel,
    Dismiss,
    TogglePanel,
    ToggleWebPanel,
    ClosePanel,
    RecenterPanel,
    SetFollow,   // payload: a PanelFollow
    ResizePanel, // payload: 1 bigger, 0 smaller
    None = 255,
};

/// Whether a page action's code carries a payload: Log, Tile, SheetGroup, CalDay, Block,
/// ReportReason, Interval and Lang.
bool page_action_has_payload(std::uint8_t code);

/// A button's action: its code in the low byte (0 to 34 page actions, 35 to 65 the
/// others, 255 none) and its payload in the high byte.
struct PanelAction {
    std::uint16_t value { 0x00FF };

    static constexpr PanelAction none() { return {}; }
    static constexpr PanelAction page(PageAction action, std::uint8_t payload = 0)
    {
        return { static_cast<std::uint16_t>(static_cast<std::uint16_t>(action) | (payload << 8)) };
    }
    static constexpr PanelAction of(PanelActionCode code, std::uint8_t payload = 0)
    {
        return { static_cast<std::uint16_t>(static_cast<std::uint16_t>(code) | (payload << 8)) };
    }
    static constexpr PanelAction set_follow(PanelFollow follow)
    {
        return of(PanelActionCode::SetFollow, static_cast<std::uint8_t>(follow));
    }
    static constexpr PanelAction resize_panel(bool bigger) { return of(PanelActionCode::ResizePanel, bigger ? 1 : 0); }

    constexpr std::uint8_t code() const { return static_cast<std::uint8_t>(value & 0xFF); }
    constexpr std::uint8_t payload() const { return static_cast<std::uint8_t>(value >> 8); }
    constexpr bool is_none() const { return code() == 255; }
};

/// Same code, and the same payload where the code carries one; none equals only none.
bool actions_equal(PanelAction a, PanelAction b);

/// The diagnostic form: "Panel(Tile(3))", "SetFollow(Head)", "ResizePanel { bigger: true }",
/// "CaptureNow"; "None" for no action and "Unknown(n)" for a code outside the vocabulary.
std::string action_debug_text(PanelAction action);

/// One pointer target of a picture, in picture pixels.
struct HitZone {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t w { 0 };
    std::int32_t h { 0 };
    PanelAction action;
    std::uint8_t enabled { 1 }; // 1: live; anything else: skipped
};

struct Hit {
    std::size_t index { 0 };
    PanelAction action;
};

/// The first enabled zone holding (x, y) (left and top edges inside, right and bottom
/// outside); none for no zone or a coordinate that is not a number.
std::optional<Hit> hit_test(std::span<HitZone const> zones, float x, float y);

/// The pending press of one hand.
struct PressRecord {
    std::uint64_t surface { 0 }; // the caller's key of the picture pressed on
    PanelAction action;          // none: no press pending
};
using PressRecords = std::array<PressRecord, 2>;

/// Where a hand's pointer is on a picture.
struct PointerSample {
    std::uint64_t surface { 0 };
    float x { 0 };
    float y { 0 };
};

/// Remembers the action under the hand's pointer (none when no zone). Hands other than 0
/// and 1 are ignored.
void press_begin(PressRecords& records, std::size_t hand, PointerSample sample, std::span<HitZone const> zones);

/// Ends the hand's press (always clearing it): the click is the pressed action when the
/// release counts, happens on the same surface and over an equal action; none otherwise.
PanelAction press_end(
    PressRecords& records, std::size_t hand, PointerSample sample, bool counts, std::span<HitZone const> zones);

/// The vertical drag of a scrollable list under one hand.
struct DragTracker {
    std::uint32_t state { 0 }; // 1 while the trigger is held on the list
    float start_x { 0 };
    float start_y { 0 };
    float last_y { 0 };
    bool dragging { false };
};

/// The distance a press must move vertically (px) before it becomes a drag.
inline constexpr float drag_threshold_px = 24.0F;

/// Follows the pointer: true when the list should scroll to the new `last_y`.
bool scroll_drag_update(DragTracker& tracker, float x, float y);

/// A zone of the wrist card, in metres on the card's plane.
struct ShapeZone {
    float x0 { 0 };
    float y0 { 0 };
    float x1 { 0 };
    float y1 { 0 };
    PanelAction action;
    std::uint8_t enabled { 1 };
    bool round { false }; // the circle inscribed in its width
};

/// Whether (x, y) lies in the zone shrunk by `margin` (grown when negative).
bool point_in_shape(ShapeZone const& zone, float x, float y, float margin);

/// Resets the head follow and aims it at the yaw and position of `pose` when its yaw-only
/// pose exists.
void pointer_yaw(HeadFollow& follow, Pose34 const& pose);

/// "head", "right" and "left" (exactly); anything else is `Fixed`.
PanelFollow place_from_str(std::string_view text);

}
