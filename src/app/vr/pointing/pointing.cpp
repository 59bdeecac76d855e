// SPDX-License-Identifier: MIT
#include "app/vr/pointing/pointing.h"

#include "app/vr/common/foreign_overlays.h"
#include "app/vr/connection/haptics.h"
#include "app/vr/connection/vr_connection.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace velmarin::vr {

namespace {

// The board's overlay width, the spatial panel's picture and the part of it a hit counts in.
constexpr float board_width_m = 0.8F;
constexpr std::uint32_t panel_width_px = 1440;
constexpr std::uint32_t panel_height_px = 900;
// Half the picture's height in units of its width: 900 / 1440 / 2 = 0.3125, plus 0.0001 of slack
// for rounding at the edge.
constexpr float panel_half_height = 0.3126F;
// The tick a hand feels on entering a button.
constexpr float hover_tick_s = 0.01F;
constexpr float hover_tick_amplitude = 0.35F;

float dot(Vec3 const& a, Vec3 const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Columns 0 to 2 are the pose's axes, column 3 its position.
Vec3 column(Mat34 const& m, int c) { return { m[0][c], m[1][c], m[2][c] }; }

// The panel's picture joins a hand's candidates: shown, not held, nothing making it
// see-through, the hand aiming at it and neither hand yielding to another program's board.
bool panel_candidate(SpatialPanel const& panel, std::uint8_t hand)
{
    return panel.shown && !panel_held_by(panel) && !panel_transparent(panel) && panel.hover[hand] == PanelHover::Panel
        && panel.hover[0] != PanelHover::Yield && panel.hover[1] != PanelHover::Yield;
}

// The overlay's hit area isn't limited to the picture's height here, so `v` is checked against it.
// `v` is measured in widths from the middle, like the other hits in this file.
std::optional<PointerHit> panel_hit(openvr::FnTable const& overlay_table, SpatialPanel const& panel, PointerRay const& ray)
{
    auto const hit = overlay_hit(overlay_table, panel.overlay, ray.origin, ray.direction);
    // Written as negated ranges so that a NaN coordinate fails them too.
    if (!hit.ok || !(hit.u >= 0.0F && hit.u <= 1.0F) || !(std::fabs(hit.v - 0.5F) <= panel_half_height))
        return std::nullopt;
    return PointerHit { panel.overlay, panel_width_px, panel_height_px, hit.u, hit.v, hit.distance };
}

// The nearest rule: the first finite hit, replaced only by a strictly nearer one.
void keep_nearest(std::optional<PointerHit>& best, std::optional<PointerHit> const& hit)
{
    if (!hit || !std::isfinite(hit->distance))
        return;
    // On equal distances the earlier candidate stays, so the order in which `update_pointing`
    // offers them decides ties.
    if (!best || hit->distance < best->distance)
        best = hit;
}

// Another program's overlay hit in front of ours, or less than 2 mm behind it, covers it.
bool covered_by_foreign(openvr::FnTable const& overlay_table, std::span<openvr::Handle const> foreign, PointerRay const& ray, float distance)
{
    // One covering overlay is enough. With ours at 1.000 m, another at 1.001 m still covers it, as
    // it is within the 2 mm, while one at 1.003 m doesn't.
    for (auto const handle : foreign) {
        auto const hit = overlay_hit(overlay_table, handle, ray.origin, ray.direction);
        if (hit.ok && !(distance < hit.distance - foreign_cover_depth_m))
            return true;
    }
    return false;
}

HandHit hand_hit_of(std::optional<PointerHit> const& hit)
{
    if (!hit)
        return {};
    return { *hit, true };
}

PicturePoint point_of(HandHit const& hit) { return picture_point(hit.width, hit.height, hit.u, hit.v); }

// Only queues the event; it takes effect when the overlay's events are taken with
// `take_pending_for_overlay`.
void emit(PointingState& pointing, std::uint8_t hand, PointerEventKind kind, bool on_pressed, openvr::Handle overlay, float x, float y)
{
    pointing.pending.push_back({ hand, { kind, on_pressed, overlay, x, y } });
}

// The press of one hand as its laser and trigger go this tick.
void step_press(PointingState& pointing, std::uint8_t hand, bool busy, TriggerInput const& trigger)
{
    auto& press = pointing.presses[hand];
    auto const& hit = pointing.hits[hand];
    // A hand that starts a grab or moves onto the panel's bar loses its press. The Cancel carries
    // the last place on the picture, and no Up follows it, so no button fires.
    if (busy) {
        press.hovering = false;
        if (press.pressed) {
            press.pressed = false;
            emit(pointing, hand, PointerEventKind::Cancel, false, press.pressed_overlay, press.press_x, press.press_y);
        }
        return;
    }
    auto const point = point_of(hit);
    press.hovering = hit.hit;
    press.hovered = hit.hit ? hit.overlay : 0;
    press.hover_x = point.x;
    press.hover_y = point.y;
    // A running press stays bound to the overlay it began on. While the trigger is held away from
    // that overlay nothing is sent, and the press goes on if the laser comes back.
    if (press.pressed) {
        if (hit.hit && hit.overlay == press.pressed_overlay) {
            if (trigger.held) {
                // Move is sent only when the point has changed, so a still hand adds nothing to
                // the queue.
                if (point.x != press.press_x || point.y != press.press_y) {
                    press.press_x = point.x;
                    press.press_y = point.y;
                    emit(pointing, hand, PointerEventKind::Move, false, press.pressed_overlay, point.x, point.y);
                }
            } else {
                press.pressed = false;
                // The `true` tells the receiver that the release happened on the pressed picture;
                // a release elsewhere sends an Up with `false`.
                emit(pointing, hand, PointerEventKind::Up, true, press.pressed_overlay, point.x, point.y);
            }
        } else if (!trigger.held) {
            // Released off the picture: the press ends where it was last seen on it.
            press.pressed = false;
            emit(pointing, hand, PointerEventKind::Up, false, press.pressed_overlay, press.press_x, press.press_y);
        }
        return;
    }
    // Starts from `trigger.pressed`, not `trigger.held`, and only with a hit. The overlay is
    // remembered here because later ticks compare their hits with it.
    if (trigger.pressed && hit.hit) {
        press.pressed = true;
        press.pressed_overlay = hit.overlay;
        press.press_x = point.x;
        press.press_y = point.y;
        emit(pointing, hand, PointerEventKind::Down, false, hit.overlay, point.x, point.y);
    }
}

// The buttons last drawn on `overlay`: the small window's, the board bar's, the panel's.
std::span<HitZone const> zones_of(VrConnection const& c, openvr::Handle overlay)
{
    // Without this, an overlay handle still at 0 would match a missing overlay.
    if (overlay == 0)
        return {};
    if (overlay == c.popup)
        return c.small_window.zones;
    if (c.board && c.board->bar_overlay && overlay == *c.board->bar_overlay)
        return c.board->bar_zones;
    if (c.panel && overlay == c.panel->overlay)
        return c.panel->hit_zones;
    // The board's own picture and the wrist's have no zones here, so pointing at them gives no
    // hover tick.
    return {};
}

// Gives one haptic tick on entering a button. The memory holds the last button per hand and is
// emptied when the laser leaves it, so coming back ticks again.
void step_hover(VrConnection& c, std::uint8_t hand, std::int64_t now)
{
    auto& memory = c.pointing.hover[hand];
    auto const& hit = c.pointing.hits[hand];
    if (!hit.hit) {
        memory = {};
        return;
    }
    auto const point = point_of(hit);
    auto const zone = hit_test(zones_of(c, hit.overlay), point.x, point.y);
    if (!zone) {
        memory = {};
        return;
    }
    // Compared by overlay and action, not by zone: moving between two zones with the same action
    // on one overlay doesn't tick.
    if (memory.overlay == hit.overlay && memory.action.value == zone->action.value)
        return;
    pulse_haptic(c, hand, hover_tick_s, hover_tick_amplitude, now);
    memory = { hit.overlay, zone->action };
}

// Logs once when a hand keeps pointing at a picture while its trigger can't be read. Each hand has
// its own timer, and both hands falling due in one tick share one line.
void step_trigger_report(VrConnection& c, std::int64_t now)
{
    auto& timers = c.pointing.trigger_unreadable;
    // An open dashboard stops the waits but keeps `reported`, so closing it doesn't repeat a
    // report.
    if (c.loop.dashboard_open) {
        for (auto& timer : timers)
            timer.armed = false;
        return;
    }
    bool due = false;
    for (std::uint8_t hand = 0; hand < 2; ++hand) {
        auto& timer = timers[hand];
        // A readable trigger clears `reported` as well, so a later failure can be logged again.
        if (c.hands[hand].trigger.available) {
            timer.armed = false;
            timer.reported = false;
        } else if (c.pointing.hits[hand].hit) {
            if (!timer.armed) {
                timer.armed = true;
                timer.since = now;
            }
            if (!timer.reported && now - timer.since >= trigger_unreadable_report_ms) {
                timer.reported = true;
                due = true;
            }
        } else {
            // Looking away restarts the wait; only unbroken pointing counts towards the limit.
            timer.armed = false;
        }
    }
    if (!due)
        return;
    // Names all hands reported so far, not only the one that fell due now. As `due` means at least
    // one is reported, the last choice can only be the right hand.
    auto const hands = timers[0].reported && timers[1].reported ? "両手" : timers[0].reported ? "左手" :
                                                                                                "右手";
    diag_log(fmt::format("[vr] トリガーが読めません（{}。板を指しているのに 1.5 秒）。SteamVR のコントローラーの設定で、"
                         "ヴェルマの割り当てを自分で変えて保存している見込み。既定に戻すよう案内します",
        hands));
}

}

// Finds where a ray meets a picture, by one of two ways. A picture taller than wide with a known
// transform is intersected here as a plane; the others are asked of OpenVR. Both give `u` and `v`
// in units of the picture's width with 0.5 in the middle.
std::optional<PointerHit> overlay_hit_drawn(
    openvr::FnTable const& overlay_table, PointerTarget const& target, Vec3 const& origin, Vec3 const& direction)
{
    if (target.width == 0 || target.height == 0)
        return std::nullopt;
    auto const w = static_cast<float>(target.width);
    auto const h = static_cast<float>(target.height);
    if (target.transform && target.height > target.width) {
        auto const& m = *target.transform;
        float const width = target.width_m;
        if (!pose_is_usable(m) || !(width > 0.0F))
            return std::nullopt;
        auto const n = column(m, 2);
        float const den = dot(n, direction);
        // Near 0 the ray runs parallel to the picture and the division below would blow up. The
        // sign isn't checked, so the picture can be hit from behind.
        if (!(std::fabs(den) >= 1e-6F))
            return std::nullopt;
        auto const centre = column(m, 3);
        Vec3 const to_centre { centre[0] - origin[0], centre[1] - origin[1], centre[2] - origin[2] };
        // Counted in lengths of `direction`. It is returned as the distance and compared with
        // other overlays' distances, so the direction has to be of unit length.
        float const t = dot(n, to_centre) / den;
        // Zero or less means the picture is at or behind the ray's origin.
        if (!std::isfinite(t) || !(t > 0.0F))
            return std::nullopt;
        Vec3 const along { origin[0] + t * direction[0] - centre[0], origin[1] + t * direction[1] - centre[1],
            origin[2] + t * direction[2] - centre[2] };
        float const x = dot(along, column(m, 0));
        float const y = dot(along, column(m, 1));
        // `h * width / w` is the picture's height in metres, as only its width is given.
        if (!(std::fabs(x) <= width / 2.0F) || !(std::fabs(y) <= h * width / w / 2.0F))
            return std::nullopt;
        // `y` is divided by the width, not the height, which `picture_point` relies on. On a 900 ×
        // 1440 picture 0.8 m wide the top edge is at y = 0.64, giving v = 1.3.
        return PointerHit { target.overlay, target.width, target.height, x / width + 0.5F, y / width + 0.5F, t };
    }
    float const source[3] { origin[0], origin[1], origin[2] };
    float const towards[3] { direction[0], direction[1], direction[2] };
    auto const hit = openvr::compute_overlay_intersection(overlay_table, target.overlay, source, towards);
    if (!hit || !std::isfinite(hit->u) || !std::isfinite(hit->v) || !std::isfinite(hit->distance))
        return std::nullopt;
    // The allowed `v` follows the picture's shape: for 1440 × 900 it reaches 0.3126 to either side
    // of 0.5.
    if (!(hit->u >= 0.0F && hit->u <= 1.0F) || !(std::fabs(hit->v - 0.5F) <= h / w / 2.0F + 0.0001F))
        return std::nullopt;
    return PointerHit { target.overlay, target.width, target.height, hit->u, hit->v, hit->distance };
}

PicturePoint picture_point(std::uint32_t width, std::uint32_t height, float u, float v)
{
    auto const w = static_cast<float>(width);
    auto const h = static_cast<float>(height);
    return { w * std::clamp(u, 0.0F, 1.0F), std::clamp(h / 2.0F - w * (v - 0.5F), 0.0F, h) };
}

// Fills `out` from the front and returns how many entries count. The small window, the board, its
// bar and the wrist make four at most, exactly the array's size, so a further target needs a
// larger array. The panel isn't listed; `update_pointing` tests it separately.
std::size_t pointer_targets(VrConnection const& connection, std::array<PointerTarget, 4>& out)
{
    std::size_t n = 0;
    if (connection.small_window.shown)
        out[n++] = { connection.popup, small_window_width_px, small_window_height_px, std::nullopt, 0.0F };
    if (connection.board && connection.board->shown) {
        auto const& board = *connection.board;
        out[n++] = { board.overlay, board.width_px, board.height_px, board.transform, board_width_m };
        // The bar is a target only while its board is shown.
        if (board.bar_overlay)
            out[n++] = { *board.bar_overlay, board_bar_width_px, board_bar_height_px, std::nullopt, 0.0F };
    }
    if (connection.wrist && wrist_pointable(*connection.wrist)) {
        auto const& wrist = *connection.wrist;
        out[n++] = { wrist.overlay, wrist.picture_width, wrist.picture_height, std::nullopt, 0.0F };
    }
    return n;
}

// A busy hand gets no hits and loses its press. Aiming at the panel's bar counts already, before
// anything is grabbed, so the bar and a picture behind it don't react to the same trigger.
bool hand_busy(VrConnection const& connection, std::uint8_t hand)
{
    if (connection.grab.mode != GrabMode::None && connection.grab.hand == hand)
        return true;
    if (!connection.panel)
        return false;
    return panel_held_by(*connection.panel) == hand || connection.panel->hover[hand] == PanelHover::Bar;
}

// One tick of pointing. For each hand the hit is settled first, because the press and hover steps
// read it from `pointing.hits`; the trigger report needs both hands' hits and comes last.
void update_pointing(VrConnection& connection, std::int64_t now)
{
    auto& c = connection;
    auto& pointing = c.pointing;
    std::array<PointerTarget, 4> targets {};
    auto const count = pointer_targets(c, targets);
    std::span<openvr::Handle const> foreign;
    // Other programs' overlays matter only when one of our pictures could be hit, so the lookup is
    // skipped otherwise.
    if (count > 0 || (c.panel && c.panel->shown))
        foreign = visible_foreign_overlays(c.foreign_overlays, c.overlay_table, c.system_table, static_cast<std::uint64_t>(now));
    bool const dashboard = c.loop.dashboard_open;

    for (std::uint8_t hand = 0; hand < 2; ++hand) {
        auto const& ray = c.hands[hand].ray;
        bool const busy = hand_busy(c, hand);
        std::optional<PointerHit> best;
        // With the dashboard open a hand has no hit but isn't busy for that reason, so a running
        // press isn't cancelled; it ends with an Up once the trigger is let go.
        if (!busy && !dashboard && ray.ok) {
            for (std::size_t i = 0; i < count; ++i)
                keep_nearest(best, overlay_hit_drawn(c.overlay_table, targets[i], ray.origin, ray.direction));
            if (c.panel && panel_candidate(*c.panel, hand))
                keep_nearest(best, panel_hit(c.overlay_table, *c.panel, ray));
            // Only the nearest hit is tested, and when it is covered the hand has none: a farther
            // picture doesn't take its place.
            if (best && covered_by_foreign(c.overlay_table, foreign, ray, best->distance))
                best.reset();
        }
        pointing.hits[hand] = hand_hit_of(best);

        bool on_ours = false;
        if (!dashboard) {
            bool const aims = c.panel && (c.panel->hover[hand] == PanelHover::Bar || c.panel->hover[hand] == PanelHover::Panel);
            // Wider than having a hit: aiming at or holding the panel's bar counts too, although
            // such a hand is busy and has no hit.
            on_ours = best || aims || (c.panel && panel_held_by(*c.panel) == hand);
        }
        pointing.on_our_pictures[hand] = on_ours;

        step_press(pointing, hand, busy, c.hands[hand].trigger);
        step_hover(c, hand, now);
    }
    step_trigger_report(c, now);
}

// Moves the overlay's events out of the shared queue in the order they happened, with both hands
// mixed. Events of other overlays stay, and a second call in the same tick finds nothing.
std::vector<PendingPointerEvent> take_pending_for_overlay(VrConnection& connection, openvr::Handle overlay)
{
    auto& pending = connection.pointing.pending;
    std::vector<PendingPointerEvent> taken;
    if (std::ranges::none_of(pending, [&](PendingPointerEvent const& e) { return e.event.overlay == overlay; }))
        return taken;
    for (auto const& entry : pending) {
        if (entry.event.overlay == overlay)
            taken.push_back(entry);
    }
    std::erase_if(pending, [&](PendingPointerEvent const& e) { return e.event.overlay == overlay; });
    return taken;
}

// Removes every trace of a handle from both hands and from the queue, so that a later overlay with
// the same number doesn't inherit a press or a hit. No Cancel is sent, as the events of this
// overlay are dropped with it.
void forget_overlay_handle(VrConnection& connection, openvr::Handle overlay)
{
    auto& pointing = connection.pointing;
    for (std::size_t hand = 0; hand < 2; ++hand) {
        auto& press = pointing.presses[hand];
        if (press.hovered == overlay) {
            press.hovering = false;
            press.hovered = 0;
        }
        if (press.pressed_overlay == overlay) {
            press.pressed = false;
            press.pressed_overlay = 0;
        }
        if (pointing.held[hand].surface == overlay)
            pointing.held[hand] = {};
        if (pointing.hover[hand].overlay == overlay)
            pointing.hover[hand] = {};
        if (pointing.hits[hand].hit && pointing.hits[hand].overlay == overlay)
            pointing.hits[hand] = {};
    }
    std::erase_if(pointing.pending, [&](PendingPointerEvent const& e) { return e.event.overlay == overlay; });
}

// The right hand (1) is asked first, so it wins when both hands hold a button on the same overlay.
PanelAction held_button(VrConnection const& connection, openvr::Handle overlay)
{
    for (std::size_t hand : { std::size_t { 1 }, std::size_t { 0 } }) {
        auto const& held = connection.pointing.held[hand];
        if (held.surface == overlay && !held.action.is_none())
            return held.action;
    }
    return PanelAction::none();
}

// A hand without a hit keeps its default entry, so the index is still the hand's number.
std::array<HandPointer, 2> hand_pointers(VrConnection const& connection)
{
    std::array<HandPointer, 2> out {};
    for (std::size_t hand = 0; hand < 2; ++hand) {
        auto const& hit = connection.pointing.hits[hand];
        if (!hit.hit)
            continue;
        auto const point = point_of(hit);
        out[hand] = { true, hit.overlay, point.x, point.y };
    }
    return out;
}

// Stays true after the log line until that hand's trigger can be read again.
bool trigger_unreadable_reported(VrConnection const& connection)
{
    auto const& timers = connection.pointing.trigger_unreadable;
    return timers[0].reported || timers[1].reported;
}

// Turns the queued events of the small window and the board's bar into button actions. Down notes
// the button in `held`, Up settles it and may add an action. Events of other overlays are left in
// the queue for their own takers.
void deliver_pointer_buttons(VrConnection& connection)
{
    auto& pointing = connection.pointing;
    auto const deliver = [&](openvr::Handle overlay, std::span<HitZone const> zones) {
        if (overlay == 0)
            return;
        for (auto const& [hand, event] : take_pending_for_overlay(connection, overlay)) {
            PointerSample const sample { overlay, event.x, event.y };
            switch (event.kind) {
            case PointerEventKind::Down:
                press_begin(pointing.held, hand, sample, zones);
                break;
            case PointerEventKind::Move:
                break;
            case PointerEventKind::Up: {
                // Gets the release point and whether it was on the pressed picture; a release that
                // fires no button comes back as none and adds nothing.
                auto const action = press_end(pointing.held, hand, sample, event.on_pressed, zones);
                if (!action.is_none())
                    pointing.actions.push_back({ action, ActionSource::Laser, hand });
                break;
            }
            case PointerEventKind::Cancel:
                // Dropping the held button is all a Cancel does, so no action comes of that press.
                if (hand < pointing.held.size())
                    pointing.held[hand] = {};
                break;
            }
        }
    };
    deliver(connection.popup, connection.small_window.zones);
    if (connection.board && connection.board->bar_overlay)
        deliver(*connection.board->bar_overlay, connection.board->bar_zones);
}

// Has to run after the tick's events and actions were taken, as what is left is lost. Presses,
// held buttons and hover memory stay, because they last over several ticks.
void clear_tick_pointing(PointingState& pointing)
{
    pointing.pending.clear();
    pointing.actions.clear();
}

}
