// SPDX-License-Identifier: MIT
#include "app/vr/engine_link/vr_engine_view.h"

#include "app/engine/engine_state.h"
#include "app/engine/hints.h"
#include "app/engine/moment_loop.h"
#include "app/engine/status.h"

#include "core/vrchat_photos.h"

#include <algorithm>
#include <variant>

namespace velmarin::vr {

namespace {

// The capture-state code of the state word `word`: 2 posted, 4 recording, 5 staged; else
// the armed capture's sub-state, 1 while it holds its open prompt.
std::uint8_t capture_code_of(std::string_view word, EngineState const& state)
{
    if (word == "posted")
        return 2;
    if (word == "recording")
        return 4;
    if (word == "staged")
        return 5;
    // Every word but the three above ends here, so "ready" gives 1 or 0 by the open prompt.
    // Without an armed capture the code is 0.
    auto const* armed = state.capture.get_if<CaptureArmed>();
    return armed != nullptr && armed->open_prompt ? 1 : 0;
}

// The service's time of the local Unix time `unix_ms` under `skew` (0 before 1970).
std::uint64_t service_time_of(std::int64_t unix_ms, std::int64_t skew)
{
    // The clamp comes before the cast, since a negative sum would turn into a huge unsigned time:
    // 1000 ms with a skew of -5000 gives 0.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(unix_ms + skew, 0));
}

// Whether `word` is exactly "right".
bool right_hand(std::string_view word) { return word == "right"; }

std::uint8_t phone_show_code(std::string_view word)
{
    if (word == "palm")
        return 1;
    if (word == "button")
        return 2;
    // "both" and any unknown word share code 0, so a setting that cannot be matched shows the
    // phone the default way.
    return 0;
}

// The capture flow as the headset pictures tell it.
CapturePhase phase_of(EngineState const& state)
{
    if (state.capture.holds<CaptureRecording>())
        return CapturePhase::Recording;
    if (state.capture.holds<CaptureReady>())
        return CapturePhase::Ready;
    // One armed state gives two phases: the open prompt alone decides between waiting for the
    // camera and merely being armed.
    if (auto const* armed = state.capture.get_if<CaptureArmed>())
        return armed->open_prompt ? CapturePhase::AwaitingCamera : CapturePhase::Armed;
    return CapturePhase::Idle;
}

// The engine's result notice in the panel's form: a lens failure is kind 0 with its kind
// as detail, a failed post kind 1, a passed deadline kind 2, a text as it is.
PanelNotice panel_notice_of(VrResultNotice::Notice const& notice)
{
    // The variant's alternative picks the kind. The lens failure's enum value is passed on as a
    // byte, so its numbering is part of what the panel reads.
    if (auto const* lens = std::get_if<LensFailKind>(&notice))
        return PanelNotice::fixed(0, static_cast<std::uint8_t>(*lens));
    if (auto const* text = std::get_if<std::string>(&notice))
        return PanelNotice::text(*text);
    if (std::holds_alternative<VrResultNotice::PostFailed>(notice))
        return PanelNotice::fixed(1);
    // Reached by whatever the three tests above left over; a new alternative of the variant would
    // be shown as a passed deadline unless it gets its own test here.
    return PanelNotice::fixed(2);
}

// Fills the fields the popup follows. Each one is written or reset on every call, because the view
// is reused between refreshes and would otherwise keep values of an earlier capture.
void fill_popup_fields(VrEngineView& view, EngineState const& state)
{
    view.phase = phase_of(state);
    auto const* target = state.capture.target();
    // A target also exists outside the armed state, so the state is tested too. This differs from
    // `slot_window_end`, which is taken from whatever target there is.
    view.window_until = state.capture.holds<CaptureArmed>() && target != nullptr ? target->window_end : std::nullopt;
    view.post_deadline = std::nullopt;
    if (auto const* ready = state.capture.get_if<CaptureReady>()) {
        view.post_deadline = ready->target.deadline;
        // Assigning into the path already held lets its storage be reused.
        if (view.staged_poster)
            *view.staged_poster = ready->files.poster;
        else
            view.staged_poster = ready->files.poster;
    } else {
        view.staged_poster.reset();
    }
    view.clip_counter = state.post_count;
    if (state.vr_result_notice) {
        // The notice is converted only when its number moved or none is held: with 4 in both the
        // view and the engine, a text is not copied again. The number must therefore change with
        // each new notice.
        if (view.notice_seq != state.vr_result_notice->seq || !view.result_notice)
            view.result_notice = panel_notice_of(state.vr_result_notice->notice);
        view.notice_seq = state.vr_result_notice->seq;
    } else {
        // Number and notice are cleared together, so that 0 goes with an absent notice and the
        // next one is converted whatever its number.
        view.notice_seq = 0;
        view.result_notice.reset();
    }
    view.busy = state.capture_flow.busy();
    view.now_slot = target != nullptr && target->kind == SlotKind::Now;
    view.first_capture = target != nullptr && target->first;
    view.camera_autostart = record_on_open_effective(state.settings);
    view.osc_off = state.session.osc.likely_off && !state.session.oscquery.effective;
}

}

// Order matters in here: the language is set before the OSC hint that is written in it, the
// service time before the retake check, and the guide cue before `guide_busy`. The capture words
// are read once, so camera, word, code and next start agree with each other.
void fill_engine_view(VrEngineView& view, EngineState const& state, std::uint64_t now_mono_ms, std::uint64_t unix_now_ms)
{
    auto const& settings = state.settings;
    bool const signed_in = settings.token.has_value();
    auto const words = capture_state_words(state);
    view.camera = words.camera;
    view.capture_word = words.reason;
    view.capture_code = capture_code_of(words.reason, state);
    view.can_capture = words.reason == "ready" && signed_in;

    // Texts are assigned into the view's own storage: a refresh that changes nothing
    // allocates nothing.
    view.slot_key.clear();
    // Back to the defaults first, so that a view without a target does not keep the kind and
    // window end of the previous slot.
    view.slot_kind = SlotKind::Hourly;
    view.slot_window_end.reset();
    auto const* target = state.capture.target();
    view.has_slot = target != nullptr;
    if (target) {
        view.slot_key.append(target->day).append("/").append(target->slot);
        view.slot_kind = target->kind;
        view.slot_window_end = target->window_end;
    }
    view.lang = current_lang();
    // The first match wins. A message without its warning flag is passed over and does not hide
    // the OSC hint below it.
    if (state.error)
        view.notice.assign(*state.error);
    else if (state.message && state.message_warn)
        view.notice.assign(*state.message);
    else if (state.session.osc.likely_off && !state.session.oscquery.effective)
        view.notice.assign(osc_off_hint_text(state, view.lang));
    else
        view.notice.clear();

    auto const skew = clock_skew_ms(state.clock);
    // Local time plus the skew: 10000 ms with a skew of -300 gives 9700. The times from the
    // engine's target are copied without this step.
    view.server_now_ms = service_time_of(static_cast<std::int64_t>(unix_now_ms), skew);
    // 540 minutes, nine hours, stands in while the setting is absent, the same value as the
    // field's own default.
    view.region_offset_min = settings.region_offset_min.value_or(540);
    view.guide = guide_cue(state, now_mono_ms);
    view.quiet = after_first_clip_tone(state) != PromptTone::Normal;
    if (state.update.state == "ready")
        view.update_version = state.update.version;
    else
        view.update_version.reset();
    view.next_start = words.next_start;
    // Reset first, so that absent (no interval record) stays distinct from 0 (alerts off). A
    // record of 60 minutes with its alerts off gives 0, not 60.
    view.interval_min.reset();
    if (state.moment && state.moment->interval)
        view.interval_min = state.moment->interval->notify ? state.moment->interval->minutes : 0;
    view.captured_at.reset();
    // The file-time ticks become Unix milliseconds and get the same skew as `server_now_ms`, so
    // the two can be compared.
    if (auto const& last = state.capture_flow.last_clip(); last && last->recording_end)
        view.captured_at = service_time_of(FileTime::from_ticks(*last->recording_end).unix_ms(), skew);
    view.retake_allowed = retake_slot(state, view.server_now_ms).has_value();
    auto const guide = guide_conditions(state, now_mono_ms);
    view.guide_active = guide.active;
    view.vrchat_running = state.session.vrchat_running;
    view.signed_in = signed_in;

    // The setting is inverted: posting by itself means no confirmation.
    view.confirm_post = !settings.auto_post;
    view.notify_hourly = settings.hourly;
    view.notify_now = settings.now;
    view.sound = settings.sound;
    view.vr_haptics = settings.vr_haptics;
    view.vr_hand_notify = settings.vr_hand_notify;
    view.vr_front_cue = settings.vr_front_cue;
    view.vr_capture_shortcut = settings.vr_capture_shortcut;
    view.vr_phone = settings.vr_phone;
    view.vr_wrist_hint = settings.vr_wrist_hint;
    view.vr_popup_place = settings.vr_popup_place;
    view.vr_window_place = settings.vr_window_place;
    view.vr_panel_slots = settings.vr_panel_slots;
    view.wrist_hand_right = right_hand(settings.vr_wrist_hand);
    view.phone_hand_right = right_hand(settings.vr_phone_hand);
    view.phone_show = phone_show_code(settings.vr_phone_show);
    view.wrist_place = parse_wrist_place(settings.vr_wrist_place);
    // The number from `place_from_str` is taken over as it is, so its numbering and that of
    // `PanelFollow` must stay equal.
    view.panel_follow = static_cast<PanelFollow>(velmarin::place_from_str(settings.vr_panel_follow));
    view.panel_toggle = parse_capture_shortcut(settings.vr_panel_toggle, default_panel_toggle);
    view.palm_button = parse_capture_shortcut(settings.vr_palm_button, default_palm_button);
    view.hand_notify_button = parse_capture_shortcut(settings.vr_hand_notify_button, default_hand_notify_button);
    view.camera_wait = state.capture_flow.camera_wait().has_value();
    // A present cue is enough. Without one, the overlay setting, an active guide and a running
    // VRChat are all needed, and neither a clip awaiting its sending nor `in_world` may hold: with
    // the first three true, `in_world` alone turns the result to false.
    view.guide_busy = !view.guide.is_none()
        || (settings.guide_overlay && guide.active && guide.vrchat_running && !guide.awaiting_send && !guide.in_world);
    // A rebuilt view always brings 0; the loop sets it from the wrist record.
    view.notices_to_popup = false;
    fill_popup_fields(view, state);
}

}
