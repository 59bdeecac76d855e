// SPDX-License-Identifier: MIT
#include "app/engine/settings_changes.h"

#include <utility>

namespace velmarin {

namespace {

// Changes a `Settings` record in place, with one small function for each kind of change; no
// function here takes a lock or saves. Most of them set or reset one field or a few. A save from
// the settings page takes a longer path: `take_saved_settings` calls `merge_saved_settings`, which
// copies the settings in force, lays the user's fields over them with `take_user_fields`, decides
// two derived fields and then repairs the result.
constexpr std::uint16_t default_osc_port = 9000;

// The page's field of each user-editable setting; the rest are kept from the settings in
// force (or computed).
void take_user_fields(Settings& out, Settings const& request)
{
    out.vr_wrist_hand = request.vr_wrist_hand;
    out.vr_wrist_place = request.vr_wrist_place;
    out.capture_hotkey = request.capture_hotkey;
    out.vr_phone_hand = request.vr_phone_hand;
    out.vr_phone_show = request.vr_phone_show;
    out.vr_panel_toggle = request.vr_panel_toggle;
    out.vr_palm_button = request.vr_palm_button;
    out.vr_hand_notify_button = request.vr_hand_notify_button;
    out.after_first_clip = request.after_first_clip;
    out.record_start = request.record_start;
    // May still be 0 here; `merge_saved_settings` replaces that with the default port afterwards.
    out.osc_port = request.osc_port;
    out.auto_post = request.auto_post;
    out.include_world = request.include_world;
    out.xsoverlay = request.xsoverlay;
    out.vr_overlay = request.vr_overlay;
    out.vr_popup_front = request.vr_popup_front;
    out.vr_popup_front_default_both = request.vr_popup_front_default_both;
    out.vr_hand_notify = request.vr_hand_notify;
    out.vr_front_cue = request.vr_front_cue;
    out.desktop_status_cue = request.desktop_status_cue;
    out.desktop_center_cue = request.desktop_center_cue;
    out.guide_overlay = request.guide_overlay;
    out.launch_with_vrchat = request.launch_with_vrchat;
    out.vr_capture_shortcut = request.vr_capture_shortcut;
    out.vr_phone = request.vr_phone;
    out.hourly = request.hourly;
    out.now = request.now;
    out.after_first_default_same = request.after_first_default_same;
    out.world_join_notify = request.world_join_notify;
    out.chatbox_recording = request.chatbox_recording;
    out.auto_record = request.auto_record;
    out.selfie = request.selfie;
    out.selfie_look_at_me = request.selfie_look_at_me;
    out.sound = request.sound;
    out.allow_window_capture = request.allow_window_capture;
    out.shutter_outside_window = request.shutter_outside_window;
    out.record_start_default_shutter = request.record_start_default_shutter;
}

}

void sign_in(Settings& settings, std::string token)
{
    settings.token = std::move(token);
    settings.onboarded = true;
    settings.first_run = FirstRun::Done;
    settings.first_capture_offered = false;
}

// Leaves `onboarded`, `first_run` and `server_url` as they are, so signing out does not reset the
// onboarding.
void sign_out(Settings& settings)
{
    settings.token.reset();
    settings.token_dpapi.reset();
    settings.lang.reset();
}

void switch_server(Settings& settings, std::string url, bool same_service)
{
    // The caller decides whether both URLs mean the same service; here the texts are not compared.
    if (!same_service)
        settings.token.reset();
    settings.server_url = std::move(url);
}

// The two checks are independent: a player already onboarded whose first run is still `Pending`
// also counts as a change. A second call finds nothing to do and gives false.
bool settle_onboarding(Settings& settings)
{
    bool changed = false;
    if (!settings.onboarded) {
        settings.onboarded = true;
        settings.first_notified = true;
        changed = true;
    }
    // Only `Pending` moves to `Done`; another value stays, unlike in `finish_first_run`, which
    // overwrites whatever is there.
    if (settings.first_run == FirstRun::Pending) {
        settings.first_run = FirstRun::Done;
        changed = true;
    }
    return changed;
}

void finish_first_run(Settings& settings) { settings.first_run = FirstRun::Done; }

void note_first_launch(Settings& settings, std::uint64_t at) { settings.first_launch_at = at; }

void note_first_notified(Settings& settings) { settings.first_notified = true; }

void note_first_capture_offered(Settings& settings) { settings.first_capture_offered = true; }

void note_slot_notified(Settings& settings, std::string key) { settings.last_notified_slot = std::move(key); }

void keep_pending_oauth(Settings& settings, PendingOAuth pending) { settings.pending_oauth = std::move(pending); }

void end_pending_oauth(Settings& settings) { settings.pending_oauth.reset(); }

void note_osc_hint_shown(Settings& settings, std::string day) { settings.osc_hint_day = std::move(day); }

void dismiss_osc_hint(Settings& settings) { settings.osc_hint_dismissed = true; }

void hide_guide_overlay(Settings& settings) { settings.guide_overlay = false; }

void stop_launch_with_vrchat(Settings& settings) { settings.launch_with_vrchat = false; }

void forget_panel_slots(Settings& settings) { settings.vr_panel_slots = PanelSlots {}; }

Settings merge_saved_settings(Settings const& current, Settings const& request)
{
    // Starting from the settings in force means that a field `take_user_fields` does not list,
    // such as `token` or `server_url`, keeps its value whatever the request carries.
    Settings merged = current;
    take_user_fields(merged, request);
    merged.token_dpapi.reset();

    // An explicit `record_on_open` that differs from the value in effect wins. Otherwise a changed
    // `record_start` decides: with false in effect and false requested, a change to "camera_open"
    // gives true. With neither, the effective value is written out. The comparisons use `current`,
    // because `merged` already holds the requested `record_start`.
    bool const effective = record_on_open_effective(current);
    if (request.record_on_open && *request.record_on_open != effective)
        merged.record_on_open = request.record_on_open;
    else if (request.record_start != current.record_start)
        merged.record_on_open = request.record_start == "camera_open";
    else
        merged.record_on_open = effective;

    // Once true it stays true. The parsed places are compared, so a different text that parses to
    // the same place is not a choice.
    merged.vr_notify_place_chosen = current.vr_notify_place_chosen || parse_wrist_place(request.vr_wrist_place) != parse_wrist_place(current.vr_wrist_place);

    if (merged.osc_port == 0)
        merged.osc_port = default_osc_port;
    // Runs before `sync_record_start`, so that the record start is matched against repaired
    // values.
    normalize_settings(merged);
    sync_record_start(merged);
    return merged;
}

// The merge builds a separate copy, so `settings` is still intact while it is read as `current`.
void take_saved_settings(Settings& settings, Settings const& request) { settings = merge_saved_settings(settings, request); }

}
