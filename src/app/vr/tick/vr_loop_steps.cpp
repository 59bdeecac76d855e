// SPDX-License-Identifier: MIT
#include "app/vr/tick/vr_loop_steps.h"

#include "app/vr/common/foreign_overlays.h"
#include "app/vr/connection/input_priority.h"
#include "app/vr/panel_step/panel_requests.h"
#include "app/vr/pointing/pointing.h"
#include "app/vr/tick/controller_shortcuts.h"
#include "app/vr/tick/hud_cards.h"
#include "app/vr/tick/small_window.h"
#include "app/vr/tick/wrist_update.h"
#include "app/vr/window_board/tool_window_board.h"

namespace velmarin::vr {

namespace {

// Each step here is a thin adapter: it takes the tick's record and hands its worker the parts it
// needs, mostly with the tick's own `now`. The overlay event drain is the exception and reads the
// clock afresh. Times and flags that must outlast a tick sit in the connection's loop state, which
// is how the texture step notices the dashboard opening and how the drain keeps its interval.
// Pointer events and button actions pile up in the connection during the tick, so `end_of_tick`
// has to follow the steps that use them.
constexpr std::int64_t dashboard_resend_ms = 1'000;
constexpr std::int64_t overlay_event_drain_ms = 1'000;
// A runtime that never runs dry is not followed further in one drain.
constexpr int overlay_events_per_drain = 256;

}

void first_tick_popup_slot(VrTick& tick) { popup_first_tick(tick); }

void popup_notices(VrTick& tick) { popup_route_notices(tick); }

void popup_bar_state(VrTick& tick) { popup_state_of_tick(tick); }

void texture_housekeeping(VrTick& tick)
{
    auto& c = tick.connection;
    auto& loop = c.loop;
    if (c.gpu && loop.dashboard_open) {
        // The opening edge sends the picture at once, whatever the timer says. After that a resend
        // made at 5,000 is followed by the next at 6,000 or later.
        if (!loop.dashboard_was_open || tick.now - loop.dashboard_resent_at >= dashboard_resend_ms) {
            openvr::resend_overlay_texture(*c.gpu, c.dashboard);
            loop.dashboard_resent_at = tick.now;
        }
    }
    if (c.gpu)
        openvr::pump_overlay_textures(*c.gpu, c.overlay_table);
    // Stored last because the test above needs the previous tick's value; set earlier, it would
    // hide the opening edge.
    loop.dashboard_was_open = loop.dashboard_open;
}

void hud(VrTick& tick) { update_hud(tick); }

void dashboard_page(VrTick& tick) { draw_dashboard_page(tick); }

void window_board_refresh(VrTick& tick) { refresh_window_board(tick.connection, tick.view.lang, tick.now); }

void input_priority(VrTick& tick)
{
    input_priority_upkeep(tick.connection, tick.engine, tick.shared, tick.now, tick.connection.loop.intake.input_priority_changed);
}

void hand_input(VrTick& tick)
{
    auto& loop = tick.connection.loop;
    read_hands(tick.connection, loop.poses, loop.dashboard_open, tick.now);
}

void pointing(VrTick& tick)
{
    auto& c = tick.connection;
    find_cantalkvox_band(c.foreign_overlays, c.overlay_table, c.system_table, static_cast<std::uint64_t>(tick.now));
    update_pointing(c, tick.now);
}

void small_window(VrTick& tick) { update_small_window(tick); }

void panel_requests(VrTick& tick) { handle_panel_requests(tick.connection, tick.engine, tick.shared, tick.view, tick.now); }

void controller_shortcuts(VrTick& tick) { run_controller_shortcuts(tick); }

void pointer_buttons(VrTick& tick) { deliver_pointer_buttons(tick.connection); }

void board_pointer(VrTick& tick) { window_board_pointer(tick.connection); }

void dashboard_mouse(VrTick& tick) { read_dashboard_mouse(tick); }

std::size_t program_overlays(VrConnection const& connection, std::array<openvr::Handle, 16>& out)
{
    std::size_t n = 0;
    // A zero handle is skipped and nothing is written past the array's end, so only the first `n`
    // entries mean anything to the caller.
    auto const add = [&](openvr::Handle handle) {
        if (handle != 0 && n < out.size())
            out[n++] = handle;
    };
    // The dashboard overlay is left out on purpose: `read_dashboard_mouse` reads its events, and a
    // drain here would swallow its clicks.
    add(connection.popup);
    if (connection.wrist)
        add(connection.wrist->overlay);
    if (connection.board) {
        add(connection.board->overlay);
        if (connection.board->bar_overlay)
            add(*connection.board->bar_overlay);
    }
    if (connection.panel) {
        add(connection.panel->overlay);
        if (connection.panel->bar_overlay)
            add(*connection.panel->bar_overlay);
    }
    return n;
}

void drain_overlay_events(VrTick& tick)
{
    auto& c = tick.connection;
    // Subtracting `opened_ms` turns the engine's monotonic time into the connection's clock, the
    // one the stored drain time uses.
    auto const fresh_now = tick.engine.time->monotonic_ms() - c.opened_ms;
    if (fresh_now - c.loop.overlay_events_drained_at < overlay_event_drain_ms)
        return;
    // Stamped before polling, so the interval runs from the start of one drain to the start of the
    // next.
    c.loop.overlay_events_drained_at = fresh_now;
    std::array<openvr::Handle, 16> handles {};
    auto const count = program_overlays(c, handles);
    openvr::Event event {};
    // With at most six handles gathered, one drain takes no more than 6 x 256 = 1,536 events.
    for (std::size_t i = 0; i < count; ++i) {
        for (int taken = 0; taken < overlay_events_per_drain; ++taken) {
            if (!openvr::call(c.overlay_table, openvr::overlay::poll_next_overlay_event, false, handles[i], &event, std::uint32_t { sizeof event }))
                break;
        }
    }
}

void button_actions(VrTick& tick) { carry_out_button_actions(tick); }

void lasers(VrTick& tick) { update_lasers(tick.connection); }

void wrist_card(VrTick& tick)
{
    tick.shared.hand_notify_on.store(tick.connection.wrist.has_value() && tick.view.vr_hand_notify);
    auto& c = tick.connection;
    // The update runs before the flags are published, so they are worked out from the wrist state
    // this tick leaves behind.
    wrist_update(c, tick.engine, tick.shared, c.status, c.loop.intake.wrist_send_requested, tick.now);
    publish_wrist_share_flags(c, tick.shared);
}

void cue_card(VrTick& tick) { update_cue_card(tick); }

void guide_card(VrTick& tick) { update_guide_card(tick); }

void end_of_tick(VrTick& tick)
{
    // Pointer state goes first; the vibrations that this tick's steps queued can still be sent
    // afterwards because they are kept apart from it.
    clear_tick_pointing(tick.connection.pointing);
    drain_haptics(tick.connection, tick.now);
}

}
