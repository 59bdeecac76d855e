// SPDX-License-Identifier: MIT
// The lasers on the panel: which hand points at the bar or the panel (yielding to a
// CanTalkVox board in front), presses and clicks on the drawn buttons, sideways swipes
// that turn days or clips, drags and the stick that scroll the two lists, and the actions
// they make, carried out in order at the end of the frame. While the panel mirrors the
// hidden web view the same lasers go to that page instead: its pointer hook, clicks, wheel
// turns for drags and the stick, and sideways swipes that turn its day.
#include "app/vr/spatial/home_actions.h"
#include "app/vr/spatial/panel_control.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmarin::vr {

namespace {

/// The picture's scrolling areas.
constexpr float list_right = 360;
constexpr float list_top = 112;
constexpr float content_top = 224;
constexpr float panel_bottom = 900;
constexpr float panel_right = 1440;

constexpr std::uint8_t zone_list = 0;
constexpr std::uint8_t zone_content = 1;
constexpr std::uint8_t zone_none = 2;
// A press on the content arms a swipe, enough sideways travel sets it running, and a scroll,
// release or cancel ends it.
constexpr std::uint8_t swipe_armed = 0;
constexpr std::uint8_t swipe_running = 1;
constexpr std::uint8_t swipe_none = 2;

/// The panel's own overlay key of the press records.
constexpr std::uint64_t panel_surface = 1;

// Edges are half open, so x = 360 belongs to the content and not to the list. The strip above the
// content belongs to neither: (400, 150) gives zone_none, while (100, 150) is in the list.
std::uint8_t scroll_zone_at(float x, float y)
{
    if (x >= 0 && x < list_right && y >= list_top && y < panel_bottom)
        return zone_list;
    if (x >= list_right && x < panel_right && y >= content_top && y < panel_bottom)
        return zone_content;
    return zone_none;
}

struct RayHit {
    bool hit { false };
    float distance { std::numeric_limits<float>::max() };
};

// half_height limits v around the middle of the overlay: 0.3126 lets v run from 0.1874 to 0.8126.
// Values that are not finite count as a miss, so a bad answer never reaches the distance
// comparisons.
RayHit intersect_panel(openvr::FnTable const& overlays, openvr::Handle overlay, PointerRay const& ray, float half_height)
{
    float const source[3] { ray.origin[0], ray.origin[1], ray.origin[2] };
    float const towards[3] { ray.direction[0], ray.direction[1], ray.direction[2] };
    auto const hit = openvr::compute_overlay_intersection(overlays, overlay, source, towards);
    if (!hit || !std::isfinite(hit->u) || !std::isfinite(hit->v) || !std::isfinite(hit->distance))
        return {};
    if (!(hit->u >= 0 && hit->u <= 1) || !(std::abs(hit->v - 0.5F) <= half_height))
        return {};
    return { true, hit->distance };
}

// Decides what one hand points at. A nearer overlay of the host's others gives None, then a
// foreign board gives Yield, then a laser already on the panel keeps it, and last the bar goes
// before the panel. bar_distance is written only when the bar is hit and otherwise keeps its last
// value.
PanelHover panel_hover_of(PanelHost& host, SpatialPanel const& panel, PanelHand const& hand, std::uint8_t index, std::uint64_t now_ms,
    std::span<openvr::Handle const> foreign, float& bar_distance)
{
    if (!hand.ray.ok)
        return PanelHover::None;
    auto const& overlays = host.overlays();
    bool yield = false;
    for (auto const board : foreign) {
        if (overlay_hit(overlays, board, hand.ray.origin, hand.ray.direction).ok) {
            yield = true;
            break;
        }
    }
    RayHit bar;
    if (panel.bar_overlay) {
        float const bar_width = std::clamp(0.4F * panel.width_m, 0.06F, 0.4F);
        // The bar's picture is counted in rows out of 256, and a narrower bar gets more of them.
        // For a 0.8 m panel the bar is 0.32 m wide: 16.896 / 0.32 rounds to 53 rows, a half height
        // of about 0.1036.
        float const rows = std::max(8.0F, std::round(16.896F / std::max(bar_width, 0.01F)));
        bar = intersect_panel(overlays, *panel.bar_overlay, hand.ray, rows / 256.0F * 0.5F + 0.0001F);
        if (bar.hit)
            bar_distance = bar.distance;
    }
    auto const on_panel = intersect_panel(overlays, panel.overlay, hand.ray, 0.3126F);
    // The nearer of the bar and the panel, less 2 mm, so another overlay lying practically at the
    // same depth does not take the laser away.
    float const limit = std::min(bar.hit ? bar.distance : std::numeric_limits<float>::max(),
                            on_panel.hit ? on_panel.distance : std::numeric_limits<float>::max())
        - 0.002F;
    for (auto const other : host.other_overlays()) {
        auto const hit = overlay_hit(overlays, other, hand.ray.origin, hand.ray.direction);
        if (hit.ok && hit.distance < limit)
            return PanelHover::None;
    }
    (void)now_ms;
    if (yield)
        return PanelHover::Yield;
    // A laser that came onto the panel stays with it even while it crosses the bar, so a drag that
    // leaves the top edge does not turn into pointing at the bar.
    if (hand.on_panel && panel.hover[index] == PanelHover::Panel)
        return bar.hit || on_panel.hit ? PanelHover::Panel : PanelHover::None;
    if (bar.hit)
        return PanelHover::Bar;
    if (on_panel.hit)
        return PanelHover::Panel;
    return PanelHover::None;
}

// Refreshes what both hands point at, before input is handled. It logs and pulses only on a
// change, and it stamps the times start_grab and others read: bar_pointed_at for the late grip,
// last_interaction for any touch of the bar or panel.
void hover_step(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    std::optional<std::uint8_t> skip_follow;
    if (panel.follow == PanelFollow::Right || panel.follow == PanelFollow::Left)
        skip_follow = panel.follow == PanelFollow::Right ? 1 : 0;
    auto const foreign = visible_foreign_overlays(host.foreign(), host.overlays(), host.system(), host.connection_ms());
    for (std::uint8_t hand = 0; hand < 2; ++hand) {
        PanelHover next = PanelHover::None;
        // An empty optional is unequal to every hand, so nothing is skipped when the panel is
        // neither carried nor held. A hand that is skipped gets None.
        if (skip_follow != hand && panel_held_by(panel) != hand)
            next = panel_hover_of(host, panel, tick.hands[hand], hand, tick.now_ms, foreign, panel.bar_distance[hand]);
        if (next != panel.hover[hand]) {
            if (next == PanelHover::Yield) {
                diag_log(fmt::format("[vr] パネル: CanTalkVox の板に当たっているので譲ります（{}）", panel_hand_name(hand)));
            } else if (next == PanelHover::Bar) {
                diag_log(fmt::format("[vr] パネルのバーを指しました（{}）", panel_hand_name(hand)));
                host.pulse_haptic(hand, 0.01F, 0.35F);
            }
        }
        panel.hover[hand] = next;
        if (next == PanelHover::Bar)
            panel.bar_pointed_at[hand] = tick.now_ms;
        if (next == PanelHover::Bar || next == PanelHover::Panel)
            panel.last_interaction = tick.now_ms;
    }
    std::array<HandPointer, 2> pointers {};
    for (std::size_t hand = 0; hand < 2; ++hand)
        pointers[hand] = { tick.hands[hand].on_panel, panel.overlay, tick.hands[hand].x, tick.hands[hand].y };
    // The web page's buttons are its own: the drawn picture's are not under the lasers.
    std::span<HitZone const> const zones = panel.web_pointer ? std::span<HitZone const> {} : std::span<HitZone const>(panel.hit_zones);
    auto const pointed = pointer_hit_on_overlay(pointers, panel.overlay, zones);
    panel.hovered_hand = pointed.is_none() ? 255 : pointed.hand;
    panel.highlight = pointed.is_none() ? std::nullopt : std::optional(pointed.action);
}

// Any zone other than the list gives the content's offset, so zone_none has to be sorted out
// before the call, as scroll_by does.
float& panel_scroll_of(SpatialPanel& panel, std::uint8_t zone) { return zone == zone_list ? panel.home.list_scroll : panel.home.content_scroll; }
float scroll_max(SpatialPanel const& panel, std::uint8_t zone)
{
    // A negative maximum counts as 0; std::clamp in scroll_by needs its upper bound not to lie
    // below the lower.
    return static_cast<float>(std::max(0, zone == zone_list ? panel.list_max : panel.content_max));
}

/// Moves a list's offset; gives the change.
float scroll_by(SpatialPanel& panel, std::uint8_t zone, float delta)
{
    if (zone == zone_none)
        return 0;
    float& offset = panel_scroll_of(panel, zone);
    float const before = offset;
    // The change can be smaller than asked: at 950 of 1000, a delta of 80 moves 50. Callers use
    // the returned change to tell a real scroll from a push against the end.
    offset = std::clamp(offset + delta, 0.0F, scroll_max(panel, zone));
    return offset - before;
}

// With the drag's state back at 0, the hand's moves do nothing until its next press.
void reset_panel_hand(SpatialPanel& panel, std::uint8_t hand)
{
    panel.presses[hand] = {};
    panel.drags[hand] = {};
}

struct SwipeAction {
    PanelAction action;
    std::string_view name;
};

// Rightward travel goes back and leftward goes forward, by days on the home page and by clips on a
// clip's page. Other pages have no swipe, and the gesture ends without an action.
std::optional<SwipeAction> swipe_action(SpatialPanel const& panel, float dx)
{
    auto const page = home_current_page(panel.home);
    if (page.is<HomePage::Home>()) {
        return dx > 0 ? SwipeAction { PanelAction::page(PageAction::DayPrev), "DayPrev" } : SwipeAction { PanelAction::page(PageAction::DayNext), "DayNext" };
    }
    if (page.is<HomePage::Clip>()) {
        return dx > 0 ? SwipeAction { PanelAction::page(PageAction::ClipPrev), "ClipPrev" } : SwipeAction { PanelAction::page(PageAction::ClipNext), "ClipNext" };
    }
    return std::nullopt;
}

// Turns the tick's pointer events into button actions, scrolls and swipes. A press can become only
// one of these: starting a swipe or a scroll clears the press, so its release no longer clicks,
// and each of the two shuts out the other. Actions are only collected here; panel_pointer_step
// carries them out afterwards.
void own_input(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, std::vector<PanelAction>& actions)
{
    for (auto const& event : tick.events) {
        // Keeps the index within the two-element arrays whatever the event carries.
        std::uint8_t const hand = event.hand & 1U;
        if (panel_transparent(panel)) {
            reset_panel_hand(panel, hand);
            continue;
        }
        PointerSample const sample { panel_surface, event.x, event.y };
        switch (event.kind) {
        case PanelPointerKind::Press:
            // Presses within press_guard_ms of the panel being asked to show are dropped, so a
            // trigger pull under way as it appears does not hit a button.
            if (tick.now_ms - std::min(tick.now_ms, panel.show_requested_at) < press_guard_ms)
                break;
            press_begin(panel.presses, hand, sample, panel.hit_zones);
            panel.drags[hand] = { 1, event.x, event.y, event.y, false };
            // The zone is fixed at the press, so a drag goes on scrolling the same list after the
            // laser leaves it.
            panel.drag_zone[hand] = scroll_zone_at(event.x, event.y);
            panel.swipe[hand] = panel.drag_zone[hand] == zone_content ? swipe_armed : swipe_none;
            panel.press_at[hand] = { event.x, event.y };
            break;
        case PanelPointerKind::Move: {
            auto& drag = panel.drags[hand];
            if (drag.state == 0)
                break;
            float const dx = event.x - panel.press_at[hand][0];
            float const dy_press = event.y - panel.press_at[hand][1];
            // Sideways travel must reach 40 px and exceed 1.5 times the vertical: 60 across with
            // 30 down starts a swipe (60 > 45), with 45 down it does not (60 < 67.5).
            if (panel.swipe[hand] == swipe_armed && !drag.dragging && std::abs(dx) >= 40 && std::abs(dx) > 1.5F * std::abs(dy_press)) {
                panel.swipe[hand] = swipe_running;
                panel.presses[hand] = {};
                break;
            }
            if (panel.swipe[hand] == swipe_running)
                break;
            // Read before the update, which gets the drag by reference and can change last_y.
            float const last = drag.last_y;
            if (scroll_drag_update(drag, event.x, event.y)) {
                panel.swipe[hand] = swipe_none;
                panel.presses[hand] = {};
                float const dy = event.y - last;
                // The sign is turned so the content follows the laser: from y 500 up to 470, dy is
                // -30 and the offset grows by 30.
                float const moved = scroll_by(panel, panel.drag_zone[hand], -dy);
                if (std::abs(moved) >= 1 && !panel.scroll_logged) {
                    panel.scroll_logged = true;
                    diag_log(fmt::format(
                        "[vr] パネル: スクロールしました（なぞって {:.0f} px → {:.0f} px）", dy, panel_scroll_of(panel, panel.drag_zone[hand])));
                }
            }
            break;
        }
        case PanelPointerKind::Release: {
            if (panel.swipe[hand] == swipe_running) {
                float const dx = event.x - panel.press_at[hand][0];
                float const dy = event.y - panel.press_at[hand][1];
                panel.swipe[hand] = swipe_none;
                panel.drags[hand] = {};
                // To count, a swipe must still span 160 px at release: 180 across with 100 down
                // passes (180 >= 150), with 130 down it fails (180 < 195). A failed swipe does
                // nothing at all, not even a click.
                if (std::abs(dx) >= 160 && std::abs(dx) >= 1.5F * std::abs(dy)) {
                    if (auto const swiped = swipe_action(panel, dx)) {
                        diag_log(fmt::format("[vr] パネル: 横に払いました（{:.0f} px → {}）", dx, swiped->name));
                        actions.push_back(swiped->action);
                        host.pulse_haptic(hand, 0.03F, 0.9F);
                    }
                }
                break;
            }
            // Read before the reset on the next line, which would lose it; a release after a
            // scroll must not click.
            bool const dragged = panel.drags[hand].dragging;
            panel.drags[hand] = {};
            auto const clicked = press_end(panel.presses, hand, sample, event.button && !dragged, panel.hit_zones);
            if (!clicked.is_none()) {
                actions.push_back(clicked);
                host.pulse_haptic(hand, 0.03F, 0.9F);
            }
            break;
        }
        case PanelPointerKind::Cancel:
            reset_panel_hand(panel, hand);
            panel.swipe[hand] = swipe_none;
            break;
        }
    }
}

/// The hand whose laser is on the panel (the right one first).
std::optional<std::uint8_t> hand_on_panel(PanelTick const& tick)
{
    for (std::uint8_t hand : { std::uint8_t { 1 }, std::uint8_t { 0 } }) {
        if (tick.hands[hand].on_panel)
            return hand;
    }
    return std::nullopt;
}

/// The stick's scroll of this tick in picture pixels (positive: down the content), none
/// inside its dead zone, without a laser on the panel or while it is see-through; `active`
/// and `at` are the stick's state.
std::optional<float> stick_step(SpatialPanel const& panel, PanelTick const& tick, bool& active, std::uint64_t& at)
{
    if (!tick.stick || std::abs(*tick.stick) < 0.15F || !hand_on_panel(tick) || panel_transparent(panel)) {
        // Marks the stick as resting, so the next push does not count the pause as elapsed time.
        active = false;
        return std::nullopt;
    }
    float const x = *tick.stick;
    // The first tick of a push has no earlier time to measure from and counts as 11 ms.
    float const dt = active ? static_cast<float>(tick.now_ms - std::min(tick.now_ms, at)) : 11.0F;
    active = true;
    at = tick.now_ms;
    // Speed grows with the 1.5th power, up to 1200 px a second. A stick at -0.5 in an 11 ms tick
    // gives 0.354 * 1200 * 0.011, about +4.7 px. The 50 ms cap holds a full push after a stall to
    // 60 px.
    return -std::copysign(1.0F, x) * std::pow(std::abs(x), 1.5F) * 1200.0F * std::clamp(dt, 1.0F, 50.0F) / 1000.0F;
}

void stick_scroll(SpatialPanel& panel, PanelTick const& tick)
{
    auto const stepped = stick_step(panel, tick, panel.stick_active, panel.stick_at);
    if (!stepped)
        return;
    float const x = *tick.stick;
    float const step = *stepped;
    // stick_step gives a value only when the stick is present and a hand is on the panel, so
    // neither optional is empty here. The zone is the one under the laser now, not the one of a
    // press.
    auto const& hand = tick.hands[*hand_on_panel(tick)];
    float const moved = scroll_by(panel, scroll_zone_at(hand.x, hand.y), step);
    if (std::abs(moved) >= 1 && !panel.scroll_logged) {
        panel.scroll_logged = true;
        diag_log(fmt::format("[vr] パネル: スティックでスクロールしました（倒し具合 {:.2f}）", x));
    }
}

// The web page's side.

/// Sideways this far (page pixels, and 1.5 times the vertical move) turns the page's day.
constexpr double web_swipe_css = 90;
/// The largest wheel turn of one drag step (page pixels).
constexpr double web_wheel_limit = 600;

// None when the picture position has no counterpart on the page; callers then skip the event or
// fall back to the last point.
std::optional<PagePoint> page_point_of(float x, float y)
{
    auto const css = panel_px_to_css(x, y);
    if (!css)
        return std::nullopt;
    return PagePoint { css->first, css->second };
}

// web.last is kept with each event sent, because a cancel, a release off the page and the stick's
// wheel all need a point and may have none of their own.
void web_send(PanelHost& host, WebPanelPointer& web, VrPointerKind kind, PagePoint at, std::uint8_t hand)
{
    host.web_pointer(kind, at, hand);
    web.last = at;
}

/// Forgets a hand's press; the page hears "cancel" when one was held.
void web_cancel(PanelHost& host, SpatialPanel& panel, std::uint8_t hand)
{
    // The functions of this side dereference web_pointer unchecked; panel_pointer_step calls them
    // only when it is set.
    auto& web = *panel.web_pointer;
    if (web.press[hand])
        web_send(host, web, VrPointerKind::Cancel, web.last, hand);
    web.press[hand].reset();
    web.moved[hand].reset();
    panel.drags[hand] = {};
}

void web_release(PanelHost& host, SpatialPanel& panel, PanelPointerEvent const& event, std::optional<PagePoint> at)
{
    std::uint8_t const hand = event.hand & 1U;
    auto& web = *panel.web_pointer;
    // Press and drag are copied and then cleared before anything is sent, so every way out leaves
    // the hand free. A release whose press was never taken ends here without an event.
    auto const press = web.press[hand];
    bool const dragged = panel.drags[hand].dragging;
    web.press[hand].reset();
    web.moved[hand].reset();
    panel.drags[hand] = {};
    if (!press)
        return;
    // A release off the page's numbers goes up where the pointer was last.
    PagePoint const up = at.value_or(web.last);
    web_send(host, web, VrPointerKind::Up, up, hand);
    double const dx = up.x - press->x;
    double const dy = up.y - press->y;
    // A swipe returns before the click below, so one release does one or the other. With 120 to
    // the left and 50 down, 120 passes both 90 and 75 and the next day is chosen.
    if (std::abs(dx) >= web_swipe_css && std::abs(dx) >= 1.5 * std::abs(dy)) {
        bool const previous = dx > 0;
        // The optional chaining makes the script do nothing when the page has no such button.
        host.web_script(fmt::format("document.querySelector('{}')?.click()", previous ? ".day-edge.prev" : ".day-edge.next"));
        diag_log(fmt::format("[vr] webpanel: 横に払いました（{}）", previous ? "前の日" : "次の日"));
        return;
    }
    if (event.button && !dragged) {
        // The click goes to where the press began, so a laser that shakes a little before the
        // release still hits the button it aimed at.
        host.web_click(*press);
        web.last = *press;
        host.pulse_haptic(hand, 0.03F, 0.9F);
    }
}

void web_input(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    auto& web = *panel.web_pointer;
    for (auto const& event : tick.events) {
        std::uint8_t const hand = event.hand & 1U;
        if (panel_transparent(panel)) {
            web_cancel(host, panel, hand);
            continue;
        }
        auto const at = page_point_of(event.x, event.y);
        switch (event.kind) {
        case PanelPointerKind::Press:
            // A press off the page or within the guard time is not stored, so the moves and the
            // release that follow it are ignored too.
            if (!at || tick.now_ms - std::min(tick.now_ms, panel.show_requested_at) < press_guard_ms)
                break;
            panel.drags[hand] = { 1, event.x, event.y, event.y, false };
            web.press[hand] = *at;
            web.moved[hand] = *at;
            web_send(host, web, VrPointerKind::Down, *at, hand);
            break;
        case PanelPointerKind::Move: {
            if (!web.press[hand] || !at)
                break;
            // press and moved are set and reset together, so a held press guarantees this value.
            auto const& moved = *web.moved[hand];
            // Compared with the last point sent, not the last event, so slow movement adds up
            // until it makes a whole page pixel.
            if (std::abs(at->x - moved.x) >= 1 || std::abs(at->y - moved.y) >= 1) {
                web.moved[hand] = *at;
                web_send(host, web, VrPointerKind::Move, *at, hand);
            }
            float const last = panel.drags[hand].last_y;
            if (scroll_drag_update(panel.drags[hand], event.x, event.y)) {
                web.last = *at;
                // Picture pixels are scaled to page pixels and the sign is turned, so drawing the
                // laser upwards gives a positive wheel turn. The limit holds back a jump of the
                // pointer.
                double const wheel = std::clamp(-static_cast<double>(event.y - last) * vrpanel_css_per_px, -web_wheel_limit, web_wheel_limit);
                if (wheel != 0)
                    host.web_wheel(*at, wheel);
            }
            break;
        }
        case PanelPointerKind::Release:
            web_release(host, panel, event, at);
            break;
        case PanelPointerKind::Cancel:
            web_cancel(host, panel, hand);
            break;
        }
    }
}

/// The laser on the panel moves the page's mouse; the stick turns its wheel where the
/// pointer was last.
void web_hover_and_stick(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    auto& web = *panel.web_pointer;
    std::optional<PagePoint> at;
    if (auto const hand = hand_on_panel(tick); hand && !panel_transparent(panel))
        at = page_point_of(tick.hands[*hand].x, tick.hands[*hand].y);
    if (!at) {
        // Forgetting the point makes the laser's return send a mouse move even if it lands on the
        // same spot.
        web.hover.reset();
    } else if (web.hover != at) {
        host.web_mouse_move(*at);
        web.hover = at;
        web.last = *at;
    }
    // The wheel uses the last point, which the lines above have just brought up to date. The stick
    // turns the page 1.5 times as far as the same push scrolls the drawn lists.
    if (auto const step = stick_step(panel, tick, web.stick_active, web.stick_at))
        host.web_wheel(web.last, static_cast<double>(*step) * vrpanel_css_per_px * 1.5);
}

}

void dispatch_panel_action(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, PanelAction action)
{
    diag_log(fmt::format("[vr] パネル: 押しました {}", action_debug_text(action)));
    std::uint8_t const code = action.code();
    // Codes up to 34 belong to the page model, which changes panel.home and returns requests for
    // the host to carry out. Higher codes are the panel's own and go through the switch.
    if (code <= 34) {
        auto requests = home_apply_action(panel.home, code, action.payload(), panel.feed_copy, tick.now_ms);
        if (!requests.empty())
            host.dispatch(panel, std::move(requests));
        return;
    }
    switch (static_cast<PanelActionCode>(code)) {
    case PanelActionCode::CaptureNow:
    case PanelActionCode::ToggleSound:
    case PanelActionCode::ToggleAutoPost:
    case PanelActionCode::ToggleHaptics:
    case PanelActionCode::ToggleNotifyFront:
    case PanelActionCode::ToggleHandNotify:
        host.run_panel_action(action);
        return;
    case PanelActionCode::PostStaged:
    case PanelActionCode::Retake:
    case PanelActionCode::DiscardStaged:
        host.apply_panel_action(action);
        host.run_panel_action(action);
        return;
    case PanelActionCode::ClosePanel:
        hide_panel(host, panel, "［閉じる］");
        return;
    // panel_place_button has its own switch over these codes, so a new placement button needs a
    // case in both.
    case PanelActionCode::RecenterPanel:
    case PanelActionCode::SetFollow:
    case PanelActionCode::ResizePanel:
        panel_place_button(host, panel, tick, action);
        return;
    default:
        return;
    }
}

// One tick of the lasers. Hover goes first, so both kinds of input work with this tick's state.
// With a web page up, the events go there and the function returns, so the drawn buttons get
// neither presses nor actions.
void panel_pointer_step(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    hover_step(host, panel, tick);
    if (panel.web_pointer) {
        web_input(host, panel, tick);
        web_hover_and_stick(host, panel, tick);
        panel.pressed.reset();
        return;
    }
    std::vector<PanelAction> actions;
    own_input(host, panel, tick, actions);
    stick_scroll(panel, tick);
    panel.pressed.reset();
    // The first held press is the one shown as pressed, so hand 0 wins when both hold a button.
    for (auto const& press : panel.presses) {
        if (!press.action.is_none()) {
            panel.pressed = press.action;
            break;
        }
    }
    // Actions run last because they can change the page or hide the panel; until then all events
    // of the tick are judged against the same page and button zones.
    for (auto const action : actions) {
        dispatch_panel_action(host, panel, tick, action);
    }
}

}
