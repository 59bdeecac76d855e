// SPDX-License-Identifier: MIT
#include "app/vr/common/panel_texts.h"

#include "app/engine/hints.h"
#include "base/utf8.h"
#include "core/message_ids.h"

#include <fmt/format.h>

namespace velmarin::vr {

namespace {

// The joiner and the variation selector draw nothing alone but would stay behind once their
// pictures are gone: U+2764 U+FE0F must lose both halves.
bool is_emoji(char32_t c)
{
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0x200D
        || c == 0xFE0F;
}

std::string catalog(Lang lang, MessageId id) { return std::string(message_text(lang, id)); }

// The clock time uses the offset carried in the status, not the time zone of the PC.
std::string with_clock(VrStatusView const& status, MessageId id, std::uint64_t at)
{
    return format_message(status.lang, id, { format_clock_hhmm(at, status.region_offset_min) });
}

/// The words of the slots that say why nothing can be captured: "posted" (with the next
/// slot's start in `next_from` when it is known), "unpaired" and "vrchat_off".
std::optional<std::string> slot_word_text(VrStatusView const& status, MessageId next_from)
{
    if (status.slot_state == "posted") {
        return status.next_start ? with_clock(status, next_from, *status.next_start) : catalog(status.lang, msg::today_not_loaded);
    }
    if (status.slot_state == "unpaired") {
        return catalog(status.lang, msg::log_in_first);
    }
    if (status.slot_state == "vrchat_off") {
        return catalog(status.lang, msg::start_vrchat);
    }
    // Other slot words give nothing, so each caller picks its own fallback: title_of says that a
    // capture is possible, capture_refusal_text that it is busy.
    return std::nullopt;
}

/// "Name: value" of a settings button.
std::string setting_label(Lang lang, MessageId name, MessageId value)
{
    return fmt::format("{}: {}", message_text(lang, name), message_text(lang, value));
}

MessageId on_off(bool on) { return on ? msg::setting_on : msg::setting_off; }

/// The title of the phases that wait for the camera.
bool awaits_camera(CapturePhase phase)
{
    return phase == CapturePhase::AwaitingCamera || static_cast<std::uint8_t>(phase) == 3;
}

std::string title_of(VrStatusView const& status)
{
    Lang const lang = status.lang;
    if (status.phase == CapturePhase::Armed) {
        // The comparison also protects the unsigned subtraction below, which would wrap to a huge
        // number once the window has ended.
        if (status.window_until && *status.window_until > status.server_now_ms) {
            std::uint64_t const left_ms = *status.window_until - status.server_now_ms;
            // Minutes are rounded up: 60,000 ms gives 1 and 61,000 ms gives 2. As at least 1 ms is
            // left here, the title never says 0.
            std::uint64_t const minutes = left_ms / 60'000 + (left_ms % 60'000 != 0 ? 1 : 0);
            return format_message(lang, msg::can_capture_minutes_left, { std::to_string(minutes) });
        }
        return catalog(lang, msg::can_capture_now);
    }
    if (awaits_camera(status.phase)) {
        return catalog(lang, status.camera_autostart ? msg::camera_wait_title : msg::open_camera_title);
    }
    if (status.phase == CapturePhase::Recording) {
        return catalog(lang, msg::recording_mark);
    }
    if (status.phase == CapturePhase::Ready) {
        return catalog(lang, msg::post_this_clip_question);
    }
    // Idle (and any phase the loop does not make): the slot word tells.
    return slot_word_text(status, msg::next_slot_from).value_or(catalog(lang, msg::can_capture_now));
}

std::string body_of(VrStatusView const& status)
{
    // This message wins over the capture time, because a hidden panel cannot appear while the
    // dashboard is open.
    if (status.panel_toggle == PanelToggleState::Hidden && status.dashboard_open) {
        return catalog(status.lang, msg::appears_when_dashboard_closes);
    }
    if (status.captured_at) {
        return with_clock(status, msg::captured_at_clock, *status.captured_at);
    }
    return {};
}

void add_row0_buttons(VrStatusView const& status, std::vector<PanelButton>& buttons)
{
    Lang const lang = status.lang;
    // The capture button is always added and only greyed out when no capture can start; the note
    // then tells why.
    buttons.push_back(panel_button(PanelAction::of(PanelActionCode::CaptureNow), message_text(lang, msg::capture_button),
        status.can_capture, true, 0));
    bool const toggle_available = status.panel_toggle != PanelToggleState::Unavailable;
    if (toggle_available) {
        MessageId label = msg::hide_panel;
        if (status.panel_toggle == PanelToggleState::Hidden) {
            // Showing the panel takes effect only after the dashboard closes, so the label says
            // that while it is open.
            label = status.dashboard_open ? msg::shows_on_close : msg::show_panel;
        }
        buttons.push_back(panel_button(PanelAction::of(PanelActionCode::TogglePanel), message_text(lang, label), true, false, 0));
    }
    // While the panel toggle is available, the window button appears only to close an open window.
    // Without the toggle it offers opening as well, unless the window panel is unavailable. Both
    // labels send the same ToggleWindowPanel action, and no label means no button.
    std::optional<MessageId> window_label;
    if (toggle_available) {
        if (status.window_panel == WindowPanelState::Open) {
            window_label = msg::close_window_button;
        }
    } else if (status.window_panel != WindowPanelState::Unavailable) {
        window_label = status.window_panel == WindowPanelState::Open ? msg::close_velmarin_window : msg::open_velmarin_window;
    }
    if (window_label) {
        buttons.push_back(
            panel_button(PanelAction::of(PanelActionCode::ToggleWindowPanel), message_text(lang, *window_label), true, false, 0));
    }
}

void add_later_rows(VrStatusView const& status, std::vector<PanelButton>& buttons)
{
    Lang const lang = status.lang;
    // A clip waiting for a decision replaces the settings: row 1 holds post, retake and cancel,
    // and the early return keeps the later rows away. While busy, the three stay in place but
    // disabled.
    if (status.phase == CapturePhase::Ready) {
        bool const enabled = !status.busy;
        buttons.push_back(
            panel_button(PanelAction::of(PanelActionCode::PostStaged), message_text(lang, msg::post_button), enabled, true, 1));
        buttons.push_back(
            panel_button(PanelAction::of(PanelActionCode::Retake), message_text(lang, msg::retake_button), enabled, false, 1));
        buttons.push_back(panel_button(
            PanelAction::of(PanelActionCode::DiscardStaged), message_text(lang, msg::cancel_button), enabled, false, 1));
        return;
    }
    buttons.push_back(panel_button(PanelAction::of(PanelActionCode::ToggleSound),
        setting_label(lang, msg::sound_setting, on_off(status.sound)), true, false, 1));
    // The setting is stored the other way round: with confirm_post true, automatic sending reads
    // as off.
    buttons.push_back(panel_button(PanelAction::of(PanelActionCode::ToggleAutoPost),
        setting_label(lang, msg::auto_send_setting, on_off(!status.confirm_post)), true, false, 1));
    buttons.push_back(panel_button(PanelAction::of(PanelActionCode::ToggleHaptics),
        setting_label(lang, msg::vibration_setting, on_off(status.vr_haptics)), true, false, 1));
    if (status.prompts_to_wrist) {
        buttons.push_back(panel_button(PanelAction::of(PanelActionCode::ToggleWristHand),
            setting_label(lang, msg::menu_hand_setting, status.wrist_hand_right ? msg::right_hand_value : msg::left_hand_value),
            true, false, 2));
    }
    // The row number is fixed at 3, so row 2 stays empty when the hand button above was not added.
    if (status.popup_mode && status.popup_moved) {
        buttons.push_back(panel_button(
            PanelAction::of(PanelActionCode::ResetPopupPlace), message_text(lang, msg::reset_popup_position), true, false, 3));
    }
}

std::optional<std::string> note_of(VrStatusView const& status, std::optional<std::string_view> override_note)
{
    // An override wins even when it is an empty text; only a missing one lets the status decide.
    // After it come the bindings hint, the extra line and last the refusal.
    if (override_note) {
        return std::string(*override_note);
    }
    if (auto hint = bindings_reset_hint(status.triggers_unreadable, status.lang)) {
        return hint;
    }
    if (status.extra_line) {
        return status.extra_line;
    }
    // In this phase the title already asks about the clip, so a reason why no new capture can
    // start would only distract from the question.
    if (status.phase == CapturePhase::Ready) {
        return std::nullopt;
    }
    return capture_refusal_text(status);
}

}

std::string strip_emoji(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    // The step is the length of the whole sequence, so decoding starts at a character's first byte
    // and not at a continuation byte.
    for (std::size_t at = 0; at < text.size(); at += utf8::sequence_length(text, at)) {
        char32_t const c = utf8::decode_at(text, at);
        if (!is_emoji(c)) {
            utf8::append(kept, c);
        }
    }
    // Trimming comes last because removal can expose a space: U+1F389 followed by " Done" leaves "
    // Done", which becomes "Done". Spaces inside the text stay, so a symbol between two words
    // leaves both of its spaces.
    return std::string(utf8::trim(kept));
}

std::optional<std::string> bindings_reset_hint(bool needed, Lang lang)
{
    if (!needed) {
        return std::nullopt;
    }
    return catalog(lang, msg::reset_bindings_hint);
}

std::optional<std::string> capture_refusal_text(VrStatusView const& status)
{
    if (status.can_capture) {
        return std::nullopt;
    }
    // The staged word is handled here and not in slot_word_text, since it is a reason to refuse a
    // capture but not one of the shared slot words.
    if (status.slot_state == "staged") {
        return catalog(status.lang, msg::clip_waiting_for_ok);
    }
    // For a posted slot this passes its own message, so the note says that the slot is already
    // captured while the title only names the next one. Unknown slot words read as busy.
    return slot_word_text(status, msg::already_captured_next_from).value_or(catalog(status.lang, msg::capture_busy));
}

PopupCard panel_status_text(VrStatusView const& status, std::optional<std::string_view> override_note)
{
    PopupCard card;
    card.title = title_of(status);
    card.body = body_of(status);
    // Row 0 is added before the later rows, so the button list stays in ascending row order.
    add_row0_buttons(status, card.buttons);
    add_later_rows(status, card.buttons);
    card.note = note_of(status, override_note);
    bool const ready = status.phase == CapturePhase::Ready;
    // The deadline needs both the Ready phase and a known time; a Ready card without one falls
    // back to the settings line.
    card.time_text = ready && status.post_deadline ? with_clock(status, msg::deadline_at, *status.post_deadline) : catalog(status.lang, msg::other_settings_on_pc);
    // The poster is copied only in this phase, so one still held in the status does not show on
    // other cards.
    if (ready) {
        card.poster = status.staged_poster;
    }
    return card;
}

// The label is copied into the button, so the card does not depend on the text behind the view.
PanelButton panel_button(PanelAction action, std::string_view label, bool enabled, bool highlighted, std::uint8_t row)
{
    return PanelButton { std::string(label), action, enabled, highlighted, row };
}

}
