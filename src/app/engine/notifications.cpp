// SPDX-License-Identifier: MIT
#include "app/engine/notifications.h"

#include "app/engine/engine_analytics.h"
#include "app/engine/hints.h"
#include "app/engine/settings_changes.h"
#include "app/engine/share_target.h"
#include "app/engine/status.h"
#include "app/engine/toasts.h"
#include "app/engine/user_messages.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "core/log_parser.h"
#include "core/message_ids.h"
#include "core/notify.h"
#include "core/osc.h"
#include "core/sound_cues.h"
#include "platform/folders.h"
#include "platform/notifications.h"
#include "platform/random.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace velmarin {

namespace {

constexpr float xsoverlay_display_s = 20.0f;
// A reminder toast is taken down at the slot's end, but never waited for longer than this.
constexpr std::uint64_t reminder_wait_cap_ms = 3'600'000;
// Leaves out I, O, l, 0 and 1, which are easily mistaken for one another; 57 characters remain.
constexpr std::string_view token_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
// Both the number of random bytes drawn and the number of characters in the token, one byte for
// each.
constexpr std::size_t token_length = 32;
// Nine hours (9 * 3,600 s), used for the day number when the settings hold no region offset.
constexpr std::int64_t default_region_offset_s = 32'400;

char const* yes_no(bool value)
{
    return value ? "true" : "false";
}

// The switch has no default, so a compiler with that warning enabled can point out a new kind
// without a message. The return after it covers a value outside the enumerators.
MessageId fail_kind_message(LensFailKind kind)
{
    switch (kind) {
    case LensFailKind::NoPort:
        return msg::osc_seems_off;
    case LensFailKind::OscStartFailed:
        return msg::lens_failed_osc_start;
    case LensFailKind::OscQueryError:
        return msg::osc_no_response;
    case LensFailKind::CameraClosed:
        return msg::lens_failed_camera_closed;
    case LensFailKind::NoSender:
        return msg::camera_view_not_arrived;
    case LensFailKind::GpuMismatch:
        return msg::gpu_view_failed;
    case LensFailKind::CameraNotOpen:
        return msg::camera_not_open;
    case LensFailKind::EncoderStuck:
        return msg::encoder_stopped;
    case LensFailKind::Other:
        return msg::lens_failed_retry;
    }
    return msg::lens_failed_retry;
}

// The kinds that show the OSC cue and may count as the day's OSC hint. `OscStartFailed` is not
// among them, although its message is about OSC too.
bool is_osc_problem(LensFailKind kind)
{
    return kind == LensFailKind::NoPort || kind == LensFailKind::OscQueryError;
}

void send_xsoverlay(Engine& engine, std::string_view title, std::string_view body)
{
    (void)xsoverlay_notify(title, body, xsoverlay_display_s, engine.xsoverlay_port);
}

// How long the reminder stays: until the deadline on the service's clock, at most an hour.
std::uint64_t reminder_wait_ms(std::uint64_t deadline, std::uint64_t server_now)
{
    // A deadline already past gives 0 instead of a wrapped unsigned difference. With 7,200,000 ms
    // left, the cap below gives 3,600,000.
    std::uint64_t const left = deadline > server_now ? deadline - server_now : 0;
    return std::min(left, reminder_wait_cap_ms);
}

}

void notify_desktop(Engine& engine, std::string_view title, std::string_view body)
{
    // The app's own notification is used only when the toast could not be sent. The log line
    // follows in both cases.
    if (!send_toast(engine, title, body))
        engine.app->show_notification(std::string(title), std::string(body));
    diag_log(fmt::format("[notify] {}", title));
}

void notify(Engine& engine, std::string_view title, std::string_view body)
{
    notify_desktop(engine, title, body);
    // The lock lasts only for reading the setting and is released before the send.
    if (lock_state(engine)->settings.xsoverlay)
        send_xsoverlay(engine, title, body);
}

namespace {

void spawn_toast_capture(Engine& engine)
{
    // The capture runs as a job, so the notification's callback returns at once; the handle keeps
    // the engine alive until the job ends.
    spawn_task(engine, "toast-capture", [handle = engine_handle(engine)] {
        auto activation = handle->toasts->activation();
        // Without an activation set, the press has no effect.
        if (!activation)
            return;
        // A returned text is an error and is shown under the product name; success shows nothing
        // here.
        if (auto error = activation->run_toast_capture(*handle))
            notify(*handle, product_name(current_lang()), *error);
    });
}

}

void on_capture_toast_activated(Engine& engine, std::optional<std::string_view> argument)
{
    log_toast_press("[toast] 押された: ", argument);
    if (toast_button_pressed(argument))
        spawn_toast_capture(engine);
    else
        show_main_window_for_toast(engine);
}

// Acts like `on_capture_toast_activated`; only the log line differs, so a press on a quiet prompt
// can be told apart.
void on_modest_toast_activated(Engine& engine, std::optional<std::string_view> argument)
{
    log_toast_press("[toast] 押された（控えめ）: ", argument);
    if (toast_button_pressed(argument))
        spawn_toast_capture(engine);
    else
        show_main_window_for_toast(engine);
}

// Gives the label only when a hotkey is set, the device is signed in and the hotkey state reads
// "ok". Prompts thus never name a key that one of these checks has ruled out.
std::optional<std::string> active_hotkey_label(Engine& engine)
{
    std::string label;
    {
        auto state = lock_state(engine);
        // Copied out of the settings because it is used after the lock is released. A hotkey made
        // only of spaces counts as unset.
        label = std::string(trim_unicode_space(state->settings.capture_hotkey));
        if (label.empty() || !signed_in(*state))
            return std::nullopt;
    }
    // The hotkey state has its own lock; never taken under the state lock.
    if (engine.app->hotkey_state_word() != "ok")
        return std::nullopt;
    return label;
}

std::string prompt_texts(Engine& engine, std::string_view body)
{
    auto label = active_hotkey_label(engine);
    // Without a usable hotkey the body stays as it is; otherwise the hint to press it follows on a
    // second line.
    if (!label)
        return std::string(body);
    return fmt::format("{}\n{}", body, format_message(current_lang(), msg::or_press, { std::string_view(*label) }));
}

// Makes the desk cue's single line from the two prompt lines. It depends on the capture target,
// the hotkey and the language, not on the title and body of the notification.
std::string prompt_cue_text(Engine& engine)
{
    std::uint8_t variant = 0;
    {
        auto state = lock_state(engine);
        // The target may be null, and then variant 0 stays. Variant 1 is for a slot of kind `Now`.
        if (auto const* target = state->capture.target(); target && target->kind == SlotKind::Now)
            variant = 1;
    }
    auto const label = active_hotkey_label(engine);
    Lang const lang = current_lang();
    auto const lines = capture_prompt_lines(lang, variant, label ? std::optional<std::string_view>(*label) : std::nullopt);
    std::string_view separator;
    // A first line ending in a half-width or full-width exclamation mark needs only a space.
    // Otherwise English and Korean take a colon and a space, and the other languages a full-width
    // colon.
    if (lines.line1.ends_with("!") || lines.line1.ends_with("！"))
        separator = " ";
    else if (lang == Lang::En || lang == Lang::Ko)
        separator = ": ";
    else
        separator = "：";
    return fmt::format("{}{}{}", lines.line1, separator, lines.line2);
}

void send_desk_cue_text(Engine& engine, std::string_view text)
{
    // The loop below steps by lead byte and needs well-formed UTF-8, so invalid input is decoded
    // with replacements first.
    std::string const valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    std::string kept;
    kept.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        auto const lead = static_cast<unsigned char>(valid[at]);
        // The lead byte gives the length of the sequence: 0x41 is 1 byte, 0xC3 is 2, 0xE3 is 3 and
        // 0xF0 is 4. In valid text `at` stands on a lead byte at each turn, so no continuation
        // byte is taken for one.
        std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 :
            lead < 0xF0                                          ? 3 :
                                                                   4;
        char32_t const c = utf8::decode_at(valid, at);
        // The desk cue cannot draw emoji or the emoji presentation selector.
        if (c < 0x1F000 && c != 0xFE0F)
            kept.append(valid, at, length);
        at += length;
    }
    // Trimmed after the filter, since a dropped emoji at either end can leave its space behind.
    desk_cue_send(engine, DeskCueText { std::string(trim_unicode_space(kept)) });
}

// Gives a token only after it was stored in the state, so a caller never gets one that
// `keep_capture_link_token` refused.
std::optional<std::string> new_toast_token(Engine& engine)
{
    std::array<std::uint8_t, token_length> bytes {};
    // Without random bytes no token is made; there is no other source to fall back on.
    if (!platform::fill_random(bytes))
        return std::nullopt;
    std::string token;
    token.reserve(token_length);
    // The remainder keeps the index inside the alphabet: byte 200 gives 200 % 57 = 29, the letter
    // f.
    for (auto b : bytes)
        token += token_alphabet[b % token_alphabet.size()];
    if (!keep_capture_link_token(*lock_state(engine), token))
        return std::nullopt;
    return token;
}

// Describes for the log whether a toast was likely to be seen. The text decides nothing; the
// prompts are sent regardless.
std::string toast_visibility()
{
    std::string_view status = "読めない";
    std::string_view hidden;
    if (auto state = platform::read_notification_state()) {
        constexpr std::string_view hidden_text = "（トーストは隠されていそう）";
        // The locked screen is tested first, so it is the one named when both states hold. A value
        // that could not be read counts as false here.
        if (state->screen_locked.value_or(false)) {
            status = "画面がロック中など";
            hidden = hidden_text;
        } else if (state->inhibited.value_or(false)) {
            status = "静かな時間";
            // Reached when at least one state was read and neither is true. If neither could be
            // read, the initial word for "unreadable" stays.
            hidden = hidden_text;
        } else if (state->screen_locked || state->inhibited) {
            status = "出せる";
        }
    }
    bool const front = vrchat_window_state(std::nullopt).has_value();
    return fmt::format("Windows の通知 {}{}・VRChat の窓が手前 {}", status, hidden, yes_no(front));
}

// Returns the sound and XSOverlay settings from one reading under the lock, so the caller acts on
// the same values the cue used. They are returned even when the sound is off.
CueSettings play_cue(Engine& engine, SoundCue cue)
{
    CueSettings settings;
    {
        auto state = lock_state(engine);
        settings.sound = state->settings.sound;
        settings.xsoverlay = state->settings.xsoverlay;
    }
    if (settings.sound)
        play_sound_cue(*engine.tasks, cue);
    return settings;
}

namespace {

// How a capture prompt's toast shows: a silent banner, one that stays until the slot ends,
// or a quiet entry in the notification list.
enum class PromptToast : std::uint8_t {
    Banner,
    Reminder,
    Quiet,
};

// A silent toast with the capture button, under a new capture-link token; the quiet one's
// activation is the quiet prompt's.
Result<void> show_prompt_toast(Engine& engine, std::string_view title, std::string_view body, PromptToast kind)
{
    (void)new_toast_token(engine);
    bool const quiet = kind == PromptToast::Quiet;
    std::weak_ptr<Engine> weak = engine_handle(engine);
    return show_button_toast(engine,
        ButtonToast {
            .title = std::string(title),
            .body = prompt_texts(engine, body),
            .button_label = std::string(message_text(current_lang(), msg::capture_button)),
            .silent = true,
            .reminder = kind == PromptToast::Reminder,
            .quiet = quiet,
            .on_activated = [weak, quiet](std::optional<std::string_view> argument) {
                // A toast can outlast the engine; a press after that is ignored.
                auto handle = weak.lock();
                if (!handle)
                    return;
                if (quiet)
                    on_modest_toast_activated(*handle, argument);
                else
                    on_capture_toast_activated(*handle, argument);
            },
        });
}

}

// Sends the prompt over several channels in turn: sound, VR notice, desk cue, XSOverlay and toast.
// A toast that fails does not undo the earlier ones, and the last log line tells which channels
// worked.
void capture_prompt(Engine& engine, std::string_view title, std::string_view body, bool until_slot_end, std::uint64_t deadline)
{
    auto const [sound, xsoverlay] = play_cue(engine, SoundCue::Notify);
    bool const vr_taken = push_vr_notice(*engine.vr, title, body);
    send_desk_cue_text(engine, prompt_cue_text(engine));
    bool xs_sent = false;
    // XSOverlay stands in only when the VR notice was not taken, so the same prompt does not
    // appear twice in the headset.
    if (xsoverlay && !vr_taken) {
        send_xsoverlay(engine, title, body);
        xs_sent = true;
    }
    auto shown = show_prompt_toast(engine, title, body, until_slot_end ? PromptToast::Reminder : PromptToast::Banner);
    // Goes straight to the app's notification: `notify` would try XSOverlay again, which has
    // already been dealt with above.
    if (!shown) {
        diag_log(fmt::format("[toast] ボタンつきの通知を出せません: {}", shown.error().full_text()));
        engine.app->show_notification(std::string(title), std::string(body));
    }
    // Only a reminder that was really shown gets a timed removal; the fallback notification gets
    // none.
    if (shown && until_slot_end) {
        // Both times are on the service's clock. A deadline of 1,000,000 with the service at
        // 400,000 gives a wait of 600,000 ms; a deadline already past gives 0, so the removal is
        // due at once.
        std::uint64_t const wait_ms = reminder_wait_ms(deadline, server_now_ms(engine));
        auto removal = engine.timer.after(static_cast<std::int64_t>(wait_ms), std::string(toast_expiry_job),
            [toasts = engine.toasts] { remove_toasts(*toasts, platform::bundle_identifier); });
        // Every removal takes all of the program's notifications: an earlier reminder's
        // removal would take this reminder down before its own time.
        auto earlier = std::exchange(lock_state(engine)->reminder_removal, std::move(removal));
        // The exchange above has released the state lock by now, so the cancelling runs outside
        // it.
        earlier.cancel();
    }
    diag_log(fmt::format("[notify] 撮影の通知: {}（VR の小窓 {}・ボタンつきのトースト {}・XSOverlay {}{}・音 {}・{}）", title,
        yes_no(vr_taken), yes_no(shown.has_value()), yes_no(xs_sent), until_slot_end ? "・枠の終わりまで出す" : "",
        sound ? "ツールのチャイム" : "なし（設定でオフ）", toast_visibility()));
}

// The soft form of `capture_prompt`: a softer chime, no XSOverlay, and a toast that goes only to
// the notification list.
void modest_notice(Engine& engine, std::string_view title, std::string_view body)
{
    if (lock_state(engine)->settings.sound)
        play_sound_cue(*engine.tasks, SoundCue::NotifySoft);
    // Being worn decides only whether the VR notice is pushed; the desk cue below is sent either
    // way. The result is dropped because nothing stands in for a refused notice here.
    if (engine.vr->headset_worn.load()) {
        (void)push_vr_notice(*engine.vr, title, body);
        diag_log("[notify] 控えめの通知: VR を被っているので、小さなチャイムと VR の通知・目の前の合図を出します");
    } else {
        diag_log("[notify] 控えめの通知: 小さなチャイムと真ん中の合図を出します（VRChat の窓が手前のとき）");
    }
    send_desk_cue_text(engine, prompt_cue_text(engine));
    auto shown = show_prompt_toast(engine, title, body, PromptToast::Quiet);
    // A failed toast is only logged. Unlike `capture_prompt`, this shows no plain notification in
    // its place.
    if (!shown)
        diag_log(fmt::format("[toast] 控えめな通知を出せません: {}", shown.error().full_text()));
    diag_log(fmt::format("[notify] 撮影の通知（控えめ）: {}（通知センターだけ・トーストは音なし {}・{}）", title, yes_no(shown.has_value()),
        toast_visibility()));
}

// Records the failure in the state under one lock, then shows cues, saves settings and notifies
// after releasing it. `was_recording` tells whether a recording has to be ended in the capture
// state as well.
void capture_result_notice(Engine& engine, LensFailKind kind, std::string_view trigger, bool was_recording)
{
    std::string const word(lens_fail_kind_word(kind));
    track_analytics_event(engine, "camera_not_open", { { "trigger", std::string(trigger) }, { "reason", word } });

    Lang const lang = current_lang();
    auto const message = fail_kind_message(kind);
    // The text with the retry hint goes to the status and `lens_fail`; the notification below uses
    // the message without it.
    std::string const error_text = with_retry_hint(lang, message_text(lang, message));
    std::int64_t const now_s = static_cast<std::int64_t>(server_now_ms(engine) / 1000);
    bool settings_changed = false;
    {
        auto state = lock_state(engine);
        auto const offset_min = state->settings.region_offset_min;
        std::int64_t const offset_s = offset_min ? std::int64_t { *offset_min } * 60 : default_region_offset_s;
        // The day is counted in local time. At 1,700,000,000 s the default offset gives
        // 1,700,032,400 / 86,400 = day 19,676, while without an offset it would still be day
        // 19,675.
        std::string const day = std::to_string(floor_div(now_s + offset_s, 86'400));
        // Notes the hint once for each local day, and not at all after the player dismissed it.
        // The stored day is compared as text.
        if (is_osc_problem(kind) && !state->settings.osc_hint_dismissed && state->settings.osc_hint_day != day) {
            note_osc_hint_shown(state->settings, day);
            settings_changed = true;
        }
        // Ended before the status is pushed, so the interface does not go on showing a recording
        // that failed.
        if (was_recording)
            (void)state->capture.finish_recording(std::nullopt);
        put_status_error(*state, error_text, ClearsOnPoll::No);
        state->lens_fail = LensFail { kind, error_text };
        note_vr_result(*state, kind);
    }
    // The cue is not bound to the daily hint: it appears at each OSC failure, even after the hint
    // was dismissed.
    if (is_osc_problem(kind))
        show_cue(engine, ProblemCue::OscOff);
    // Set under the lock and acted on here, so saving and the analytics event happen only when the
    // hint was newly noted.
    if (settings_changed) {
        persist_settings(engine);
        track_analytics_event(engine, "osc_hint_shown", {});
    }
    notify(engine, message_text(lang, msg::recording_failed_title), message_text(lang, message));
    // Comes last, when the error, the ended recording and the noted hint are all in the state.
    emit_status(engine);
}

void spawn_retake_task(Engine& engine, bool in_app)
{
    // The callback is optional; when it is unset, no job is started.
    if (!engine.run_retake_task)
        return;
    // The job reads the callback from the engine when it runs, and its handle keeps the engine
    // alive until then.
    spawn_task(engine, "retake", [handle = engine_handle(engine), in_app] { handle->run_retake_task(*handle, in_app); });
}

// Does nothing unless a port is stored in `tool_opened_camera`, so a camera not recorded there is
// left as it is.
void closed_camera_note(Engine& engine, std::string_view reason)
{
    std::optional<std::uint16_t> port;
    {
        auto state = lock_state(engine);
        // Reading and clearing the port in one step under the lock lets only one of two
        // simultaneous calls close the camera. The OSC messages are then sent without the lock.
        port = std::exchange(state->tool_opened_camera, std::nullopt);
    }
    if (!port)
        return;
    (void)osc_set_camera_streaming(*port, false);
    (void)osc_set_camera_mode(*port, 0);
    diag_log(fmt::format("[vr] ツールが開けたカメラを閉じました（{}）", reason));
}

}
