// SPDX-License-Identifier: MIT
#include "app/vr/thread/vr_loop.h"

#include "app/vr/pointing/pointing.h"
#include "app/vr/tick/status_view.h"
#include "app/vr/tick/vr_loop_steps.h"
#include "base/ascii.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmarin::vr {

namespace {

// The strain check works in steps of this length. With the two limits below it, 3 or more dropped
// frames in each of two successive checks open the reduced-rate window.
constexpr std::int64_t strain_check_ms = 1'000;
constexpr std::uint32_t strain_dropped_per_check = 3;
constexpr std::uint8_t strain_checks_in_a_row = 2;
constexpr std::int64_t reduced_rate_ms = 10'000;
constexpr std::int64_t liveness_check_ms = 2'000;
// How long the headset must stay unused without a break before it counts as taken off.
constexpr std::int64_t worn_idle_ms = 2'500;
// The oldest an engine view may get when nothing else asks for a rebuild.
constexpr std::int64_t view_refresh_ms = 100;
// A runtime whose event queue never runs dry is not followed further in one tick; the rest
// waits for the next.
constexpr int events_per_tick = 1'024;

// The activity levels of the headset that mean it is in use: interaction, and the
// interaction's timeout.
constexpr std::int32_t activity_interaction = 1;
constexpr std::int32_t activity_interaction_timeout = 2;

// The tick's device poses; the head's is kept when its pose is valid.
void read_poses(VrConnection& connection)
{
    // The poses land in the connection's own array, so later steps of the same tick read the ones
    // fetched here.
    auto& loop = connection.loop;
    if (!openvr::call_void(connection.system_table, openvr::sys::get_device_to_absolute_tracking_pose, openvr::standing_universe, 0.0F,
            loop.poses.data(), static_cast<std::uint32_t>(loop.poses.size()))) {
        // Without the call no pose is valid.
        for (auto& pose : loop.poses)
            pose.pose_valid = false;
    }
    // Index 0 is the headset in OpenVR's device numbering. When its pose is invalid, `head` keeps
    // the last valid one, so `head_valid` has to be checked wherever a current pose matters.
    loop.head_valid = loop.poses[0].pose_valid;
    if (loop.head_valid)
        loop.head = loop.poses[0].device_to_absolute;
}

bool headset_in_use(VrConnection const& connection)
{
    // The test switch wins over the runtime's answer, and the activity level is not even asked
    // for.
    if (vr_assume_worn())
        return true;
    auto const level = openvr::call(connection.system_table, openvr::sys::get_tracked_device_activity_level, -1, std::uint32_t { 0 });
    // Any other level, -1 included, counts as not in use. update_worn then decides how long that
    // must last.
    return level == activity_interaction || level == activity_interaction_timeout;
}

// Whether the mailbox brought anything that the view must see at once (a cue alone does
// not count).
bool something_arrived(VrTickIntake const& intake)
{
    return !intake.notices.empty() || !intake.messages.empty() || !intake.capture_replies.empty() || intake.panel_send_requested
        || intake.wrist_send_requested;
}

// Rebuilds the cached engine view only when something asks for it, because a rebuild takes the
// engine's lock. The fields that come from the connection itself are set on every tick, after the
// possible rebuild.
void refresh_view(VrConnection& connection, Engine& engine, VrShared& shared, std::int64_t now)
{
    auto& loop = connection.loop;
    // Read before the state is copied. A change that arrives during the copy leaves an older
    // counter in `view_counter`, so the next tick rebuilds; reading it afterwards could miss that
    // change.
    auto const counter = shared.status_counter.load();
    // Without a new counter or mail, a view built at 5,000 is reused up to 5,099 and rebuilt at
    // 5,100. `has_view` forces the first build whatever the times say.
    bool const rebuild = !loop.has_view || counter != loop.view_counter || something_arrived(loop.intake) || now - loop.view_at >= view_refresh_ms;
    if (rebuild) {
        auto const now_mono = monotonic_now_ms(engine);
        auto const unix_now = local_now_ms(engine);
        {
            // The inner scope ends the lock right after the copy, so nothing below runs while the
            // engine is held.
            auto state = lock_state(engine);
            ++loop.engine_lock_takings;
            fill_engine_view(loop.view, *state, now_mono, unix_now);
        }
        loop.has_view = true;
        loop.view_at = now;
        loop.view_counter = counter;
    }
    auto& view = loop.view;
    view.worn = loop.wear.worn;
    // No value means that there is no board at all, which differs from a board that is hidden.
    view.board_shown = connection.board ? std::optional<bool>(connection.board->shown) : std::nullopt;
    // The spatial panel as its step of the last tick left it.
    view.panel_shown = connection.panel && connection.panel->shown;
    view.panel_show_pending = connection.panel && connection.panel->show_pending;
    view.web_panel_in_use = connection.panel ? std::optional<bool>(connection.web_session.has_value()) : std::nullopt;
    view.wrist_present = connection.wrist.has_value();
    view.trigger_unreadable = trigger_unreadable_reported(connection);
    // Notices go to the popup only while there is no wrist overlay. The same answer is published
    // through `shared`, and both have to agree.
    view.notices_to_popup = !view.wrist_present;
    shared.notices_to_popup.store(view.notices_to_popup);
    connection.haptics.enabled = view.vr_haptics;
}

}

// Compares the compositor's running total of dropped frames with the one of the previous check.
// With totals of 10, 13 and 16 at 0, 1,000 and 2,000 ms, the first is only a baseline, the second
// makes the streak 1, and the third makes it 2 and sets `reduced_until` to 12,000.
void check_compositor_strain(StrainWatch& strain, openvr::FnTable const& compositor_table, std::int64_t now)
{
    // The first call goes through at once, since `armed` is still false; later ones are spaced by
    // the check interval.
    if (strain.armed && now - strain.checked_at < strain_check_ms)
        return;
    strain.armed = true;
    strain.checked_at = now;
    openvr::CompositorStats stats {};
    if (!openvr::call_void(compositor_table, openvr::compositor::get_cumulative_stats, &stats, std::uint32_t { sizeof stats })
        || stats.process_id == 0) {
        // Without usable figures the old total is forgotten, so the next good reading is only a
        // baseline and cannot count as dropping.
        strain.previous_known = false;
        strain.streak = 0;
        return;
    }
    auto const dropped = stats.frames_dropped;
    // A count that went backwards (a new compositor) never counts as dropping.
    bool const dropping = strain.previous_known && dropped >= strain.previous_dropped
        && dropped - strain.previous_dropped >= strain_dropped_per_check;
    // The baseline follows every good reading, also one that went backwards: after 500, 2 and 6,
    // the last step is measured from 2 and counts 4 dropped frames.
    strain.previous_dropped = dropped;
    strain.previous_known = true;
    if (!dropping) {
        strain.streak = 0;
        return;
    }
    if (strain.streak < 255)
        ++strain.streak;
    if (strain.streak < strain_checks_in_a_row)
        return;
    // Starting over means that two more bad checks are needed before the window is extended.
    strain.streak = 0;
    // Taken before `reduced_until` is overwritten. An extension of a window that is still open is
    // not logged again.
    bool const already = now < strain.reduced_until;
    strain.reduced_until = now + reduced_rate_ms;
    if (!already)
        diag_log(fmt::format("[vr] コンポジターがコマを落としています（1 秒に {} コマ以上が 2 秒）。10 秒間、パネルを 45Hz で回します",
            strain_dropped_per_check));
}

// Use counts at once, disuse only after it has lasted. If the headset goes idle at 10,000, it
// stays worn until the first tick at or after 12,500; one tick in use in between clears the timer
// and the wait starts anew.
void update_worn(WornWatch& wear, bool in_use, std::int64_t now)
{
    if (in_use) {
        wear.worn = true;
        wear.idle_armed = false;
    } else if (wear.worn) {
        if (!wear.idle_armed) {
            wear.idle_armed = true;
            wear.idle_since = now;
        } else if (now - wear.idle_since >= worn_idle_ms) {
            wear.worn = false;
            wear.idle_armed = false;
        }
    }
    auto const state = wear.worn ? WornLogged::Worn : WornLogged::NotWorn;
    // Only a change is logged. The first decision replaces `Unknown` silently, so connecting does
    // not by itself write a line.
    if (state != wear.logged) {
        if (wear.logged != WornLogged::Unknown)
            diag_log(fmt::format("[vr] ヘッドセット: {}", wear.worn ? "被りました" : "外したとみなします（使っていないのが 2.5 秒続いた）"));
        wear.logged = state;
    }
}

bool server_present(std::function<std::size_t(std::uint32_t, std::span<char>)> const& process_name, std::uint32_t pid)
{
    // With no reader the server counts as gone, and vr_loop then ends with `Stop` at its next
    // liveness check.
    if (!process_name)
        return false;
    std::array<char, 32> buffer {};
    // The reader must return how many characters it wrote, at most the 32 of the buffer. A length
    // of 0 gives an empty name, which matches neither server name, and a process id taken over by
    // another program fails the same way.
    std::string_view const name(buffer.data(), process_name(pid, buffer));
    return ascii_iequals(name, "vrserver.exe") || ascii_iequals(name, "vrserver");
}

// Runs one tick in a fixed order: ways to end first, then fresh input, then the view, then the
// steps that work from them. All times compared here count from `opened_ms`, except the frame drop
// stamp, which uses the raw monotonic clock.
VrTickResult vr_loop(VrConnection& connection, Engine& engine, VrShared& shared)
{
    auto& loop = connection.loop;
    // 1. The tick's time.
    std::int64_t const now = engine.time->monotonic_ms() - connection.opened_ms;

    // 2. SteamVR's events: only Quit is read.
    openvr::Event event {};
    for (int taken = 0; taken < events_per_tick; ++taken) {
        if (!openvr::call(connection.system_table, openvr::sys::poll_next_event, false, &event, std::uint32_t { sizeof event }))
            break;
        // Quit ends the tick on the spot; the remaining events, the poses and all steps are
        // skipped.
        if (event.event_type == openvr::event_quit)
            return { VrTickKind::SteamVrQuit, {} };
    }

    // 3, 4. The compositor's dropped frames, while the spatial panel exists; the strain
    // stamp while the reduced rate holds.
    if (connection.panel)
        check_compositor_strain(loop.strain, connection.compositor_table, now);
    // Worked out on every tick, since the window closes by time alone and not through a check.
    loop.strained = now < loop.strain.reduced_until;
    if (loop.strained)
        shared.last_frame_drop_ms.store(engine.time->monotonic_ms());

    // 5. The server's liveness.
    if (now - loop.liveness_checked_at >= liveness_check_ms) {
        // Stamped before the look-up, so the process name is read at most once per interval and
        // not on every tick.
        loop.liveness_checked_at = now;
        if (!server_present(connection.process_name, connection.server_pid))
            return { VrTickKind::Stop, std::string(server_gone_text) };
    }

    // 6, 7. The dashboard and the poses.
    loop.dashboard_open = openvr::call(connection.overlay_table, openvr::overlay::is_dashboard_visible, false);
    read_poses(connection);

    // 8. Worn.
    update_worn(loop.wear, headset_in_use(connection), now);
    shared.headset_worn.store(loop.wear.worn);

    // 9, 10. The mailbox, the engine view and the tick's status view.
    loop.intake = take_vr_tick_intake(shared);
    refresh_view(connection, engine, shared, now);
    fill_status_view(connection.status, loop.view, loop.dashboard_open);

    // Made after the view is filled, so every step below works from the same time and view.
    VrTick tick { connection, engine, shared, now, loop.view };
    // 11.
    if (!loop.first_tick_done) {
        // Marked as done before the call, so the step runs at most once for this connection's loop
        // state.
        loop.first_tick_done = true;
        first_tick_popup_slot(tick);
    }
    // 12 to 33.
    popup_notices(tick);
    popup_bar_state(tick);
    texture_housekeeping(tick);
    hud(tick);
    dashboard_page(tick);
    window_board_refresh(tick);
    input_priority(tick);
    hand_input(tick);
    pointing(tick);
    small_window(tick);
    panel_requests(tick);
    controller_shortcuts(tick);
    grab_and_move(tick);
    pointer_buttons(tick);
    board_pointer(tick);
    dashboard_mouse(tick);
    drain_overlay_events(tick);
    button_actions(tick);
    lasers(tick);
    wrist_card(tick);
    cue_card(tick);
    guide_card(tick);
    end_of_tick(tick);
    // 34.
    return {};
}

// Turns the connection's state into the flags from which vr_tick_rate picks a rate. Parts that do
// not exist leave their flags at false.
VrPaceInputs vr_loop_pace_inputs(VrConnection const& connection)
{
    VrPaceInputs inputs;
    inputs.pointing = std::ranges::any_of(connection.pointing.presses, [](HandPress const& hand) { return hand.hovering || hand.pressed; });
    if (auto const& panel = connection.panel) {
        inputs.panel_shown = panel->shown;
        // Only the bar and the panel count as aimed at; other hover values do not raise the rate.
        bool const aimed = std::ranges::any_of(panel->hover, [](PanelHover hover) { return hover == PanelHover::Bar || hover == PanelHover::Panel; });
        // A hidden panel is never busy, even while it is grabbed or has a web session.
        inputs.panel_busy = panel->shown && (panel->grab.has_value() || panel->head_follow.moving || connection.web_session.has_value() || aimed);
    }
    if (auto const& wrist = connection.wrist) {
        inputs.wrist_moving = wrist->moving;
        inputs.wrist_active = wrist_open(*wrist);
    }
    inputs.strained = connection.loop.strained;
    return inputs;
}

}
