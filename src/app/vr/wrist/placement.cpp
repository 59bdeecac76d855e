// SPDX-License-Identifier: MIT
#include "app/vr/wrist/placement.h"

#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmarin::vr {

namespace {

constexpr float cos35 = 0.81915206F;
constexpr float sin35 = 0.57357645F;
constexpr float rad_to_deg = 57.29578F;

// Mirrors the placements across the controller's x axis: hand 1 gives -1, any other value gives 1.
float hand_sign(std::uint8_t hand) { return hand == 1 ? -1.0F : 1.0F; }

// Only the card is raised, by 2.8 cm along its own up axis (the second column of the back-of-hand
// matrix).
float card_lift(WristItemKind kind) { return kind == WristItemKind::Card ? 0.028F : 0.0F; }

// The item's face points along the controller's x axis, away from the hand's side given by `e`.
// The shift moves it 4 cm further out along that same direction, from 6.5 to 10.5 cm.
Pose34 palm_transform(float e, bool shifted)
{
    float const x = (shifted ? 0.105F : 0.065F) * e;
    return { { { 0, 0, e, x }, { -e, 0, 0, 0 }, { 0, -1, 0, -0.03F } } };
}

// The face is tilted by 35° between the controller's x and y axes. Translation and rotation share
// the same sine and cosine, so a change of the angle must reach both for the lift to stay along
// the item's up axis.
Pose34 back_of_hand_transform(float e, WristItemKind kind, WristPlace place)
{
    float const f = card_lift(kind);
    Pose34 m { { { 0, -cos35 * e, sin35 * e, -cos35 * e * f }, { 0, sin35, cos35, 0.045F + sin35 * f }, { -e, 0, 0, 0.085F } } };
    // The arm keeps the wrist's rotation and changes only the position: 5 mm lower in y, and 17.5
    // cm instead of 8.5 cm along z.
    if (place == WristPlace::Arm) {
        m[1][3] = 0.045F + sin35 * f - 0.005F;
        m[2][3] = 0.17500001F;
    }
    return m;
}

float length(Vec3 const& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 minus(Vec3 const& a, Vec3 const& b) { return { a[0] - b[0], a[1] - b[1], a[2] - b[2] }; }

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0F; }

std::string_view place_name(WristPlace place)
{
    switch (place) {
    case WristPlace::Arm:
        return "腕の上";
    case WristPlace::Wrist:
        return "手首";
    case WristPlace::Palm:
        break;
    }
    return "手のひら";
}

std::string_view body_part(WristPlace place) { return place == WristPlace::Palm ? "手のひら" : "手首"; }

std::string_view mode_name(WristItemKind kind)
{
    switch (kind) {
    case WristItemKind::Dot:
        return "点";
    case WristItemKind::Badge:
        return "小さいバッジ";
    case WristItemKind::Card:
        return "大きい通知";
    case WristItemKind::None:
        break;
    }
    return "隠す";
}

std::string measures_text(ViewMeasures const& m)
{
    if (!m.valid) {
        return "姿勢が分からない";
    }
    return fmt::format("向き {:.0f}°・視線 {:.0f}°・距離 {:.2f} m・頭から下 {:.2f} m", m.facing_deg, m.gaze_deg, m.distance, m.below);
}

// Names the first broken keep limit in a fixed order, so an item that is both turned away and too
// far is logged as turned away. The negated comparisons make a NaN measure count as broken, in
// agreement with keep_conditions_hold.
std::string_view first_failing_reason(ViewMeasures const& m, VisibilityLimits const& limits)
{
    if (!m.valid) {
        return "姿勢が分からない";
    }
    if (!(m.facing_deg <= limits.keep_facing)) {
        return "面が顔を向いていない";
    }
    if (!(m.gaze_deg <= limits.keep_gaze)) {
        return "視線から外れた";
    }
    if (!(m.distance <= limits.keep_distance)) {
        return "顔から遠い";
    }
    if (!(m.below <= limits.keep_below)) {
        return "頭より下すぎる";
    }
    return "姿勢が分からない";
}

bool quiet_mode(WristItemKind kind) { return kind == WristItemKind::None || kind == WristItemKind::Dot; }

}

// Sizes in metres, with the height following from the width and the picture's proportions: a
// normal card is 0.12 * 384 / 576 = 0.08 high, a tall one 0.12 * 468 / 576 = 0.0975.
ItemSize wrist_item_size(WristItemKind kind, bool tall)
{
    switch (kind) {
    case WristItemKind::Dot:
        return { 0.016F, 0.016F };
    case WristItemKind::Badge:
        return { 0.054F, 0.054F * (tall ? 170.0F : 114.0F) / 256.0F };
    case WristItemKind::Card:
        return { 0.12F, 0.12F * (tall ? 468.0F : 384.0F) / 576.0F };
    case WristItemKind::None:
        break;
    }
    return {};
}

// Tests the item's centre in the band's own axes and takes half its longer side as a radius, so
// the item's rotation does not matter. A card of 0.12 by 0.08 has a radius of 0.06 and overlaps
// sideways within half the band's width plus 0.08, if it is also less than 5 cm from the band's
// plane.
bool band_overlap_test(Pose34 const& transform, float width, float height, WristBand const& band)
{
    std::optional<Vec3> const local = point_to_local(band.transform, pose_position(transform));
    // Without a local position the distance is unknown, and the item is treated as overlapping.
    if (!local) {
        return true;
    }
    float const r = std::isnan(height) ? width / 2.0F : std::max(width, height) / 2.0F;
    return std::fabs((*local)[2]) < 0.05F && std::fabs((*local)[0]) < band.width / 2.0F + r + 0.02F
        && std::fabs((*local)[1]) < band.height / 2.0F + r + 0.02F;
}

// Tests the unshifted place with a fixed card size. The answer therefore depends neither on the
// item shown nor on the shift it causes, so the item cannot jump back and forth between the two
// places.
bool palm_place_overlaps_band(std::uint8_t hand, std::optional<WristBand> const& band)
{
    if (!band) {
        return false;
    }
    return band_overlap_test(palm_transform(hand_sign(hand), false), 0.12F, 0.08F, *band);
}

bool arm_place_overlaps_band(
    std::uint8_t hand, WristItemKind kind, bool tall, std::optional<WristBand> const& band, WristPlace place)
{
    if (place == WristPlace::Palm || !band) {
        return false;
    }
    // On the wrist the presence of a band is enough; no geometry is compared.
    if (place == WristPlace::Wrist) {
        return true;
    }
    ItemSize const size = wrist_item_size(kind, tall);
    return band_overlap_test(back_of_hand_transform(hand_sign(hand), kind, place), size.width, size.height, *band);
}

Pose34 wrist_item_transform(
    std::uint8_t hand, WristItemKind kind, bool tall, std::optional<WristBand> const& band, WristPlace place)
{
    float const e = hand_sign(hand);
    if (place == WristPlace::Palm) {
        return palm_transform(e, palm_place_overlaps_band(hand, band));
    }
    // The item takes over the band's rotation and sits above it along the band's y axis, with 2 cm
    // between their edges. For a card 0.08 high and a band 0.06 high the centres are 0.04 + 0.03 +
    // 0.02 = 0.09 m apart.
    if (band && arm_place_overlaps_band(hand, kind, tall, band, place)) {
        float const dy = wrist_item_size(kind, tall).height / 2.0F + band->height / 2.0F + 0.02F;
        Pose34 const offset { { { 1, 0, 0, 0 }, { 0, 1, 0, dy }, { 0, 0, 1, 0 } } };
        return mat34_mul(band->transform, offset);
    }
    return back_of_hand_transform(e, kind, place);
}

// Returns 180, the largest angle, when a vector is not finite or nearly zero, for example when
// head and item are at the same point. Such a direction then reads as pointing away instead of
// giving a NaN.
float angle_between_deg(Vec3 const& a, Vec3 const& b)
{
    float const la = length(a);
    float const lb = length(b);
    if (!std::isfinite(la) || !std::isfinite(lb) || !(la >= 0.000001F) || !(lb >= 0.000001F)) {
        return 180.0F;
    }
    // Rounding can push the quotient slightly beyond 1, where acos would give NaN.
    float const cosine = std::clamp((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb), -1.0F, 1.0F);
    return std::acos(cosine) * rad_to_deg;
}

// An unusable head or item pose gives the default measures, which callers must tell apart by
// `valid`. The head looks along its negative z axis while the item faces along its positive one,
// so both angles are 0 when the two face each other squarely. `below` is positive when the item is
// lower than the head.
ViewMeasures wrist_view_measures(std::optional<Pose34> const& head_pose, Pose34 const& item_pose)
{
    if (!head_pose || !pose_is_usable(*head_pose) || !pose_is_usable(item_pose)) {
        return {};
    }
    Pose34 const& head = *head_pose;
    Vec3 const head_at = pose_position(head);
    Vec3 const item_at = pose_position(item_pose);
    Vec3 const forward { -head[0][2], -head[1][2], -head[2][2] };
    Vec3 const item_face { item_pose[0][2], item_pose[1][2], item_pose[2][2] };
    ViewMeasures m;
    m.valid = true;
    m.gaze_deg = angle_between_deg(forward, minus(item_at, head_at));
    m.facing_deg = angle_between_deg(item_face, minus(head_at, item_at));
    m.distance = length(minus(head_at, item_at));
    m.below = head_at[1] - item_at[1];
    return m;
}

// The palm uses the defaults of VisibilityLimits; the wrist and the arm share the set below.
VisibilityLimits visibility_limits(WristPlace place)
{
    if (place == WristPlace::Palm) {
        return {};
    }
    return { 55, 60, 0.65F, 0.5F, 70, 75, 0.75F, 0.6F, 200, 150 };
}

// An angle exactly at its show limit does not show the item, while one exactly at its keep limit
// keeps it. The log line of log_wrist_placement words the limits the same way.
bool show_conditions_hold(ViewMeasures const& m, VisibilityLimits const& limits)
{
    return m.valid && m.gaze_deg < limits.show_gaze && m.facing_deg < limits.show_facing && m.distance <= limits.show_distance
        && m.below <= limits.show_below;
}

bool keep_conditions_hold(ViewMeasures const& m, VisibilityLimits const& limits)
{
    return m.valid && m.gaze_deg <= limits.keep_gaze && m.facing_deg <= limits.keep_facing && m.distance <= limits.keep_distance
        && m.below <= limits.keep_below;
}

// Logs only when the place or the band state differs from what was logged last; a `logged_band` of
// 2 forces the line. Standing above the band and the palm's shift are stored as the same state,
// since the place already tells them apart.
void log_wrist_placement(WristState& wrist, WristPlace place, bool band_on_badge, bool palm_shift, bool band_on_hand)
{
    std::uint8_t const band_state = band_on_badge || palm_shift ? 1 : 0;
    auto const place_byte = static_cast<std::uint8_t>(place);
    if (wrist.logged_band != 2 && band_state == wrist.logged_band && place_byte == wrist.logged_place) {
        return;
    }
    wrist.logged_band = band_state;
    wrist.logged_place = place_byte;
    std::string_view reason = "同じ手首に CanTalkVox の帯はありません";
    if (band_on_badge) {
        reason = "CanTalkVox の手首の帯と重なるので、帯の上に並べます";
    } else if (place == WristPlace::Palm) {
        reason = palm_shift ? "CanTalkVox の手首の帯に近いので、手のひらの側へ 4 cm 離します" : "手のひらの側。XSOverlay の腕時計・CanTalkVox の帯（手首の甲の側）とは重なりません";
    } else if (band_on_hand) {
        reason = "CanTalkVox の手首の帯とは重なりません";
    }
    std::string_view const trigger = place == WristPlace::Palm ? "手のひらを顔に向けたら" : "手首を見たら";
    VisibilityLimits const limits = visibility_limits(place);
    diag_log(fmt::format("[vr] 手首の通知: 置き場所は{}（{}。{}出す: 向き {}° 未満・視線 {}° 未満、隠す: 向き {}° 超・視線 {}° 超が {} 秒）",
        place_name(place), reason, trigger, limits.show_facing, limits.show_gaze, limits.keep_facing, limits.keep_gaze,
        static_cast<double>(limits.hide_after_ms) / 1000.0));
}

// Decides whether the item is up, with a delay in both directions so that a short glance or a
// brief turn of the hand changes nothing. The called-up card is updated afterwards because it
// depends on this tick's result. Returns true only when the state differs from the one at entry.
bool wrist_visibility_step(WristState& wrist, CalledUpCard& called_up, VisibilityInput const& in, std::uint64_t now)
{
    bool const was_shown = wrist.shown;
    VisibilityLimits const limits = visibility_limits(in.place);
    // A call-up is used up once and skips the show delay, but the checks below still apply: with
    // the grip held, the item is hidden again in the same tick and no change is reported.
    if (called_up.show_now) {
        called_up.show_now = false;
        wrist.shown = true;
    }
    auto clear_all = [&] {
        wrist.show_timer.reset();
        wrist.hide_timer.reset();
        wrist.shown = false;
    };
    // Grip and dashboard hide at once, without the hide delay and even while the item is engaged.
    if (in.grip_held || in.dashboard_open) {
        clear_all();
    } else if (!in.measures.valid) {
        // A lost pose also hides at once, unless the item is engaged; then the shown state and
        // both timers stay as they are.
        if (!in.engaged) {
            clear_all();
        }
    } else if (!wrist.shown) {
        wrist.hide_timer.reset();
        if (show_conditions_hold(in.measures, limits)) {
            if (!wrist.show_timer) {
                wrist.show_timer = now;
            }
            // The first comparison protects the unsigned subtraction: a clock value before the
            // timer's start would otherwise wrap to a huge elapsed time. The hide timer is guarded
            // the same way.
            if (now >= *wrist.show_timer && now - *wrist.show_timer >= limits.show_after_ms) {
                wrist.shown = true;
                wrist.show_timer.reset();
            }
        } else {
            wrist.show_timer.reset();
        }
    } else {
        wrist.show_timer.reset();
        // Engaging the item, or one tick within the keep limits, discards the time counted so far,
        // so the hide delay starts again in full.
        if (in.engaged || keep_conditions_hold(in.measures, limits)) {
            wrist.hide_timer.reset();
        } else {
            if (!wrist.hide_timer) {
                wrist.hide_timer = now;
            }
            if (now >= *wrist.hide_timer && now - *wrist.hide_timer >= limits.hide_after_ms) {
                wrist.shown = false;
                wrist.hide_timer.reset();
            }
        }
    }

    // The call ends only after the card was shown within the stricter show limits and then hidden.
    // A card hidden before it was looked at stays called up.
    if (called_up.since) {
        if (wrist.shown && show_conditions_hold(in.measures, limits)) {
            called_up.looked_at = true;
        } else if (!wrist.shown && called_up.looked_at) {
            called_up.since.reset();
            called_up.looked_at = false;
            diag_log("[vr] 手のひらのカード: 見てから下ろしたので、呼び出しを終えます");
        }
    }

    if (wrist.shown == was_shown) {
        return false;
    }
    std::string action;
    if (wrist.shown) {
        action = fmt::format("{}を顔に向けたので出します", body_part(in.place));
    } else if (in.grip_held) {
        // The reasons are tested in the same order as the hiding conditions above, so the log
        // names the one that took effect.
        action = "グリップを握ったので隠します";
    } else if (in.dashboard_open) {
        action = "ダッシュボードを開いたので隠します";
    } else {
        action = fmt::format("{}を下ろしたので隠します（{}）", body_part(in.place), first_failing_reason(in.measures, limits));
    }
    diag_log(fmt::format("[vr] 手首の通知: {}（{}）", action, measures_text(in.measures)));
    return true;
}

// Picks the item in steps: a hand that is not raised gives the dot or nothing, then the card's or
// badge's own conditions are tested, then a running in-front cue may hold the item back. The state
// of the wrist is only read; an expired cue is cleared.
ModeChoice choose_display_mode(WristState const& wrist, ModeInput const& in, CueFirst& cue, std::uint64_t now)
{
    auto dot_or_hidden = [&](std::string reason, bool quiet) {
        if (in.dot) {
            return ModeChoice { WristItemKind::Dot, std::move(reason), quiet, std::nullopt };
        }
        // A quiet hidden state has one fixed reason, so a change of notice alone does not look
        // like a new state in the log.
        return ModeChoice { WristItemKind::None, quiet ? std::string("隠す") : std::move(reason), quiet, std::nullopt };
    };
    auto not_raised = [&] { return dot_or_hidden(in.notice ? std::string(notice_kind_name(*in.notice)) : std::string("点"), true); };

    if (!wrist.shown) {
        return not_raised();
    }
    if (in.has_card) {
        // A running hide timer means the hand is on its way down. No card is opened then, but one
        // already on screen stays until the timer hides it.
        bool const ok_card
            = !in.typing && in.clear_view && (wrist.kind == WristItemKind::Card || !wrist.hide_timer.has_value());
        if (!ok_card) {
            std::string_view const reason = in.typing ? "CanTalkVox で打っている最中" : in.clear_view ? "手首を下ろしている途中" :
                                                                                                        "CanTalkVox の板と重なる";
            return dot_or_hidden(std::string(reason), false);
        }
    } else if (in.typing || !in.has_capture_texts) {
        return not_raised();
    }

    WristItemKind const target = in.has_card ? WristItemKind::Card : WristItemKind::Badge;
    // Cleared before it is tested, so the item may appear in the very tick in which the cue runs
    // out.
    if (cue.set && now >= cue.until) {
        cue.set = false;
    }
    std::optional<std::string_view> log_cue;
    if (cue.set) {
        // The cue delays only a new item; one of the wanted kind that is already on screen is not
        // taken away.
        if (wrist.kind != target) {
            return dot_or_hidden("目の前の合図を先に見せる", false);
        }
    } else {
        // Set only when no cue is pending, so while a cue runs the returned choice carries no such
        // text even if the item stays on screen.
        log_cue = target == WristItemKind::Card ? "手のひらの大きい通知" : "手のひらの小さいバッジ";
    }

    std::string reason;
    if (target == WristItemKind::Card) {
        reason = in.notice ? std::string(notice_kind_name(*in.notice)) : "知らせ";
    } else {
        switch (in.badge) {
        case BadgeVariant::CanCapture:
            reason = "撮れる・押せば撮ります";
            break;
        case BadgeVariant::Review:
            reason = "確認待ち・押せば確認を出します";
            break;
        case BadgeVariant::NextSlot:
            reason = "次の枠までの分・押せばいまの状態のカードを出します";
            break;
        case BadgeVariant::None:
            reason = "知らせなし";
            break;
        }
    }
    return { target, std::move(reason), false, log_cue };
}

// Logs changes of mode or reason, except quiet ones between hidden and dot, where no earlier mode
// counts as quiet too. A change from card to dot is therefore logged even with a quiet reason.
void log_display_mode(WristState& wrist, ModeChoice const& choice)
{
    bool const changed = !wrist.logged_mode || *wrist.logged_mode != choice.mode || wrist.logged_reason != choice.reason;
    bool const quiet = choice.quiet_reason && quiet_mode(choice.mode) && (!wrist.logged_mode || quiet_mode(*wrist.logged_mode));
    if (changed && !quiet) {
        diag_log(fmt::format("[vr] 手首の通知: {}（{}）", mode_name(choice.mode), choice.reason));
    }
    // Stored even when the line was left out, so the next call compares with the actual last
    // choice.
    wrist.logged_mode = choice.mode;
    wrist.logged_reason = choice.reason;
}

// Gives the larger of the reported speed and the speed worked out from two poses, so movement
// still counts when the reported velocity is too low or not finite. The angular speed is in
// degrees per second. The first call has no earlier pose and returns the reported values alone.
HandSpeeds hand_speeds(
    std::optional<PoseSample>& prev, Pose34 const& pose, Vec3 const& velocity, Vec3 const& angular_velocity, std::uint64_t now)
{
    HandSpeeds speeds { finite_or_zero(length(velocity)), finite_or_zero(length(angular_velocity) * rad_to_deg) };
    if (!prev) {
        prev = PoseSample { pose, now };
        return speeds;
    }
    std::uint64_t const dt = now > prev->at ? now - prev->at : 0;
    // The old sample is kept on purpose: with calls 2 ms apart, the time adds up until at least 5
    // ms lie between the poses, which avoids dividing a tiny movement by almost nothing. A clock
    // that went back counts as 0 ms.
    if (dt < 5) {
        return speeds;
    }
    // After a gap of 251 ms or more the old pose says little about the current speed, so it is
    // only replaced.
    if (dt < 251) {
        float const seconds = static_cast<float>(dt) / 1000.0F;
        Pose34 const& before = prev->pose;
        // Sums the products of matching rotation entries, which is the trace of the relative
        // rotation, 1 + 2 cos(angle). A sum of 2 gives a cosine of 0.5 and so 60°; over 100 ms
        // that is 600° per second.
        float trace = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                trace += before[k][i] * pose[k][i];
            }
        }
        float const turn = std::acos(std::clamp((trace - 1.0F) / 2.0F, -1.0F, 1.0F)) * rad_to_deg / seconds;
        float const moved = length(minus(pose_position(pose), pose_position(before))) / seconds;
        // A NaN passes through the clamp, so it is filtered here and the reported speed stands.
        if (!std::isnan(turn)) {
            speeds.angular = std::max(speeds.angular, turn);
        }
        if (!std::isnan(moved)) {
            speeds.linear = std::max(speeds.linear, moved);
        }
    }
    prev = PoseSample { pose, now };
    return speeds;
}

}
