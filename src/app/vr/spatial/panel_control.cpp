// SPDX-License-Identifier: MIT
#include "app/vr/spatial/panel_control.h"

#include "app/vr/spatial/panel_pose.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmarin::vr {

namespace {

// Runs the panel's state machine, one step per call of spatial_panel_update: shortcut and follow
// setting, an unworn headset, show and hide requests, the dashboard, then the first picture and
// placement, and last the work of a placed panel. The state shared by these steps lives in
// SpatialPanel. There `shown` says the panel is wanted and `placed` that its overlays are up;
// taking off only the overlays clears `placed` alone, so later ticks try to place it again. The
// see-through reasons are flags that reach the overlays' alpha through panel_transparency_toggle.
constexpr float panel_rad_to_deg = 180.0F / std::numbers::pi_v<float>;

// Inserting the key is itself the test: only the first call with a given key writes its line.
// Returns whether it was written.
bool log_once_per_connection(SpatialPanel& panel, std::string_view key, std::string_view line)
{
    if (!panel.logged_once.emplace(key).second)
        return false;
    diag_log(std::string(line));
    return true;
}

std::string_view true_false(bool value) { return value ? "true" : "false"; }

// Brings an angle into -180 (included) to 180 (excluded). fmod keeps the sign of its input, hence
// the correction: -190 gives -10, then 350, then 170.
float wrap_panel_degrees(float degrees)
{
    float wrapped = std::fmod(degrees + 180.0F, 360.0F);
    if (wrapped < 0)
        wrapped += 360.0F;
    return wrapped - 180.0F;
}

/// The yaw (radians) of a yaw-only pose: atan2 of its z axis' x and z.
float flat_yaw(Pose34 const& flat) { return std::atan2(flat[0][2], flat[2][2]); }

float metres_between(Vec3 const& a, Vec3 const& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Runs on each tick while the headset is off or the dashboard is open. Held web presses are reset
// as they are cancelled, so each one gets a single Cancel.
void clear_panel_pointers(PanelHost& host, SpatialPanel& panel)
{
    panel.hover = { PanelHover::None, PanelHover::None };
    panel.hovered_hand = 255;
    panel.highlight.reset();
    for (std::size_t hand = 0; hand < 2; ++hand) {
        panel.drags[hand] = {};
        panel.drag_zone[hand] = 2;
        panel.swipe[hand] = 2;
        panel.presses[hand] = {};
    }
    // A press the web page holds is taken back: no release will come for it.
    if (panel.web_pointer) {
        auto& web = *panel.web_pointer;
        for (std::uint8_t hand = 0; hand < 2; ++hand) {
            if (web.press[hand])
                host.web_pointer(VrPointerKind::Cancel, web.last, hand);
            web.press[hand].reset();
            web.moved[hand].reset();
        }
        web.hover.reset();
    }
    host.forget_overlay_handle(panel.overlay);
}

// Stops at 0 when `then` lies ahead of `now`; a plain unsigned subtraction would wrap to a huge
// time and trip every timeout.
std::uint64_t ms_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

void minute_statistics(SpatialPanel& panel, std::uint64_t now_ms)
{
    auto& stats = panel.stats;
    // The frame count is tested as well because the averages below divide by it.
    if (!stats.first_frame_ms || ms_since(now_ms, *stats.first_frame_ms) < 60'000 || stats.frames == 0)
        return;
    double const n = static_cast<double>(stats.frames);
    diag_log(fmt::format("[vr] パネル: この 1 分に {} 枚: 描く（描くスレッド）最大 {:.1f} ms・平均 {:.1f} ms／上げる（VR のスレッド）最大 {:.2f} ms・平均 {:.2f} ms・{} KiB／GPU "
                         "が終わって渡すまで 最大 {:.1f} ms・渡した {} 枚・時間切れ {} 回",
        stats.frames, static_cast<double>(stats.longest_draw_us) / 1000.0, static_cast<double>(stats.total_draw_us) / n / 1000.0,
        static_cast<double>(stats.longest_upload_us) / 1000.0, static_cast<double>(stats.total_upload_us) / n / 1000.0,
        stats.uploaded_bytes >> 10, static_cast<double>(stats.longest_submit_us) / 1000.0, stats.submissions, stats.slow_submissions));
    // Totals, maxima and the window's start go together, so the next report covers later frames
    // only.
    stats = {};
}

/// Headset off: the grab ends where the panel is, the panel turns see-through.
void headset_off(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    // `headset_removed` lets this block run once per removal; the clearing at the end of the
    // function runs on every unworn tick.
    if (panel.shown && !panel.headset_removed) {
        if (panel.grab) {
            diag_log(fmt::format("[vr] パネル: 掴んでいたのを取りやめます（{}。置き場所は覚えません）", "外した"));
            // Copied before the reset, since the resize pose is still needed below.
            auto const grab = *panel.grab;
            panel.grab.reset();
            if (!panel_follows_hand(panel.follow)) {
                // A cancelled resize goes back to the pose stored in the grab, while a cancelled
                // move leaves the panel where it is now.
                if (grab.kind == PanelGrabKind::Resize) {
                    set_panel_world_pose(host.overlays(), panel, grab.resize_pose);
                } else if (auto const pose = panel_world_pose(panel, tick.device_poses)) {
                    set_panel_world_pose(host.overlays(), panel, *pose);
                }
            } else if (!place_panel(host, panel, tick)) {
                // The hand panel has nothing to hang on. `shown` stays set, so placement is tried
                // again once the headset is worn.
                hide_panel_overlays(host, panel);
            }
        }
        panel.headset_removed = true;
        // Kept for headset_back to measure how far the head has gone; empty when the head pose was
        // unknown.
        panel.removed_head = tick.head;
        diag_log("[vr] パネル: ヘッドセットを外したので透明にします（出したまま）");
    }
    // The request flags are left set, so show_and_hide_requests still finds them on the first worn
    // tick.
    if (panel.dashboard_toggle_request || panel.tab_opened) {
        log_once_per_connection(panel, "panel_req_unworn",
            "[vr] パネル: 出す・閉じるの頼みが来ましたが、被っていない（使っていない）とみなしているので、被ったら片づけます");
    }
    clear_panel_pointers(host, panel);
    panel_transparency_toggle(host, panel);
}

// Decides whether the panel may stay where it was when the headset comes back on. It is put before
// the wearer again if the head moved 0.3 m or turned 30 degrees, or if the two head poses cannot
// be compared; without a head pose now, it stays.
void headset_back(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    // Cleared ahead of the toggle at the end, which reads the see-through reasons.
    panel.headset_removed = false;
    constexpr std::string_view stay = "[vr] パネル: 被り直しました（頭がほとんど動いていないので、置き直しません）";
    // A hand panel moves with its controller, so head movement does not matter to it.
    if (panel_follows_hand(panel.follow)) {
        if (panel.placed)
            diag_log(std::string(stay));
    } else if (panel.placed) {
        bool replace = false;
        if (!panel.removed_head && tick.head) {
            replace = true;
        } else if (panel.removed_head && tick.head) {
            auto const before = pointer_flat_direction(*panel.removed_head);
            auto const now = pointer_flat_direction(*tick.head);
            if (!before || !now) {
                replace = true;
            } else {
                float const moved = metres_between(pose_position(*panel.removed_head), pose_position(*tick.head));
                // Wrapping matters across the half turn: from 170 to -170 degrees the raw
                // difference is -340, which wraps to 20 and does not replace the panel.
                float const turned = std::abs(wrap_panel_degrees((flat_yaw(*now) - flat_yaw(*before)) * panel_rad_to_deg));
                replace = moved >= 0.3F || turned >= 30.0F;
            }
        }
        if (replace) {
            diag_log("[vr] パネル: 被り直したので目の前に置き直します");
            (void)place_panel(host, panel, tick);
        } else {
            diag_log(std::string(stay));
        }
    }
    panel.removed_head.reset();
    panel_transparency_toggle(host, panel);
}

// Turns this tick's requests into a show, a hide or a pending show. The shortcut and the dashboard
// button toggle; when both come on one tick they count as one toggle, named after the shortcut.
void show_and_hide_requests(PanelHost& host, SpatialPanel& panel, PanelTick const& tick, bool fired)
{
    bool const from_dashboard = panel.dashboard_toggle_request;
    bool const toggle = fired || from_dashboard;
    // Read once and cleared, so that a request acts on one tick only.
    panel.dashboard_toggle_request = false;
    std::string reason;
    if (toggle)
        reason = fired ? host.shortcut_label_ja(tick.shortcut) : std::string("ダッシュボードの［パネルを出す／閉じる］");
    if (fired)
        host.count_panel_toggle();

    bool const tab = panel.tab_opened;
    panel.tab_opened = false;
    // Opening the tab can show the panel but not hide it, and it gives way to a toggle on the same
    // tick.
    if (tab && !toggle && !panel.shown && !panel.show_pending) {
        if (tick.dashboard_visible) {
            panel.show_pending = true;
            diag_log("[vr] パネル: ダッシュボードのヴェルマのタブを開いたので、ダッシュボードを閉じたら出します");
        } else {
            show_panel(host, false, panel, "ダッシュボードのヴェルマのタブ", tick.now_ms);
        }
    }
    if (!toggle)
        return;
    if (panel.shown || panel.show_pending) {
        // While the show is pending, the dashboard's button only reports that; the shortcut
        // cancels it through hide_panel.
        if (!panel.shown && !fired && from_dashboard && panel.show_pending)
            diag_log("[vr] パネル: もう出す予定です（ダッシュボードを閉じると出ます）");
        else
            hide_panel(host, panel, reason);
    } else if (tick.dashboard_visible) {
        // dashboard_step carries this out on the first worn tick that finds the dashboard closed.
        panel.show_pending = true;
        diag_log(fmt::format("[vr] パネル: ダッシュボードを閉じたら出します（{}）", reason));
    } else {
        show_panel(host, false, panel, reason, tick.now_ms);
    }
}

// Runs after show_and_hide_requests, so a show made pending on this tick is already known here and
// waits for the dashboard to close.
void dashboard_step(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    if (tick.dashboard_visible) {
        // The grab is ended first, while the panel is still visible, and goes through the normal
        // release.
        if (panel.grab)
            release_panel_grab(host, panel, tick, "ダッシュボードが開いた");
        // A panel still waiting for its first placement is skipped; it gets the flag on the next
        // tick after placement if the dashboard is still open.
        if (panel.placed && !panel.dashboard_open) {
            panel.dashboard_open = true;
            diag_log("[vr] パネル: ダッシュボードが開いたので隠します");
        }
        clear_panel_pointers(host, panel);
        panel_transparency_toggle(host, panel);
        return;
    }
    if (panel.dashboard_open) {
        panel.dashboard_open = false;
        panel_transparency_toggle(host, panel);
        if (tick.head)
            pointer_yaw(panel.head_follow, *tick.head);
    }
    // Reached only with the dashboard closed, since the branch above returns.
    if (panel.show_pending) {
        panel.show_pending = false;
        show_panel(host, false, panel, "ダッシュボードを閉じた", tick.now_ms);
    }
}

std::string_view drawer_word(SpatialPanel const& panel)
{
    if (!panel.drawer)
        return "無し";
    return panel.drawer->finished() ? "止まっている" : "動いている";
}

// Watchdog for a panel that is wanted but has had no picture handed over. Called on every such
// tick, it starts a clock, logs the wait once, and acts when the clock runs out.
void wait_for_first_picture(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    // show_panel starts this clock only along with the first drawer; other waits start it here.
    if (!panel.wait_started)
        panel.wait_started = tick.now_ms;
    if (!panel.waiting_logged) {
        panel.waiting_logged = true;
        std::string_view const path = panel.raw_mode ? "SetOverlayRaw" : (host.has_texture_cache() ? "OpenGL" : "OpenGL 無し");
        diag_log(fmt::format("[vr] パネル: 最初の絵を待っています（描くスレッド {}・届いた絵 {} 枚・渡し方 {}）", drawer_word(panel),
            panel.frames_received, path));
    }
    // With the clock started at 1000 ms, the tick at 2999 still returns and the one at 3000 goes
    // on.
    if (ms_since(tick.now_ms, *panel.wait_started) <= first_picture_wait_ms)
        return;
    bool const running = panel.drawer && !panel.drawer->finished();
    // Logged once, while the recovery below repeats after every full wait without a picture.
    log_once_per_connection(panel, "panel_first_frame",
        fmt::format("[vr] パネルの最初の絵が {} ms 届きません（描くスレッド {}）。中身の状態を送り直します", 2000,
            running ? "動いている" : "止まっている"));
    // A running drawer is kept. A missing or finished one is dropped before its successor is
    // started.
    if (!running) {
        panel.drawer.reset();
        panel.drawer = host.spawn_drawer();
    }
    // Forgetting the last view makes the panel's content go out again, and the restarted clock
    // allows another full wait for it.
    panel.last_view.reset();
    panel.wait_started = tick.now_ms;
}

// Places the panel and puts its overlays up, in that order, so they do not appear at an old
// position. On failure `placed` stays false and the next tick tries again.
void first_placement(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    if (panel.waiting_logged || panel.wait_started) {
        diag_log(fmt::format("[vr] パネル: 最初の絵を SteamVR に渡せました（{} 枚目）。置きます", panel.frames_received));
        panel.wait_started.reset();
        panel.waiting_logged = false;
    }
    if (!place_panel(host, panel, tick)) {
        // Placement may fail tick after tick, so the reason is logged once until show_panel clears
        // this flag.
        if (!panel.cannot_place_logged) {
            panel.cannot_place_logged = true;
            bool const hand = panel_follows_hand(panel.follow);
            std::uint8_t const which = panel_followed_hand(panel.follow);
            diag_log(fmt::format("[vr] パネル: 置けません（追従 {}・頭の位置 {}・{}のコントローラー {}）。置けるまで待ちます", follow_word(panel.follow),
                tick.head ? "分かる" : "分からない", hand ? (which == 1 ? "右手" : "左手") : "—",
                hand ? std::to_string(tick.hands[which].device) : std::string("—")));
        }
        return;
    }
    host.update_grab_bar(panel, 0);
    // Recorded as see-through so that the toggle sees a change and writes alpha 1 whenever no
    // see-through reason stands, ahead of ShowOverlay.
    panel.last_transparent = true;
    panel.lowered = false;
    panel_transparency_toggle(host, panel);
    auto const& overlays = host.overlays();
    auto const shown = openvr::call(overlays, openvr::overlay::show_overlay, openvr::skipped, panel.overlay);
    host.mark_textures_stale(panel.overlay);
    if (panel.bar_overlay) {
        (void)openvr::call(overlays, openvr::overlay::show_overlay, openvr::skipped, *panel.bar_overlay);
        host.mark_textures_stale(*panel.bar_overlay);
    }
    panel.placed = true;
    panel.overlays_shown = true;
    // Set again at the real appearance, because the wait for a picture or a pose may have used up
    // the time since the request.
    panel.show_requested_at = tick.now_ms;
    // Arms visibility_check, which looks at the overlay a second later.
    panel.placed_at = tick.now_ms;
    std::string away = "?";
    if (tick.head && panel.world_pose)
        away = fmt::format("{:.2f} m", metres_between(pose_position(*tick.head), pose_position(*panel.world_pose)));
    diag_log(fmt::format("[vr] パネルを出しました（追従 {}・幅 {:.2f} m・頭から {}・ShowOverlay {}・透明 {}）", follow_word(panel.follow), panel.width_m,
        away, shown, true_false(panel_transparent(panel))));
}

// One check per placement: a second after the overlay was put up, SteamVR is asked whether it is
// visible, and ShowOverlay is sent again if not.
void visibility_check(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    if (!panel.placed_at || ms_since(tick.now_ms, *panel.placed_at) < 1000)
        return;
    // Disarms the check whatever its result, so the second ShowOverlay is not followed by another.
    panel.placed_at.reset();
    auto const& overlays = host.overlays();
    if (openvr::call(overlays, openvr::overlay::is_overlay_visible, false, panel.overlay)) {
        diag_log(fmt::format("[vr] パネル: SteamVR で見えています（透明 {}）", true_false(panel_transparent(panel))));
        return;
    }
    auto const shown = openvr::call(overlays, openvr::overlay::show_overlay, openvr::skipped, panel.overlay);
    host.mark_textures_stale(panel.overlay);
    diag_log(fmt::format("[vr] パネル: 出したのに SteamVR で見えていません（IsOverlayVisible が false）。出し直しました（ShowOverlay {}・透明 {}・ダッシュボード {}）",
        shown, true_false(panel_transparent(panel)), true_false(tick.dashboard_visible)));
}

/// False when the hand's controller went away and the panel was taken off.
bool hand_controller_change(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    // Only a panel hanging on a controller has a device to compare; during a grab this check is
    // put off.
    if (!panel_follows_hand(panel.follow) || panel.placement != PanelPlacement::Relative || panel.grab)
        return true;
    std::uint8_t const hand = panel_followed_hand(panel.follow);
    auto const device = tick.hands[hand].device;
    if (device == panel.device)
        return true;
    std::string_view const name = hand == 1 ? "右手" : "左手";
    // A valid index that differs from the stored one means another controller took the hand, so
    // the panel is hung on that one. An index of 64 or more means there is none.
    if (device < openvr::max_tracked_devices) {
        diag_log(fmt::format("[vr] パネル: {}のコントローラーが替わったので付け直します（{} → {}）", name, panel.device, device));
        (void)place_panel(host, panel, tick);
        return true;
    }
    diag_log(fmt::format("[vr] パネル: {}のコントローラーが見えないので、見えるまで隠します", name));
    // `shown` survives this, so first_placement keeps trying until the controller is back.
    hide_panel_overlays(host, panel);
    return false;
}

bool panel_interacting(SpatialPanel const& panel, PanelTick const& tick)
{
    for (std::size_t hand = 0; hand < 2; ++hand) {
        if (tick.hands[hand].on_panel || panel.hover[hand] == PanelHover::Bar || panel.hover[hand] == PanelHover::Panel)
            return true;
    }
    // The panel counts as in use for a short while after the last interaction: one at 1000 ms
    // holds through 1499 and no longer at 1500.
    return panel.last_interaction && ms_since(tick.now_ms, *panel.last_interaction) <= 499;
}

// Keeps a target (yaw and position) that trails the head, and hangs the panel on it. The target
// rests until the head has been away long enough, then glides to it and rests again. The caller
// guarantees a head pose.
void head_follow(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    auto& follow = panel.head_follow;
    float const dt = follow.last_update_ms ? static_cast<float>(ms_since(tick.now_ms, *follow.last_update_ms)) / 1000.0F : 0.0F;
    // `t` is the share of the distance that remains after this tick, which makes the glide
    // independent of the frame rate. The time is capped at 0.1 s, so after a long pause one step
    // covers at most about 45 percent (1 - exp(-0.6)).
    float const t = follow.last_update_ms ? std::exp(-6.0F * std::min(dt, 0.1F)) : 1.0F;
    // Stored even when the function returns just below, so that time without a usable heading does
    // not count as one long step.
    follow.last_update_ms = tick.now_ms;
    auto const flat = pointer_flat_direction(*tick.head);
    if (!flat)
        return;
    float const head_yaw = flat_yaw(*flat);
    Vec3 const head = pose_position(*tick.head);
    bool const was_moving = follow.moving;
    bool place = false;
    // hide_panel empties the target, so a newly shown panel starts at the head's present place
    // without gliding.
    if (!follow.target) {
        follow.target = FollowTarget { head_yaw, head[0], head[1], head[2] };
        place = true;
    } else if (panel_interacting(panel, tick)) {
        // A panel in use must not slide away under the laser: the glide stops where it is, and the
        // 400 ms start over afterwards.
        follow.timer_start_ms.reset();
        follow.moving = false;
    } else {
        auto& target = *follow.target;
        float const yaw_diff = wrap_panel_degrees((head_yaw - target.yaw) * panel_rad_to_deg);
        Vec3 const at { target.x, target.y, target.z };
        if (!follow.moving) {
            // Starting takes a large offset and stopping a small one, so the panel does not
            // flicker between the two. A turn of 20 degrees alone leaves it at rest, while 25
            // degrees starts the timer.
            bool const away = std::abs(yaw_diff) >= 25.0F || std::abs(head[1] - target.y) >= 0.15F || metres_between(head, at) >= 0.25F;
            if (!away) {
                // Coming back within the limits clears the timer, so only an unbroken 400 ms away
                // sets the panel moving.
                follow.timer_start_ms.reset();
            } else {
                if (!follow.timer_start_ms)
                    follow.timer_start_ms = tick.now_ms;
                if (ms_since(tick.now_ms, *follow.timer_start_ms) >= 400) {
                    follow.moving = true;
                    follow.timer_start_ms.reset();
                }
            }
        }
        if (follow.moving) {
            float const step = 1.0F - t;
            // `yaw_diff` is in degrees and the target in radians. Using the wrapped difference
            // takes the shorter way round.
            target.yaw += yaw_diff / panel_rad_to_deg * step;
            target.x += (head[0] - target.x) * step;
            target.y += (head[1] - target.y) * step;
            target.z += (head[2] - target.z) * step;
            float const left = std::abs(wrap_panel_degrees((head_yaw - target.yaw) * panel_rad_to_deg));
            if (left <= 1.5F && metres_between(head, Vec3 { target.x, target.y, target.z }) <= 0.01F) {
                follow.moving = false;
                // The glide only ever approaches the head, so the small remainder is closed by
                // snapping to it.
                target = FollowTarget { head_yaw, head[0], head[1], head[2] };
            }
            place = true;
        }
    }
    if (place && follow.target) {
        auto const& target = *follow.target;
        float const c = std::cos(target.yaw);
        float const s = std::sin(target.yaw);
        // A turn about the vertical axis whose z column is (s, 0, c), the same columns flat_yaw
        // reads. Head pitch and roll are left out, so nodding does not tilt the panel.
        Pose34 const base { { { c, 0, s, target.x }, { 0, 1, 0, target.y }, { -s, 0, c, target.z } } };
        auto pose = mat34_mul(base, slot_pose(panel_slot_for(tick.slots ? *tick.slots : PanelSlots {}, static_cast<std::uint8_t>(PanelFollow::Head))));
        // Added after the multiplication, so the raise is along the room's vertical even when the
        // slot is tilted.
        pose[1][3] += panel.raise_m;
        set_panel_world_pose(host.overlays(), panel, pose);
    }
    if (follow.moving != was_moving)
        diag_log(fmt::format("[vr] パネル（頭）: {}", follow.moving ? "付いていきます" : "止まりました"));
}

// Finds out whether a hand panel is turned away from the eyes, from the angle between its z axis
// and the line to the head. The caller guarantees both the world pose and the head pose.
void hand_lowered(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    auto const& pose = *panel.world_pose;
    Vec3 const n { pose[0][2], pose[1][2], pose[2][2] };
    Vec3 const head = pose_position(*tick.head);
    Vec3 const v { head[0] - pose[0][3], head[1] - pose[1][3], head[2] - pose[2][3] };
    float const ln = std::hypot(n[0], n[1], n[2]);
    float const lv = std::hypot(v[0], v[1], v[2]);
    bool lowered = panel.lowered;
    // Without a usable direction the panel counts as lowered. The negated comparisons also catch
    // NaN, which fails every ordering test.
    if (!(ln > 1e-6F) || !(lv > 1e-6F) || !std::isfinite(ln) || !std::isfinite(lv)) {
        lowered = true;
    } else {
        // Rounding can push the quotient just past 1, where acos would give NaN.
        float const cosine = std::clamp((n[0] * v[0] + n[1] * v[1] + n[2] * v[2]) / (ln * lv), -1.0F, 1.0F);
        float const angle = std::acos(cosine) * panel_rad_to_deg;
        // The gap between the limits prevents flicker: at 65 degrees a visible panel stays visible
        // and a lowered one stays lowered.
        if (panel.lowered && angle < 60.0F)
            lowered = false;
        else if (!panel.lowered && angle > 70.0F)
            lowered = true;
    }
    if (lowered == panel.lowered)
        return;
    panel.lowered = lowered;
    panel.hand_lowered = lowered;
    panel_transparency_toggle(host, panel);
}

// One tick of a placed panel. The pose is brought up to date first, then the see-through state,
// and only then input, so the lasers and the grab work on what this tick shows.
void placed_frame(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    visibility_check(host, panel, tick);
    if (!hand_controller_change(host, panel, tick))
        return;
    panel.world_pose = panel_world_pose(panel, tick.device_poses);
    if (panel.follow == PanelFollow::Head && tick.head && !panel.grab)
        head_follow(host, panel, tick);
    if (panel_follows_hand(panel.follow) && panel.world_pose && tick.head && !panel.grab)
        hand_lowered(host, panel, tick);
    // A see-through panel takes no input.
    if (!panel_transparent(panel)) {
        panel_pointer_step(host, panel, tick);
        // The pointer step carries out the panel's buttons, which may have hidden it.
        if (panel.shown && panel.placed)
            panel_grab_step(host, panel, tick);
    }
    if (!panel.placed)
        return;
    // Being held outranks being pointed at, since the grabbing hand may hover on the bar too.
    std::uint8_t look = 0;
    if (panel.grab)
        look = 2;
    else if (panel.hover[0] == PanelHover::Bar || panel.hover[1] == PanelHover::Bar)
        look = 1;
    host.update_grab_bar(panel, look);
}

}

std::string_view follow_word(PanelFollow follow)
{
    switch (follow) {
    case PanelFollow::Head:
        return "head";
    case PanelFollow::Right:
        return "right";
    case PanelFollow::Left:
        return "left";
    case PanelFollow::Fixed:
        break;
    }
    return "fixed";
}

// Only marks the panel as wanted and resets what belongs to one showing; the overlays go up later,
// from spatial_panel_update. A panel that is wanted but not yet placed passes the test below and
// starts over.
void show_panel(PanelHost& host, bool dashboard_open, SpatialPanel& panel, std::string_view reason, std::uint64_t now_ms)
{
    if (panel.shown && panel.placed)
        return;
    panel.shown = true;
    panel.show_pending = false;
    panel.shown_for_sheet = false;
    panel.placed = false;
    panel.show_requested_at = now_ms;
    panel.raise_m = 0;
    panel.cannot_place_logged = false;
    panel.waiting_logged = false;
    panel.placed_at.reset();
    std::string_view case_text = "2 回目から";
    // The drawer is started on the first showing and kept through hiding. The flag stays set even
    // if starting fails, and the watchdog then tries again.
    if (!panel.drawer_started) {
        panel.drawer_started = true;
        panel.drawer = host.spawn_drawer();
        panel.wait_started = now_ms;
        case_text = "初めて";
    }
    diag_log(fmt::format("[vr] パネルを出します（{}。{}・描くスレッド {}・絵 {}・ダッシュボード {}）", reason, case_text, panel.drawer ? "あり" : "作れない",
        panel.frame_handed_over ? "渡したことがある" : "まだ", dashboard_open ? "開いている（閉じたら見える）" : "閉じている"));
}

// Ends the showing for good, unlike hide_panel_overlays: the request, a pending show, the
// see-through reasons and the grab are all dropped. The drawer is kept for the next time.
void hide_panel(PanelHost& host, SpatialPanel& panel, std::string_view reason)
{
    // Taken before the flags are cleared, so hiding an already hidden panel logs nothing.
    bool const was = panel.shown || panel.show_pending;
    hide_panel_overlays(host, panel);
    panel.shown = false;
    panel.show_pending = false;
    panel.dashboard_open = false;
    panel.hand_lowered = false;
    panel.headset_removed = false;
    panel.lowered = false;
    panel.grab.reset();
    clear_panel_pointers(host, panel);
    panel.bar_pointed_at = {};
    panel.removed_head.reset();
    panel.head_follow = {};
    if (was)
        diag_log(fmt::format("[vr] パネルを隠しました（{}）", reason));
}

// `placed` is cleared even if the overlays were not up, so a panel that is still wanted goes
// through first_placement again.
void hide_panel_overlays(PanelHost& host, SpatialPanel& panel)
{
    auto const& overlays = host.overlays();
    if (panel.overlays_shown) {
        (void)openvr::call(overlays, openvr::overlay::hide_overlay, openvr::skipped, panel.overlay);
        if (panel.bar_overlay)
            (void)openvr::call(overlays, openvr::overlay::hide_overlay, openvr::skipped, *panel.bar_overlay);
        panel.overlays_shown = false;
    }
    panel.placed = false;
    host.forget_overlay_handle(panel.overlay);
}

// Called freely, also on every tick; SteamVR is reached only when the combined state differs from
// the one last applied.
void panel_transparency_toggle(PanelHost& host, SpatialPanel& panel)
{
    bool const transparent = panel_transparent(panel);
    if (panel.last_transparent == transparent)
        return;
    panel.last_transparent = transparent;
    float const alpha = transparent ? 0.0F : 1.0F;
    auto const& overlays = host.overlays();
    openvr::ErrorCode error = 0;
    // The bar must fade along with the panel. If both calls fail, the later error is the one
    // logged.
    auto const apply = [&](openvr::Handle overlay) {
        auto const result = openvr::call(overlays, openvr::overlay::set_overlay_alpha, openvr::skipped, overlay, alpha);
        if (result != 0)
            error = result;
    };
    apply(panel.overlay);
    if (panel.bar_overlay)
        apply(*panel.bar_overlay);
    // Raising and lowering the hand happens all the time, so those changes of a hand panel are not
    // logged by themselves.
    bool const logged = panel.dashboard_open || panel.headset_removed || (!transparent && !panel_follows_hand(panel.follow));
    if (panel.overlays_shown && logged) {
        diag_log(fmt::format("[vr] パネル: {}（ダッシュボード {}・外した {}・手を下ろした {}{}）", transparent ? "透明にしました" : "見えるようにしました",
            true_false(panel.dashboard_open), true_false(panel.headset_removed), true_false(panel.hand_lowered),
            error != 0 ? fmt::format("・SetOverlayAlpha {}", error) : std::string()));
    }
    // Hover, drags and held presses would otherwise outlive the moment the panel stopped taking
    // input.
    if (transparent)
        clear_panel_pointers(host, panel);
}

void spatial_panel_update(PanelHost& host, SpatialPanel& panel, PanelTick const& tick)
{
    // The shortcut's binding, and its press (the stick's tilt gives way to a laser on the panel).
    auto const same_shortcut = [](CaptureShortcut a, CaptureShortcut b) {
        // Two shortcuts without a hand count as equal whatever else they hold, so a change between
        // them is not logged as a new binding.
        bool const a_none = shortcut::hand_of(a) == shortcut_hand_unset;
        bool const b_none = shortcut::hand_of(b) == shortcut_hand_unset;
        return a_none || b_none ? a_none == b_none : a == b;
    };
    if (!panel.remembered_shortcut || !same_shortcut(*panel.remembered_shortcut, tick.shortcut)) {
        panel.remembered_shortcut = tick.shortcut;
        host.log_shortcut_binding(tick.shortcut, tick.shortcut_state);
    }
    bool const laser_on_panel = tick.hands[0].on_panel || tick.hands[1].on_panel;
    // Runs before the headset test, so the press detector sees every tick. A press made while
    // unworn is dropped, unlike the dashboard's requests, which wait.
    bool const fired = detect_shortcut_press(
        panel.shortcut_press, tick.shortcut, tick.shortcut_state == button_state::pressed, laser_on_panel, tick.now_ms);

    minute_statistics(panel, tick.now_ms);

    // The follow chosen in the settings.
    if (panel.shown) {
        // Reacts to a change of the setting, not to a mere difference from the panel. A follow
        // that already equals the new setting, as after a switch made on the panel itself, needs
        // no second placement.
        if (panel.follow_seen && *panel.follow_seen != tick.follow_setting && tick.follow_setting != panel.follow && !panel.grab) {
            diag_log(fmt::format("[vr] パネル: 設定の画面で追従先が替わりました（{}）", follow_word(tick.follow_setting)));
            apply_panel_follow(host, panel, tick, tick.follow_setting);
        }
    } else {
        // A hidden panel just takes over the setting; the next placement uses it.
        panel.follow = tick.follow_setting;
    }
    // A change seen during a grab waits for the grab's end (the release compares again).
    if (!panel.grab)
        panel.follow_seen = tick.follow_setting;

    if (!tick.worn) {
        headset_off(host, panel, tick);
        return;
    }
    if (panel.headset_removed)
        headset_back(host, panel, tick);

    show_and_hide_requests(host, panel, tick, fired);
    dashboard_step(host, panel, tick);

    if (!panel.shown)
        return;
    if (!panel.placed) {
        // Nothing is put up before a picture has been handed over, as the overlay would have
        // nothing to show.
        if (!panel.frame_handed_over) {
            wait_for_first_picture(host, panel, tick);
            return;
        }
        first_placement(host, panel, tick);
        if (!panel.placed)
            return;
    }
    placed_frame(host, panel, tick);
}

}
