// SPDX-License-Identifier: MIT
// Every change the flows make to the player's settings, one operation for each kind. The
// flows read `EngineState::settings` freely but change it only through these (and the
// setters of engine.h); the caller holds the state lock and saves the settings with
// `persist_settings` once it released it.
#pragma once

#include "app/pending_oauth.h"
#include "app/settings.h"

#include <cstdint>
#include <string>

namespace velmarin {

/// A new device token: signed in, onboarded, the first run done and the first capture not
/// offered yet.
void sign_in(Settings& settings, std::string token);
/// Sign-out: the device token (in both forms) and the language are forgotten.
void sign_out(Settings& settings);
/// The service URL `url`; the device token stays only when it names the same service.
void switch_server(Settings& settings, std::string url, bool same_service);
/// Signed in while onboarding was not finished: onboarded (which counts as first notified)
/// and the first run done. Gives whether anything changed.
bool settle_onboarding(Settings& settings);
/// The first run ended without a clip to keep.
void finish_first_run(Settings& settings);
/// The first launch of this installation, at `at` (Unix ms).
void note_first_launch(Settings& settings, std::uint64_t at);
/// The first moment notification went out.
void note_first_notified(Settings& settings);
/// The first capture was offered.
void note_first_capture_offered(Settings& settings);
/// The slot `key` was notified; it is not notified again across restarts.
void note_slot_notified(Settings& settings, std::string key);

/// A login waits for the service's answer, across a restart.
void keep_pending_oauth(Settings& settings, PendingOAuth pending);
/// The waiting login ended (answered, failed, cancelled or replaced by a sign-in).
void end_pending_oauth(Settings& settings);

/// The OSC hint was shown on the service day `day`.
void note_osc_hint_shown(Settings& settings, std::string day);
/// The player dismissed the OSC hint for good.
void dismiss_osc_hint(Settings& settings);
/// The player closed the guide overlay from the tray.
void hide_guide_overlay(Settings& settings);
/// VRChat's startup entry was disabled outside the program.
void stop_launch_with_vrchat(Settings& settings);
/// Every stored placement of the spatial panel is forgotten.
void forget_panel_slots(Settings& settings);

/// The merge of the page's record `request` into the settings in force `current`: the
/// user-editable fields from the request, the rest kept, `record_on_open` and
/// `vr_notify_place_chosen` decided, `osc_port` 0 read as 9000, then repaired and the record
/// start made consistent.
Settings merge_saved_settings(Settings const& current, Settings const& request);
/// The settings page saved `request`: merged into the settings in force.
void take_saved_settings(Settings& settings, Settings const& request);

}
