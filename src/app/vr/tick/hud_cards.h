// SPDX-License-Identifier: MIT
// The three head-locked pictures of a tick: the HUD line below the line of sight, the cue
// card in front (the count, REC, the camera wait, results and the card that points at a
// notice at the hand) and the guide card. Each is redrawn only when what it shows changed,
// placed only when its place changed, and faded only by changes of 0.01 or more. Also the
// two calls with which the wrist card starts and sends away the hand cue.
#pragma once

#include "app/vr/tick/vr_loop_steps.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmarin::vr {

/// How long a temporary HUD banner stays.
inline constexpr std::int64_t hud_banner_ms = 6'000;
/// How long the guide's "done" step shows, in time the card may show.
inline constexpr std::int64_t guide_done_ms = 5'000;

/// The HUD: this tick's status line, else the temporary banner, else nothing.
void update_hud(VrTick& tick);
/// The cue card: this tick's cue pairs, the frame, its log lines, its picture and place.
void update_cue_card(VrTick& tick);
/// The guide card: its variant and step from the view, the 5-second "done", the fade-in.
void update_guide_card(VrTick& tick);

/// What the cue card's camera-wait frame is told of the view: 1 while a capture request
/// waits for the camera, else 0 while the armed capture holds its open prompt (capture
/// code 1), else 2.
std::uint8_t cue_wait_kind(VrEngineView const& view);

/// Puts `text` on the HUD as a banner until `now` + 6,000 ms.
void set_hud_banner(VrConnection& connection, std::string text, std::int64_t now);

/// The current slot's time text in the player's language: for the NOW moment "open the
/// camera, press the shutter" with the m:ss left of its window, for an hourly slot the same
/// with the minutes left. Empty without a slot or once its window has no time left (the
/// hand cue card then asks to look at the hand).
std::string slot_time_text(VrEngineView const& view);

/// Starts the hand cue for a capture notice, or logs why not. `seen`: the player has
/// already looked at the notice at the hand.
void show_notify_cue(VrConnection& connection, VrEngineView const& view, bool seen, std::int64_t now);

/// The wrist card shows its palm notice `what`: the palm-notice hold ends, and a timed
/// hand cue that has not started to leave slides down over 300 ms.
void slide_away_notify_cue(VrConnection& connection, std::string_view what, std::int64_t now);

/// Whether the wrist card should still hold its palm notice back at `now`.
bool palm_notice_held(VrConnection const& connection, std::int64_t now);

}
