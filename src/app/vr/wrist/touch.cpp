// SPDX-License-Identifier: MIT
#include "app/vr/wrist/touch.h"

#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace velmarin::vr {

namespace {

// Turns finger-tip positions and laser events into hovers, presses and clicks on the wrist item's
// targets. The finger step compares each tip with the last tick's sample to find a front-to-back
// plane crossing, arms a press, and later ends it as a click or cancel; its events then go to the
// handler, which yields taps, clicks and log lines. Laser input skips the finger state and finds
// its target from picture pixels. Both paths share the target list, click flash and log throttle
// in the wrist state. The finger step must run once per tick with a clock that does not run
// backwards, since its timers are stored tick times.
constexpr float plane_cross_z = 0.005F;
// Metres in front of the face. A tip must have been at least this far out to start the near mark,
// and rising back to this height ends an armed press.
constexpr float near_height = 0.015F;
// Compared with a strict less-than, so in whole milliseconds a near mark counts up to 250 ms of
// age and is stale from 251.
constexpr std::uint64_t near_fresh_ms = 251;
constexpr std::uint64_t settle_ms = 150;
constexpr std::uint64_t mode_quiet_ms = 300;
// Compared with >=, so a gap of 100 ms in the tip is tolerated and 101 ms cancels the press.
constexpr std::uint64_t lost_ms = 101;
// Compared with <=, so a press released after 29 ms is cancelled and one released after 30 ms
// clicks.
constexpr std::uint64_t shortest_press_ms = 29;
constexpr std::uint64_t guard_ms = 400;
constexpr std::uint64_t flash_ms = 150;
constexpr float tip_speed_limit = 1.5F;

// Indexed by the rejection code, so the order must match the codes assigned in the finger step.
constexpr std::array<std::string_view, 8> rejections = { "出した直後", "札がこちらを向いていない", "裏・横から", "手首が速い", "指先が速い",
    "札の手でグリップを握っている", "CanTalkVox の板の近く", "続けての押し" };

bool finite3(Vec3 const& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The first enabled match wins, so where targets overlap the order of the list decides.
// Coordinates are metres from the item's centre, x right and y up.
std::optional<PanelAction> target_at(std::span<ShapeZone const> targets, float x, float y, float margin)
{
    for (ShapeZone const& target : targets) {
        if (target.enabled == 1 && point_in_shape(target, x, y, margin)) {
            return target.action;
        }
    }
    return std::nullopt;
}

// Full width in metres, used to turn picture pixels into the units of the targets. None gives 0,
// but the hit test returns before asking for it.
float item_width(WristItemKind kind)
{
    switch (kind) {
    case WristItemKind::Dot:
        return 0.016F;
    case WristItemKind::Badge:
        return 0.054F;
    case WristItemKind::Card:
        return 0.12F;
    case WristItemKind::None:
        break;
    }
    return 0.0F;
}

// Clears the armed action and builds the event in one step, so a cancelled press cannot also
// click. The event keeps only a view of the reason; the callers pass string literals, which
// outlive it.
TouchEvent cancel(WristTouch& touch, std::string_view reason)
{
    touch.armed = PanelAction::none();
    return { TouchEvent::Kind::Cancel, PanelAction::none(), reason, 0 };
}

void flash(WristState& wrist, PanelAction action, std::uint64_t now)
{
    wrist.click_flash = action;
    wrist.click_flash_until = now + flash_ms;
}

}

// A code outside the table gives an empty text instead of reading past its end.
std::string_view rejection_text(std::uint8_t code) { return code < rejections.size() ? rejections[code] : ""; }

bool touch_runs(WristItemKind kind, BadgeVariant badge)
{
    return kind == WristItemKind::Card || (kind == WristItemKind::Badge && badge != BadgeVariant::None);
}

std::optional<Vec3> finger_tip(std::optional<Pose34> const& controller)
{
    if (!controller || !pose_is_usable(*controller)) {
        return std::nullopt;
    }
    Pose34 const& m = *controller;
    // Column 3 holds the position and column 2 the controller's z axis. Forward is minus z, so
    // subtracting 0.01 of that axis moves the point 1 cm ahead.
    return Vec3 { m[0][3] - 0.01F * m[0][2], m[1][3] - 0.01F * m[1][2], m[2][3] - 0.01F * m[2][2] };
}

TouchBox touch_box(WristItemKind kind, bool tall)
{
    ItemSize const size = wrist_item_size(kind, tall);
    return { size.width / 2.0F, size.height / 2.0F };
}

bool tip_near_box(std::optional<Vec3> const& tip, TouchBox box)
{
    if (!tip) {
        return false;
    }
    auto const [x, y, z] = *tip;
    // The margin is added to the half size: with a half width of 0.06 m, x may reach 0.075 m to
    // either side.
    return std::fabs(z) <= 0.04F && std::fabs(x) <= box.half_width + 0.015F && std::fabs(y) <= box.half_height + 0.015F;
}

bool tip_on_board(Vec3 const& tip_world, std::span<BoardRect const> boards)
{
    for (BoardRect const& board : boards) {
        std::optional<Vec3> const local = point_to_local(board.transform, tip_world);
        // A board whose frame gives no local point is skipped, and the remaining boards are still
        // tested.
        if (!local) {
            continue;
        }
        auto const [x, y, z] = *local;
        if (std::fabs(z) <= 0.015F && std::fabs(x) <= board.width / 2.0F + 0.015F && std::fabs(y) <= board.height / 2.0F + 0.015F) {
            return true;
        }
    }
    return false;
}

std::vector<TouchEvent> wrist_finger_step(WristState& wrist, FingerInput const& in, std::uint64_t now)
{
    WristTouch& touch = wrist.touch;
    std::vector<TouchEvent> events;
    std::span<ShapeZone const> const targets = wrist.touch_targets;

    bool const steady = hand_steady(in.wrist_speeds);
    // Starts true, so a fast wrist is unsettled at once. A steady one stays so until 150 ms have
    // passed since its first steady tick, and any fast tick starts that wait again. This runs
    // before the missing-tip return, so the wait goes on while the tip is lost.
    bool unsettled = true;
    if (steady) {
        if (!touch.steady_since) {
            touch.steady_since = now;
        }
        unsettled = now < *touch.steady_since + settle_ms;
    } else {
        touch.steady_since.reset();
    }

    // A tip with one non-finite coordinate is treated like a missing one, so the comparisons below
    // work on finite numbers.
    if (!in.tip || !finite3(*in.tip)) {
        // Without a sample, the first tip after a gap cannot count as a crossing from where the
        // finger was before it.
        touch.sample.reset();
        if (!touch.finger_hover.is_none()) {
            touch.finger_hover = PanelAction::none();
            events.push_back({ TouchEvent::Kind::Hover, PanelAction::none(), {}, 0 });
        }
        if (!touch.armed.is_none()) {
            // The armed press survives a short gap: the timer starts on the first tick without a
            // tip and is cleared as soon as one returns.
            if (!touch.lost_since) {
                touch.lost_since = now;
            }
            if (now >= *touch.lost_since + lost_ms) {
                events.push_back(cancel(touch, "追跡が切れた"));
            }
        }
        return events;
    }

    auto const [x, y, z] = *in.tip;
    touch.lost_since.reset();
    bool const near_fresh = touch.near_since && now < *touch.near_since + near_fresh_ms;
    // The mark starts only at 15 mm or more in front, inside the box. Once fresh, it is renewed
    // down to just above 5 mm, so a finger waiting at 8 mm keeps it while one that first appears
    // at 8 mm gets none. The crossing tick itself lies at or below 5 mm and cannot renew it.
    if (std::fabs(x) <= in.box.half_width && std::fabs(y) <= in.box.half_height
        && (z >= near_height || (near_fresh && z > plane_cross_z))) {
        touch.near_since = now;
    }

    if (touch.armed.is_none()) {
        PanelAction hover = PanelAction::none();
        // Hover follows the tip from 6 cm in front to 4 cm behind the face. It is updated only
        // while nothing is armed, so the hover stays put during a press.
        if (std::fabs(x) <= in.box.half_width + 0.01F && z >= -0.04F && z <= 0.06F && std::fabs(y) <= in.box.half_height + 0.01F) {
            hover = target_at(targets, x, y, 0.0F).value_or(PanelAction::none());
        }
        if (!actions_equal(hover, touch.finger_hover)) {
            touch.finger_hover = hover;
            events.push_back({ TouchEvent::Kind::Hover, hover, {}, 0 });
        }

        // A press needs one sample in front of the plane and the next on or behind it. The sample
        // is replaced every tick, so a rejected crossing is reported once and the finger must come
        // back out before it can try again.
        if (touch.sample && touch.sample->z > plane_cross_z && z <= plane_cross_z && !targets.empty()) {
            WristTouch::Sample const& before = *touch.sample;
            // Share of the step at which the plane was met; the divisor is positive because the
            // two heights lie on opposite sides. From z 0.020 to -0.005, t is 0.015 / 0.025 = 0.6,
            // so the target is looked up 60% along the path, not where the tip ended up.
            float const t = (before.z - plane_cross_z) / (before.z - z);
            float const cx = before.x + t * (x - before.x);
            float const cy = before.y + t * (y - before.y);
            std::optional<PanelAction> const candidate = target_at(targets, cx, cy, 0.002F);
            if (candidate && !candidate->is_none()) {
                std::uint64_t const dt = now > before.at ? now - before.at : 0;
                float const moved = std::sqrt((x - before.x) * (x - before.x) + (y - before.y) * (y - before.y)
                    + (z - before.z) * (z - before.z));
                // Average speed since the last sample: 0.03 m in 10 ms is 3 m/s and too fast. With
                // no time between samples the speed test is left out, which avoids a division by
                // zero.
                bool const fast = unsettled || (dt > 0 && moved / (static_cast<float>(dt) / 1000.0F) > tip_speed_limit);
                bool const stale = touch.near_since && now >= *touch.near_since + near_fresh_ms;
                // The first matching reason is the one reported, so the order of the tests matters
                // only for the logged code; any code at all keeps the press from arming.
                std::optional<std::uint8_t> code;
                if (now < wrist.mode_changed_at + mode_quiet_ms) {
                    code = 0;
                } else if (now < touch.guard_until) {
                    // Tested before the facing and approach reasons, so a second push within 400
                    // ms of a click is reported as a repeat.
                    code = 7;
                } else if (!(in.plane.valid && in.plane.facing_deg <= 60.0F)) {
                    // Written as a negated test so that a facing angle that is not a number also
                    // rejects.
                    code = 1;
                } else if (!touch.near_since) {
                    code = 2;
                } else if (in.grip_held || fast || stale) {
                    // Several of these can hold at once, and a stale near mark outranks the rest.
                    // Being unsettled also sets the fast flag, so the wrist (3) is told apart
                    // before the finger tip (4); a held grip (5) is what remains.
                    code = stale ? 2 : fast && unsettled ? 3 :
                        fast                             ? 4 :
                                                           5;
                } else if (in.on_board) {
                    code = 6;
                }
                if (code) {
                    events.push_back({ TouchEvent::Kind::Rejected, PanelAction::none(), {}, *code });
                } else {
                    touch.press_at = now;
                    // The depth at arming is the first reference for the release test.
                    touch.press_depth = z;
                    touch.armed = *candidate;
                    events.push_back({ TouchEvent::Kind::PressStart, *candidate, {}, 0 });
                }
            }
        }
    } else if (!steady) {
        // An armed press ends on the first tick the wrist is too fast, without the settle wait
        // that arming needs.
        events.push_back(cancel(touch, "手首が速く動いた"));
    } else if (z < -0.04F) {
        events.push_back(cancel(touch, "突き抜けた"));
    } else {
        ShapeZone const* pressed = nullptr;
        // The armed target is found again by its action because the list may differ from the one
        // at arming. If the action is gone, the press is cancelled.
        for (ShapeZone const& target : targets) {
            if (actions_equal(target.action, touch.armed)) {
                pressed = &target;
                break;
            }
        }
        if (pressed == nullptr || !point_in_shape(*pressed, x, y, -0.008F)) {
            events.push_back(cancel(touch, "ボタンから外れた"));
        } else {
            // Release is measured from the deepest point reached, so a finger need not leave the
            // plane. Deepest at -0.010, the press ends once z rises to about 0.000; whatever the
            // depth, it also ends at 0.015.
            float const deepest = std::isnan(z) ? touch.press_depth : std::min(z, touch.press_depth);
            if (z < near_height && z < deepest + 0.01F) {
                touch.press_depth = deepest;
            } else {
                PanelAction const action = touch.armed;
                // Disarmed before the length check, so both outcomes leave the finger free to arm
                // again.
                touch.armed = PanelAction::none();
                if (now <= touch.press_at + shortest_press_ms) {
                    events.push_back({ TouchEvent::Kind::Cancel, PanelAction::none(), "短すぎる", 0 });
                } else {
                    // Only a click starts the guard; a cancelled press can be retried without this
                    // wait.
                    touch.guard_until = now + guard_ms;
                    events.push_back({ TouchEvent::Kind::Click, action, {}, 0 });
                }
            }
        }
    }
    // Stored during a press too, so after a click or cancel the next crossing is judged from the
    // latest tip.
    touch.sample = WristTouch::Sample { x, y, z, now };
    return events;
}

// Cancel comes before the hover's end, and a second call gives no events because both states are
// cleared. The click guard and the wrist's steady time are kept, so hiding the item does not
// shorten the guard.
std::vector<TouchEvent> wrist_touch_events(WristTouch& touch)
{
    std::vector<TouchEvent> events;
    if (!touch.armed.is_none()) {
        events.push_back(cancel(touch, "札を隠した"));
    }
    if (!touch.finger_hover.is_none()) {
        touch.finger_hover = PanelAction::none();
        events.push_back({ TouchEvent::Kind::Hover, PanelAction::none(), {}, 0 });
    }
    touch.sample.reset();
    touch.near_since.reset();
    touch.lost_since.reset();
    return events;
}

void wrist_press_log(WristState& wrist, std::uint64_t now, std::string_view text)
{
    // Zero means nothing was written yet. A line that comes too soon is dropped, not queued, and
    // does not extend the second. Finger and laser lines share this limit.
    if (wrist.press_log_at != 0 && now < wrist.press_log_at + 1000) {
        return;
    }
    diag_log(fmt::format("[vr] 札: {}", text));
    // A write at time 0 is stored as 1 so that it is not taken for never written.
    wrist.press_log_at = now == 0 ? 1 : now;
}

TouchEffects handle_touch_events(WristState& wrist, std::span<TouchEvent const> events, std::uint8_t touching_hand, std::uint64_t now)
{
    TouchEffects effects;
    for (TouchEvent const& event : events) {
        switch (event.kind) {
        case TouchEvent::Kind::Hover:
            // Leaving a target also arrives as a hover, with no action, and gives no vibration.
            if (!event.action.is_none()) {
                effects.taps.push_back({ touching_hand, 0.01F, 0.35F });
            }
            break;
        case TouchEvent::Kind::PressStart:
            effects.taps.push_back({ touching_hand, 0.03F, 0.9F });
            break;
        case TouchEvent::Kind::Click:
            flash(wrist, event.action, now);
            effects.clicks.push_back(event.action);
            break;
        case TouchEvent::Kind::Cancel:
            wrist_press_log(wrist, now, fmt::format("取りやめ（{}）", event.reason));
            break;
        case TouchEvent::Kind::Rejected:
            wrist_press_log(wrist, now, fmt::format("押さなかった（{}）", rejection_text(event.code)));
            break;
        }
    }
    return effects;
}

PanelAction wrist_hit_test(WristState const& wrist, float u, float v)
{
    if (wrist.picture_width == 0 || wrist.kind == WristItemKind::None) {
        return PanelAction::none();
    }
    auto const w = static_cast<float>(wrist.picture_width);
    auto const h = static_cast<float>(wrist.picture_height);
    float const scale = item_width(wrist.kind) / w;
    float const x = (u - w / 2.0F) * scale;
    // Pixels run down from the top left, targets up from the centre, so v is flipped. The same
    // scale serves both axes: for a 0.12 m card drawn 600 by 400 it is 0.0002 m per pixel, and
    // pixel (450, 100) becomes (0.03, 0.02).
    float const y = (h / 2.0F - v) * scale;
    return target_at(wrist.touch_targets, x, y, 0.0F).value_or(PanelAction::none());
}

TouchEffects wrist_laser_events(WristState& wrist, std::span<LaserEvent const> events, std::uint64_t now)
{
    TouchEffects effects;
    for (LaserEvent const& event : events) {
        switch (event.kind) {
        case LaserEvent::Kind::Press:
            // Pressing on empty space stores no action, so sliding onto a target before letting go
            // does not click it.
            wrist.laser_press = wrist_hit_test(wrist, event.u, event.v);
            if (!wrist.laser_press.is_none()) {
                effects.taps.push_back({ event.hand, 0.03F, 0.9F });
            }
            break;
        case LaserEvent::Kind::Move:
            break;
        case LaserEvent::Kind::Release: {
            PanelAction const hit = wrist_hit_test(wrist, event.u, event.v);
            if (event.released_over && !hit.is_none() && actions_equal(hit, wrist.laser_press)) {
                flash(wrist, hit, now);
                wrist_press_log(wrist, now, "レーザーで押した");
                effects.clicks.push_back(hit);
            }
            // Cleared whether or not the release clicked, so one press gives at most one click.
            wrist.laser_press = PanelAction::none();
            break;
        }
        case LaserEvent::Kind::Cancel:
            wrist.laser_press = PanelAction::none();
            break;
        }
    }
    return effects;
}

// The left laser is asked first and the right one only if the left hits nothing. Changes are
// judged by target, not by hand, so the other laser taking over the same target gives no new tap.
std::optional<HapticTap> wrist_laser_hover(WristState& wrist, LaserPoints const& lasers)
{
    PanelAction hover = PanelAction::none();
    std::optional<std::uint8_t> pointing_hand;
    for (std::uint8_t hand = 0; hand < 2; ++hand) {
        if (!lasers[hand]) {
            continue;
        }
        if (!pointing_hand) {
            pointing_hand = hand;
        }
        PanelAction const hit = wrist_hit_test(wrist, (*lasers[hand])[0], (*lasers[hand])[1]);
        if (!hit.is_none()) {
            hover = hit;
            pointing_hand = hand;
            break;
        }
    }
    std::optional<HapticTap> tap;
    if (!hover.is_none() && !actions_equal(hover, wrist.laser_hover)) {
        tap = HapticTap { pointing_hand.value_or(0), 0.01F, 0.35F };
    }
    // Stored even when empty, so coming back to the same target taps again.
    wrist.laser_hover = hover;
    return tap;
}

// The transform passed in must keep following the hand while the card is pinned, because the
// distance from the pin is measured from it. A pin or unpin is returned only on the tick it
// happens; other ticks return no change.
PinChange wrist_pin_step(WristState& wrist, bool engaged, Pose34 const& card_world, std::uint64_t now)
{
    Vec3 const position = pose_position(card_world);
    auto unpin = [&] {
        wrist.pin.reset();
        wrist.release_timer.reset();
        wrist.pinned.reset();
        return PinChange { PinChange::Kind::Unpin, {} };
    };
    if (wrist.pin) {
        Vec3 const& pin = *wrist.pin;
        float const dx = position[0] - pin[0];
        float const dy = position[1] - pin[1];
        float const dz = position[2] - pin[2];
        float const moved = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The negated test also unpins when the distance is not a number.
        if (!(moved <= 0.1F)) {
            // Blocks a new pin until the engagement has ended once; otherwise a finger still near
            // would pin the card again on the next tick.
            wrist.moved_away = true;
            return unpin();
        }
        if (engaged) {
            wrist.release_timer.reset();
            return {};
        }
        if (!wrist.release_timer) {
            // Starts on the first tick without engagement and is dropped if the finger returns, so
            // a break shorter than 250 ms keeps the card in place.
            wrist.release_timer = now;
        }
        if (now >= *wrist.release_timer + 250) {
            return unpin();
        }
        return {};
    }
    if (engaged && !wrist.moved_away) {
        // The position serves the distance check, while the full transform is kept beside it for
        // the pinned card.
        wrist.pin = position;
        wrist.release_timer.reset();
        wrist.pinned = card_world;
        return { PinChange::Kind::Pin, card_world };
    }
    if (!engaged) {
        wrist.moved_away = false;
        wrist.release_timer.reset();
    }
    return {};
}

bool finger_is_near(WristTouch const& touch, std::optional<Vec3> const& tip, TouchBox box)
{
    // An armed press counts even while the tip is missing, so a short tracking gap does not end
    // the nearness.
    if (!touch.armed.is_none()) {
        return true;
    }
    if (!tip) {
        return false;
    }
    auto const [x, y, z] = *tip;
    return std::fabs(z) <= 0.08F && std::fabs(x) <= box.half_width + 0.08F && std::fabs(y) <= box.half_height + 0.08F;
}

}
