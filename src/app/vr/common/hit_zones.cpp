// SPDX-License-Identifier: MIT
#include "app/vr/common/hit_zones.h"

#include <fmt/format.h>

#include <cmath>

namespace velmarin::vr {

namespace {

/// Page action codes that carry a payload, as bits: 0, 3, 9, 19, 25, 28, 31 and 34.
constexpr std::uint64_t page_payload_mask = 0x492080209ULL;

// Indexed directly by the action code, so the order must follow PageAction: entry 3 is "Tile" and
// entry 34 is "Lang". Its 35 names match first_panel_code, which lets action_debug_text index it
// after only the test against that limit.
constexpr std::array<std::string_view, 35> page_action_names { "Log", "DayPrev", "DayNext", "Tile", "Back", "ClipPrev",
    "ClipNext", "Heart", "OpenSheet", "SheetGroup", "SheetSelf", "Send", "Later", "Menu", "Fresh", "OpenConfirm",
    "OpenCalendar", "MonthPrev", "MonthNext", "CalDay", "OpenRecap", "RecapPrev", "RecapNext", "RecapReplay", "OpenGroup",
    "Block", "Leave", "Report", "ReportReason", "AskYes", "AskNo", "Interval", "ToggleHourly", "ToggleNowNotify", "Lang" };

// Indexed by the code minus 35, in the order of PanelActionCode: SetFollow is 64 and sits at 29.
// "Later" stands in both tables; the text forms stay apart because page actions are wrapped in
// "Panel(...)".
constexpr std::array<std::string_view, 31> panel_action_names { "CaptureNow", "Later", "CancelPrompt", "PostStaged",
    "Retake", "DiscardStaged", "ResetPopupPlace", "ToggleSound", "ToggleAutoPost", "ToggleHaptics", "ToggleNotifyFront",
    "ToggleWristHand", "ToggleHandNotify", "HandOffAsk", "HandOffYes", "HandOffNo", "TryWristCard", "SendPrevious",
    "PickOnScreen", "LaterSend", "CardOk", "ToggleWindowPanel", "CloseWindowPanel", "MoveWindowPanel", "Dismiss",
    "TogglePanel", "ToggleWebPanel", "ClosePanel", "RecenterPanel", "SetFollow", "ResizePanel" };

constexpr std::uint8_t first_panel_code = 35;
// The named codes 35 to 65 take the variants 0 to 30, so 31 is the first number free for the page
// actions.
constexpr std::uint8_t panel_variant = 31; // the variant number shared by all page actions

std::uint8_t variant_of(std::uint8_t code) { return code < first_panel_code ? panel_variant : code - first_panel_code; }

// An empty result marks a value above 3, and action_debug_text then prints the number instead.
std::string_view follow_name(std::uint8_t follow)
{
    switch (follow) {
    case 0:
        return "Fixed";
    case 1:
        return "Head";
    case 2:
        return "Right";
    case 3:
        return "Left";
    }
    return {};
}

std::optional<PanelAction> action_at(std::span<HitZone const> zones, float x, float y)
{
    if (auto const hit = hit_test(zones, x, y)) {
        return hit->action;
    }
    return std::nullopt;
}

}

// The limit is tested first because shifting a 64-bit value by 64 or more is undefined, and none
// is code 255. For Tile the mask shifted by 3 has its low bit set; the codes 35 to 63 find only
// clear bits.
bool page_action_has_payload(std::uint8_t code) { return code < 64 && ((page_payload_mask >> code) & 1) != 0; }

bool actions_equal(PanelAction a, PanelAction b)
{
    // None is settled before the payloads are looked at, so 0x01FF equals 0x00FF although the high
    // bytes differ.
    if (a.is_none() || b.is_none()) {
        return a.is_none() && b.is_none();
    }
    if (variant_of(a.code()) != variant_of(b.code())) {
        return false;
    }
    // Tile(3) and Tile(4) differ, but two Back actions are equal whatever their high bytes hold,
    // since Back carries no payload.
    if (a.code() < first_panel_code) {
        return a.code() == b.code() && (!page_action_has_payload(a.code()) || a.payload() == b.payload());
    }
    auto const code = static_cast<PanelActionCode>(a.code());
    if (code == PanelActionCode::SetFollow || code == PanelActionCode::ResizePanel) {
        return a.payload() == b.payload();
    }
    return true;
}

std::string action_debug_text(PanelAction action)
{
    std::uint8_t const code = action.code();
    if (action.is_none()) {
        return "None";
    }
    if (code < first_panel_code) {
        std::string_view const name = page_action_names[code];
        if (page_action_has_payload(code)) {
            return fmt::format("Panel({}({}))", name, action.payload());
        }
        return fmt::format("Panel({})", name);
    }
    // The codes 66 to 254 have no name and end here, which keeps the index below inside the table.
    if (code - first_panel_code >= static_cast<int>(panel_action_names.size())) {
        return fmt::format("Unknown({})", code);
    }
    std::string_view const name = panel_action_names[code - first_panel_code];
    auto const known = static_cast<PanelActionCode>(code);
    if (known == PanelActionCode::SetFollow) {
        std::string_view const follow = follow_name(action.payload());
        return follow.empty() ? fmt::format("SetFollow({})", action.payload()) : fmt::format("SetFollow({})", follow);
    }
    // The doubled braces are fmt's escape for literal ones.
    if (known == PanelActionCode::ResizePanel) {
        return fmt::format("ResizePanel {{ bigger: {} }}", action.payload() != 0);
    }
    return std::string(name);
}

// The first match in list order wins, so where zones overlap, the one meant to be on top must come
// earlier.
std::optional<Hit> hit_test(std::span<HitZone const> zones, float x, float y)
{
    for (std::size_t i = 0; i < zones.size(); ++i) {
        HitZone const& zone = zones[i];
        if (zone.enabled != 1) {
            continue;
        }
        auto const left = static_cast<float>(zone.x);
        auto const top = static_cast<float>(zone.y);
        // The half-open test keeps neighbours apart: a zone with x 0 and w 100 holds 99.5 but not
        // 100, which belongs to a zone starting there. A width or height of zero holds no point.
        if (x >= left && x < left + static_cast<float>(zone.w) && y >= top && y < top + static_cast<float>(zone.h)) {
            return Hit { i, zone.action };
        }
    }
    return std::nullopt;
}

void press_begin(PressRecords& records, std::size_t hand, PointerSample sample, std::span<HitZone const> zones)
{
    if (hand > 1) {
        return;
    }
    // A new press replaces a pending one of the same hand. A press beside all zones stores none,
    // so its release cannot click even if it ends on a button.
    records[hand] = PressRecord { sample.surface, action_at(zones, sample.x, sample.y).value_or(PanelAction::none()) };
}

PanelAction press_end(
    PressRecords& records, std::size_t hand, PointerSample sample, bool counts, std::span<HitZone const> zones)
{
    if (hand > 1) {
        return PanelAction::none();
    }
    // The record is copied before its action is cleared, so every return below leaves no press
    // pending and a second release gives none.
    PressRecord const record = records[hand];
    records[hand].action = PanelAction::none();
    if (record.action.is_none() || !counts || sample.surface != record.surface) {
        return PanelAction::none();
    }
    auto const current = action_at(zones, sample.x, sample.y);
    // The release is tested against the zones passed now, which may differ from those at the
    // press. Actions are compared, not zone indexes, so a button that moved still clicks if it is
    // under the pointer.
    if (!current || !actions_equal(record.action, *current)) {
        return PanelAction::none();
    }
    return record.action;
}

bool scroll_drag_update(DragTracker& tracker, float x, float y)
{
    if (tracker.state != 1) {
        return false;
    }
    // Once a drag runs, sideways movement no longer matters and every vertical change counts,
    // however small.
    if (tracker.dragging) {
        float const moved = y - tracker.last_y;
        tracker.last_y = y;
        return moved != 0.0F;
    }
    float const down = std::fabs(y - tracker.start_y);
    // From a start at (100, 200), a pointer at (110, 230) starts the drag: 30 px down is over the
    // threshold and over the 10 px sideways. At (140, 230) it does not, since 40 px sideways is
    // more.
    if (down >= drag_threshold_px && down > std::fabs(x - tracker.start_x)) {
        tracker.dragging = true;
        tracker.last_y = y;
        return true;
    }
    return false;
}

bool point_in_shape(ShapeZone const& zone, float x, float y, float margin)
{
    if (zone.round) {
        float const cx = (zone.x0 + zone.x1) / 2.0F;
        float const cy = (zone.y0 + zone.y1) / 2.0F;
        // The width alone gives the radius; the height only places the centre. A zone 0.04 wide
        // with a margin of 0.005 has a radius of 0.015. A margin above half the width makes the
        // radius negative, and no point lies inside.
        return std::hypot(x - cx, y - cy) <= (zone.x1 - zone.x0) / 2.0F - margin;
    }
    return zone.x0 + margin <= x && x <= zone.x1 - margin && zone.y0 + margin <= y && y <= zone.y1 - margin;
}

void pointer_yaw(HeadFollow& follow, Pose34 const& pose)
{
    // The old state is cleared before the pose is examined, so a pose without a yaw leaves no
    // target rather than an outdated one.
    follow.timer_start_ms.reset();
    follow.last_update_ms.reset();
    follow.target.reset();
    follow.moving = false;
    auto const flat = pointer_flat_direction(pose);
    if (!flat) {
        return;
    }
    // The yaw comes from the x and z parts of the flattened pose's third column, so an unrotated
    // pose gives atan2(0, 1) = 0. The position is taken from `pose` itself.
    follow.target = FollowTarget { std::atan2((*flat)[0][2], (*flat)[2][2]), pose[0][3], pose[1][3], pose[2][3] };
}

PanelFollow place_from_str(std::string_view text)
{
    if (text == "head") {
        return PanelFollow::Head;
    }
    if (text == "right") {
        return PanelFollow::Right;
    }
    if (text == "left") {
        return PanelFollow::Left;
    }
    return PanelFollow::Fixed;
}

}
