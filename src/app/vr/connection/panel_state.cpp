// SPDX-License-Identifier: MIT
#include "app/vr/connection/panel_state.h"

#include "app/engine/hints.h"
#include "app/vr/common/elapsed.h"
#include "app/vr/common/panel_texts.h"
#include "core/message_ids.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace velmarin::vr {

namespace {

// Two ways of timing are mixed here: the refusal and badge spans are added to the current time and
// stored as an end time, while the other spans are compared with the time elapsed since a stored
// start.
constexpr std::uint64_t refusal_ms = 8'000;
constexpr std::uint64_t badge_ms = 20'000;
constexpr std::uint64_t notice_burst_ms = 5'000;
constexpr std::uint64_t notice_ms = 60'000;
constexpr std::uint64_t card_send_ms = 1'800'000;
constexpr std::uint64_t trial_card_ms = 60'000;
constexpr std::uint64_t prompt_ms = 60'000;
constexpr std::uint64_t failed_popup_ms = 20'000;

/// Kind 3 of the notices: a recording ended without a clip.
constexpr std::uint8_t notice_no_clip = 3;

// The phase bytes gathered into stages; the upkeep decides from the stage left and the stage
// entered whether a clip was made, lost or now waits for an answer.
enum class PhaseGroup : std::uint8_t { Idle,
    Armed,
    Recording,
    Ready };

// Bytes 0, 1 and 3 count as Armed, 4 as Recording and 5 as Ready. Every other byte, 2 included,
// falls to Idle, so an unexpected value can never look like a recording or a staged clip.
PhaseGroup group_of(std::uint8_t phase)
{
    switch (phase) {
    case 0:
    case 1:
    case 3:
        return PhaseGroup::Armed;
    case 4:
        return PhaseGroup::Recording;
    case 5:
        return PhaseGroup::Ready;
    default:
        return PhaseGroup::Idle;
    }
}

// A narrower test than PhaseGroup::Armed: phase 0 is armed too, but does not wait for the camera.
bool awaits_camera(std::uint8_t phase) { return phase == 1 || phase == 3; }

// False when no prompt is open; the optional is tested first because the variant inside may be
// read only when it is there.
template<typename Prompt>
bool prompt_is(PanelState const& state)
{
    return state.prompt && std::holds_alternative<Prompt>(*state.prompt);
}

// Both keys must be present and equal, so a status without a slot key is never snoozed, even right
// after Later was pressed.
bool snoozed(PanelState const& state, VrStatusView const& status)
{
    return status.slot_key && state.snoozed_slot && *status.slot_key == *state.snoozed_slot;
}

std::string text(Lang lang, MessageId id) { return std::string(message_text(lang, id)); }

/// Closes a prompt that has been open longer than its kind allows.
void expire_prompt(PanelState& state, std::uint64_t now)
{
    if (!state.prompt)
        return;
    // Stays empty for a prompt without a time-out: the camera wait in either mode, and the capture
    // window outside popup mode. Those close only through phase changes, button presses or the
    // headset and VRChat checks.
    std::optional<std::uint64_t> limit;
    std::uint64_t since = 0;
    std::visit(
        [&](auto const& prompt) {
            using Prompt = std::decay_t<decltype(prompt)>;
            since = prompt.since;
            if constexpr (std::is_same_v<Prompt, CaptureWindowPrompt>) {
                if (state.popup_mode)
                    limit = prompt_ms;
            } else if constexpr (std::is_same_v<Prompt, PostClipPrompt>) {
                limit = prompt_ms;
            } else if constexpr (std::is_same_v<Prompt, CaptureFailedPrompt>) {
                limit = state.popup_mode ? failed_popup_ms : prompt_ms;
            }
        },
        *state.prompt);
    // The reset comes after the visit, because the visitor holds a reference into the very prompt
    // that the reset destroys.
    if (limit && elapsed(now, since) >= *limit)
        state.prompt.reset();
}

void expire_the_rest(PanelState& state, std::uint64_t now)
{
    // A badge shows only while its end time lies ahead. Code that sets a badge must set
    // badge_until as well, or this line clears it at the next upkeep: set at 100000, it ends on
    // the first tick at or after 120000.
    if (now >= state.badge_until)
        state.badge = PanelBadge::None;
    if (now >= state.refusal_until)
        state.refusal_text.reset();
    if (state.notice && elapsed(now, state.notice_since) >= notice_ms)
        state.notice.reset();
    if (state.card_send && elapsed(now, state.card_send_since) >= card_send_ms)
        state.card_send.reset();
    if (state.trial_card_since && elapsed(now, *state.trial_card_since) >= trial_card_ms)
        state.trial_card_since.reset();
}

/// The prompt's moves by the phase of this tick.
void follow_phase(PanelState& state, VrStatusView const& status, std::uint8_t phase, std::uint64_t now)
{
    if (awaits_camera(phase)) {
        if (!status.worn) {
            // Taking the headset off closes the prompt but keeps capture_requested, so a requested
            // capture gets its waiting prompt back once the headset is worn again in phase 1 or 3.
            state.prompt.reset();
        } else if (prompt_is<CaptureWindowPrompt>(state) || (!prompt_is<CameraWaitPrompt>(state) && state.capture_requested)) {
            state.prompt = CameraWaitPrompt { now };
        }
    } else {
        if (prompt_is<CameraWaitPrompt>(state)) {
            state.prompt.reset();
            // The wait is over, so its request goes with it; left set, it would open a new waiting
            // prompt at the next phase 1 or 3.
            state.capture_requested = false;
        }
        if (!status.worn)
            state.prompt.reset();
    }
    // Runs after the moves above, so a wait just opened is closed again in the same tick when
    // VRChat is not running. A refusal is spared and ends by its own time-out or Dismiss.
    if (!status.vrchat_running && !prompt_is<CaptureFailedPrompt>(state))
        state.prompt.reset();
}

// One note fits on the card, so the most urgent wins: a pending refusal, then the hint about
// unreadable triggers, then the status's extra line.
std::optional<std::string> popup_note(PanelState const& state, VrStatusView const& status)
{
    if (state.refusal_text)
        return state.refusal_text;
    if (auto hint = bindings_reset_hint(status.triggers_unreadable, status.lang))
        return hint;
    return status.extra_line;
}

PanelButton row0_button(Lang lang, PanelActionCode code, MessageId label, bool enabled, bool highlighted)
{
    return panel_button(PanelAction::of(code), message_text(lang, label), enabled, highlighted, 0);
}

std::string camera_wait_body(VrStatusView const& status)
{
    Lang const lang = status.lang;
    if (status.camera_autostart)
        return text(lang, msg::camera_wait_body);
    if (status.osc_off)
        return text(lang, msg::osc_off_steps);
    return shutter_hint_text(lang, message_text(lang, status.shortcut_on ? msg::vr_shortcut_hold_left_stick : msg::vr_capture_button));
}

PopupCard prompt_card(PanelPrompt const& prompt, PanelState const& state, VrStatusView const& status)
{
    Lang const lang = status.lang;
    PopupCard card;
    auto const note = popup_note(state, status);
    if (auto const* window = std::get_if<CaptureWindowPrompt>(&prompt)) {
        card.title = window->title;
        card.body = window->body;
        card.note = note ? note : capture_refusal_text(status);
        if (status.window_until)
            card.time_text = format_message(lang, msg::until_clock, { format_clock_hhmm(*status.window_until, status.region_offset_min) });
        card.buttons.push_back(row0_button(lang, PanelActionCode::CaptureNow, msg::capture_button, status.can_capture, true));
        card.buttons.push_back(row0_button(lang, PanelActionCode::Later, msg::later_button, true, false));
    } else if (std::holds_alternative<CameraWaitPrompt>(prompt)) {
        card.title = text(lang, status.camera_autostart ? msg::camera_wait_title : msg::open_camera_title);
        card.body = camera_wait_body(status);
        card.note = note;
        card.buttons.push_back(row0_button(lang, PanelActionCode::CancelPrompt, msg::cancel_button, true, false));
    } else if (std::holds_alternative<PostClipPrompt>(prompt)) {
        card.title = text(lang, msg::post_this_clip_question);
        card.note = note;
        if (status.post_deadline)
            card.time_text = format_message(lang, msg::deadline_at, { format_clock_hhmm(*status.post_deadline, status.region_offset_min) });
        card.poster = status.staged_poster;
        // While the status is busy all three answers are greyed out together, so a second one
        // cannot be given from this card.
        bool const enabled = !status.busy;
        card.buttons.push_back(row0_button(lang, PanelActionCode::PostStaged, msg::post_button, enabled, true));
        card.buttons.push_back(row0_button(lang, PanelActionCode::Retake, msg::retake_button, enabled, false));
        card.buttons.push_back(row0_button(lang, PanelActionCode::DiscardStaged, msg::cancel_button, enabled, false));
    } else if (auto const* failed = std::get_if<CaptureFailedPrompt>(&prompt)) {
        card.title = failed->title;
        card.body = failed->detail;
        card.buttons.push_back(row0_button(lang, PanelActionCode::Dismiss, msg::close_button, true, false));
    }
    return card;
}

}

bool open_capture_prompt(
    PanelState& state, VrStatusView const& status, std::string_view title, std::string_view body, std::uint64_t now)
{
    // Recorded before the early returns, so that time-outs follow the current mode even when no
    // prompt opens.
    state.popup_mode = status.popup_mode;
    if (!status.worn || !status.vrchat_running)
        return true;
    if (snoozed(state, status))
        return true;
    if (static_cast<std::uint8_t>(status.phase) >= 4)
        return true;
    std::uint8_t const kind = status.first_capture ? 2 : status.now_slot ? 1 :
                                                                           0;
    // Replaces whatever prompt was open, a refusal included, and starts its time anew.
    state.prompt = CaptureWindowPrompt { strip_emoji(title), strip_emoji(body), kind, now };
    state.prompted_slot = status.slot_key;
    state.refusal_text.reset();
    state.notice.reset();
    return false;
}

void panel_capture_notice(PanelState& state, VrStatusView const& status, std::string_view reason, std::uint64_t now)
{
    state.popup_mode = status.popup_mode;
    // A refusal never pushes out an open prompt. With one open, or with the headset off, the
    // reason becomes the timed note instead, and its emoji are kept there.
    if (!state.prompt && status.worn) {
        state.prompt = CaptureFailedPrompt { text(status.lang, msg::couldnt_capture), strip_emoji(reason), now };
        state.refusal_text.reset();
        return;
    }
    state.refusal_text = std::string(reason);
    state.refusal_until = now + refusal_ms;
}

std::vector<std::uint8_t> panel_sync_status(PanelState& state, VrStatusView const& status, std::uint64_t now)
{
    std::vector<std::uint8_t> events;
    state.popup_mode = status.popup_mode;
    auto const phase = static_cast<std::uint8_t>(status.phase);
    // 255 marks the first upkeep. It takes the present phase and clip counter as the previous
    // ones, so joining in the middle of a recording or with clips already counted raises no badge
    // and no confirmation.
    bool const first = state.seen_phase == 255;
    std::uint8_t const previous_phase = first ? phase : state.seen_phase;
    std::uint64_t const previous_counter = first ? status.clip_counter : state.seen_clip_counter;

    // The first notice of a session is only recorded; a new sequence number shows its notice.
    std::uint64_t const seq = status.notice ? status.notice_seq : 0;
    // The first tick's number is stored without showing anything, and 0 stands for no notice. With
    // 0 stored, a later 7 shows; when the notice goes, 0 is stored again but the shown notice
    // stays until it expires.
    if (!state.notice_seq) {
        state.notice_seq = seq;
    } else if (seq != *state.notice_seq) {
        state.notice_seq = seq;
        if (status.notice)
            panel_set_notice(state, *status.notice, now);
    }

    PhaseGroup const group = group_of(phase);
    PhaseGroup const previous_group = group_of(previous_phase);
    bool const changed = group != previous_group || (group == PhaseGroup::Armed && phase != previous_phase);
    if (changed) {
        if (group == PhaseGroup::Recording) {
            state.prompt.reset();
            state.capture_requested = false;
            state.recording_since = now;
            state.notice.reset();
        } else if (group == PhaseGroup::Ready) {
            state.capture_requested = false;
            state.notice.reset();
            // The question is asked only on entering Ready. If the headset is off at that moment,
            // putting it on later does not open this prompt.
            if (status.confirm_post && status.worn && status.vrchat_running && !snoozed(state, status)) {
                state.prompt = PostClipPrompt { now };
                state.badge = PanelBadge::None;
                if (state.popup_mode)
                    events.push_back(popup_event_confirm);
            }
        }
        // The clip counter tells a lost recording from a finished one. Going from Recording to
        // Armed with the counter still at 4 means failure; a move to 5 leads to the Captured badge
        // below. Recording to Idle is not reported as a failure.
        if (previous_group == PhaseGroup::Recording && group == PhaseGroup::Armed && status.clip_counter == previous_counter) {
            state.badge = PanelBadge::CaptureFailed;
            state.badge_until = now + badge_ms;
            panel_set_notice(state, PanelNotice::fixed(notice_no_clip), now);
        }
        if (previous_group == PhaseGroup::Ready && prompt_is<PostClipPrompt>(state))
            state.prompt.reset();
    }

    // Remembered in the state because seen_clip_counter catches up at the end of this tick. If the
    // counter goes from 4 to 5 on entering Ready, the badge waits through Ready and appears on the
    // tick that leaves it.
    if (status.clip_counter != previous_counter)
        state.clip_counter_changed = true;
    if (state.clip_counter_changed && group != PhaseGroup::Ready) {
        state.clip_counter_changed = false;
        state.badge = PanelBadge::Captured;
        state.badge_until = now + badge_ms;
        if (prompt_is<PostClipPrompt>(state))
            state.prompt.reset();
    }

    follow_phase(state, status, phase, now);
    if (phase == static_cast<std::uint8_t>(CapturePhase::Idle) && prompt_is<CaptureWindowPrompt>(state) && status.slot_state == "posted")
        state.prompt.reset();

    // Stored only after every comparison above has used the previous tick's values; moved earlier,
    // no phase or counter change would be noticed.
    state.seen_phase = phase;
    state.seen_clip_counter = status.clip_counter;
    expire_prompt(state, now);
    expire_the_rest(state, now);
    return events;
}

PopupView build_popup_view(PanelState const& state, VrStatusView const& status, bool dashboard_visible)
{
    PopupView view;
    // The card follows the popup mode of the given status, not the copy in the state. The badge
    // below does not depend on the dashboard being closed.
    if (!dashboard_visible && status.popup_mode && state.prompt)
        view.card = prompt_card(*state.prompt, state, status);
    Lang const lang = status.lang;
    // The recording mark comes before any result badge and shows even outside popup mode, which
    // the result badges need.
    if (status.phase == CapturePhase::Recording) {
        view.badge_text = text(lang, msg::recording_mark);
        view.badge_kind = 1;
    } else if (status.popup_mode) {
        switch (state.badge) {
        case PanelBadge::Captured:
            view.badge_text = text(lang, msg::captured);
            view.badge_kind = 2;
            break;
        case PanelBadge::Sent:
            view.badge_text = text(lang, msg::sent);
            view.badge_kind = 2;
            break;
        case PanelBadge::CaptureFailed:
            view.badge_text = text(lang, msg::couldnt_capture);
            view.badge_kind = 3;
            break;
        case PanelBadge::None:
            break;
        }
    }
    return view;
}

PopupCard panel_status_lines(PanelState const& state, VrStatusView const& status)
{
    return panel_status_text(status, state.refusal_text);
}

PopupContent compose_popup_content(PanelState const& state, VrStatusView const& status)
{
    return { panel_status_lines(state, status), build_popup_view(state, status, false) };
}

PanelAction apply_panel_action(PanelState& state, PanelAction action, VrStatusView const& status)
{
    switch (static_cast<PanelActionCode>(action.code())) {
    case PanelActionCode::CaptureNow:
        // The prompt is left open here; the upkeep turns it into the camera wait in phase 1 or 3,
        // or closes it when recording starts.
        state.capture_requested = true;
        state.refusal_text.reset();
        break;
    case PanelActionCode::Later:
        // Without a slot key in the status this also forgets an earlier snooze.
        state.snoozed_slot = status.slot_key;
        state.prompt.reset();
        break;
    case PanelActionCode::CancelPrompt:
        state.capture_requested = false;
        state.prompt.reset();
        break;
    case PanelActionCode::Retake:
        if (status.phase != CapturePhase::Ready) {
            state.card_send.reset();
            if (state.badge == PanelBadge::Captured)
                state.badge = PanelBadge::None;
        }
        break;
    case PanelActionCode::DiscardStaged:
        // Keeps the slot from prompting again. The post prompt itself stays until the upkeep sees
        // the phase leave Ready, or until it times out.
        state.snoozed_slot = status.slot_key;
        break;
    case PanelActionCode::SendPrevious:
    case PanelActionCode::PickOnScreen:
    case PanelActionCode::LaterSend:
        state.card_send.reset();
        break;
    case PanelActionCode::CardOk:
        state.trial_card_since.reset();
        break;
    case PanelActionCode::Dismiss:
        if (prompt_is<CaptureFailedPrompt>(state))
            state.prompt.reset();
        state.notice.reset();
        break;
    default:
        break;
    }
    return action;
}

void panel_set_notice(PanelState& state, PanelNotice notice, std::uint64_t now)
{
    if (!state.notice) {
        state.notice = std::move(notice);
        state.notice_since = now;
        return;
    }
    auto const age = elapsed(now, state.notice_since);
    // Read before the new notice is moved in, since the start time depends on the kind of the one
    // being replaced.
    bool const held_kind0 = state.notice->is_kind(0);
    if (held_kind0 && notice.is_kind(notice_no_clip) && age < notice_burst_ms)
        return;
    // Age counts from the shared start, not from the latest notice. With kinds other than 0 at 0,
    // 3000 and 6000 ms, the second keeps start 0 and the third, at age 6000, begins a new one.
    // Replacing a kind-0 notice always restarts the time, so the newcomer gets its full minute.
    if (held_kind0 || age >= notice_burst_ms)
        state.notice_since = now;
    state.notice = std::move(notice);
}

void update_card_send_state(PanelState& state, CardSendState value)
{
    // An update that arrives after the card was dismissed or expired must not bring it back. As
    // the start time stays, repeated updates do not extend the 30 minutes.
    if (state.card_send)
        state.card_send = std::move(value);
}

}
