// SPDX-License-Identifier: MIT
// vr/tick: the steps of one tick (this file, with `VrTick`) and the steps that take the
// whole tick: the small window, the HUD cards, the wrist card, the controller shortcuts, the
// grab, and the tick's status view.
//
// The steps of one VR loop tick after the mailbox and the engine view, one function each,
// called by `vr_loop` in this order. A step that has nothing to do yet is an empty
// function here: its work is written into it without reshaping the loop.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/connection/vr_connection.h"

#include <cstdint>

namespace velmarin::vr {

/// What every step of one tick reads.
struct VrTick {
    VrConnection& connection;
    Engine& engine;
    VrShared& shared;
    /// The tick's time, connection clock (ms).
    std::int64_t now;
    /// The engine view of this tick (the loop's own record).
    VrEngineView& view;
};

/// On the first tick of a connection: the popup's announced slot.
void first_tick_popup_slot(VrTick& tick);
/// Capture notices, hints, shortcut refusals, the board request, the confirmation popups
/// and the try-card request.
void popup_notices(VrTick& tick);
/// The popup's state for this tick.
void popup_bar_state(VrTick& tick);
/// Re-sends the dashboard's picture when the dashboard opened or every 1,000 ms while it is
/// open, then lets the texture uploads go on.
void texture_housekeeping(VrTick& tick);
void hud(VrTick& tick);
void dashboard_page(VrTick& tick);
/// The tool-window board's checks, bar and picture while it is open.
void window_board_refresh(VrTick& tick);
/// Input-priority upkeep and the action sets of this tick.
void input_priority(VrTick& tick);
/// Poses, grip and trigger of both hands.
void hand_input(VrTick& tick);
/// Targets, hits, pointer events, hover ticks, the trigger-unreadable report; the foreign
/// overlays are scanned first.
void pointing(VrTick& tick);
void small_window(VrTick& tick);
void panel_requests(VrTick& tick);
/// The capture long press, the palm card and the hand-notification toggle: the bindings'
/// press detection of this tick.
void controller_shortcuts(VrTick& tick);
void grab_and_move(VrTick& tick);
/// The tick's pointer events on the small window's and the board bar's buttons become
/// button actions.
void pointer_buttons(VrTick& tick);
/// The pointer events on the tool-window board's picture, as mouse input of its page.
void board_pointer(VrTick& tick);
void dashboard_mouse(VrTick& tick);
/// Every 1,000 ms of a fresh clock reading: the pending overlay events of every overlay of
/// the program are drained and dropped.
void drain_overlay_events(VrTick& tick);
void button_actions(VrTick& tick);
/// The hands' laser beams: shown, drawn, sized and placed, or hidden.
void lasers(VrTick& tick);
/// The wrist card's update and the published `hand_notify_on`.
void wrist_card(VrTick& tick);
void cue_card(VrTick& tick);
void guide_card(VrTick& tick);
/// Clears the tick's pointer events and button actions and sends the due vibrations.
void end_of_tick(VrTick& tick);

/// The handles of every overlay of the program whose events the drain takes, in a fixed
/// order; gives how many it wrote.
std::size_t program_overlays(VrConnection const& connection, std::array<openvr::Handle, 16>& out);

}
