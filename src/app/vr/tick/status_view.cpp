// SPDX-License-Identifier: MIT
#include "app/vr/tick/status_view.h"

#include "app/vr/common/capture_shortcut_label.h"
#include "app/vr/tick/wrist_update.h"

#include <string>
#include <string_view>

namespace velmarin::vr {

namespace {

void assign_text(std::optional<std::string>& to, std::string_view text)
{
    if (to)
        to->assign(text);
    else
        to.emplace(text);
}

template<typename T>
void assign_if_changed(std::optional<T>& to, std::optional<T> const& from)
{
    if (to != from)
        to = from;
}

WindowPanelState window_panel_of(VrEngineView const& view)
{
    if (!view.board_shown)
        return WindowPanelState::Unavailable;
    return *view.board_shown ? WindowPanelState::Open : WindowPanelState::Closed;
}

// Without a spatial panel there is no web-panel flag either.
PanelToggleState panel_toggle_of(VrEngineView const& view)
{
    if (!view.web_panel_in_use)
        return PanelToggleState::Unavailable;
    return view.panel_shown ? PanelToggleState::Shown : PanelToggleState::Hidden;
}

}

void fill_status_view(VrStatusView& status, VrEngineView const& view, bool dashboard_open)
{
    // The palm button's label is worked out again only when the binding or the language
    // changed (a binding without a button has no label).
    if (status.palm_button != view.palm_button || status.palm_label_lang != view.lang) {
        status.palm_button = view.palm_button;
        status.palm_label_lang = view.lang;
        status.palm_button_label = capture_shortcut_label(view.palm_button, view.lang);
    }

    // Where the capture stands.
    status.phase = view.phase;
    if (status.slot_state != view.capture_word)
        status.slot_state.assign(view.capture_word);
    status.can_capture = view.can_capture;
    status.window_until = view.window_until;
    status.post_deadline = view.post_deadline;
    assign_if_changed(status.staged_poster, view.staged_poster);
    if (view.notice.empty())
        status.extra_line.reset();
    else if (status.extra_line != view.notice)
        assign_text(status.extra_line, view.notice);
    status.busy = view.busy;
    status.camera_autostart = view.camera_autostart;
    status.next_start = view.next_start;
    status.captured_at = view.captured_at;
    status.retake_allowed = view.retake_allowed;
    if (!view.has_slot)
        status.slot_key.reset();
    else if (status.slot_key != view.slot_key)
        assign_text(status.slot_key, view.slot_key);
    if (status.notice_seq != view.notice_seq || status.notice.has_value() != view.result_notice.has_value())
        status.notice = view.result_notice;
    status.notice_seq = view.notice_seq;
    status.clip_counter = view.clip_counter;
    status.now_slot = view.now_slot;
    status.first_capture = view.first_capture;
    status.osc_off = view.osc_off;
    status.vrchat_running = view.vrchat_running;
    status.quiet = view.quiet;
    status.update_version = view.update_version;

    // Time, place and language.
    status.server_now_ms = view.server_now_ms;
    status.region_offset_min = view.region_offset_min;
    status.lang = view.lang;

    // The settings the pictures show.
    status.confirm_post = view.confirm_post;
    status.sound = view.sound;
    status.vr_haptics = view.vr_haptics;
    status.hand_notify = view.vr_hand_notify;
    status.interval_min = view.interval_min;
    status.notify_hourly = view.notify_hourly;
    status.notify_now = view.notify_now;
    status.shortcut_on = view.vr_capture_shortcut;
    status.stick_shortcut = view.vr_capture_shortcut ? 1 : 0;
    status.wrist_hand_right = view.wrist_hand_right;
    status.wrist_place = view.wrist_place;
    status.hint_count = view.vr_wrist_hint;
    status.popup_moved = view.vr_popup_place.has_value();
    status.guide = wrist_guide_word(view.guide);
    status.panel_toggle_binding = view.panel_toggle;
    // No condition takes the badge's own offers (the next slot's minutes, the clip to
    // check) away: it offers them whenever its notice calls for them.
    status.badge_allowed = true;

    // The loop's own state this tick.
    status.worn = view.worn;
    status.wrist_allowed = view.worn;
    status.triggers_unreadable = view.trigger_unreadable;
    status.popup_mode = view.notices_to_popup;
    status.prompts_to_wrist = !view.notices_to_popup;
    status.window_panel = window_panel_of(view);
    status.panel_toggle = panel_toggle_of(view);
    status.dashboard_open = dashboard_open;
}

}
