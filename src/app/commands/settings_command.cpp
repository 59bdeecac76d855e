// SPDX-License-Identifier: MIT
#include "app/commands/settings_command.h"

#include "app/engine/engine.h"
#include "app/engine/status.h"
#include "app/hotkey/hotkey_state.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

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

Result<Settings> read_settings_request(JsonValue const& value)
{
    if (value.kind() == JsonKind::Array) {
        auto items = value.items();
        if (items.size() > settings_key_count)
            return fail(json_error_at(items[settings_key_count].pos(), fmt::format("invalid length {}, expected struct Settings with {} elements", items.size(), settings_key_count)));
        std::vector<JsonMember> members;
        for (std::size_t i = 0; i < items.size(); ++i)
            members.push_back(JsonMember { std::string(settings_keys[i]), items[i].pos(), items[i] });
        auto settings = TRY(read_settings_value(JsonValue::make_object(std::move(members), value.pos())));
        // Values past the end of the array take their defaults.
        if (items.size() <= *settings_key_index("record_on_open"))
            settings.record_on_open = false;
        return settings;
    }
    auto settings = TRY(read_settings_value(value));
    if (!value.find("record_on_open"))
        settings.record_on_open = false;
    return settings;
}

Settings merge_saved_settings(Settings const& current, Settings const& request)
{
    Settings merged = current;
    take_user_fields(merged, request);
    merged.token_dpapi.reset();

    bool const effective = record_on_open_effective(current);
    if (request.record_on_open && *request.record_on_open != effective)
        merged.record_on_open = request.record_on_open;
    else if (request.record_start != current.record_start)
        merged.record_on_open = request.record_start == "camera_open";
    else
        merged.record_on_open = effective;

    merged.vr_notify_place_chosen = current.vr_notify_place_chosen || parse_wrist_place(request.vr_wrist_place) != parse_wrist_place(current.vr_wrist_place);

    if (merged.osc_port == 0)
        merged.osc_port = default_osc_port;
    normalize_settings(merged);
    sync_record_start(merged);
    return merged;
}

void save_settings(Engine& engine, Settings const& request, std::function<void(bool, bool)> const& set_vrchat_launch)
{
    bool launch_before = false;
    bool launch_after = false;
    {
        auto state = lock_state(engine);
        launch_before = state->settings.launch_with_vrchat;
        state->settings = merge_saved_settings(state->settings, request);
        launch_after = state->settings.launch_with_vrchat;
    }
    if (launch_after != launch_before && set_vrchat_launch)
        set_vrchat_launch(launch_after, true);

    bool const vr_wanted = lock_state(engine)->settings.vr_overlay;
    if (engine.vr->vr_enabled.exchange(vr_wanted) != vr_wanted)
        wake_vr_thread(*engine.vr);

    auto hotkey = lock_state(engine)->settings.capture_hotkey;
    store_hotkey_text(std::move(hotkey));

    persist_settings(engine);
    emit_status(engine);
}

}
