// SPDX-License-Identifier: MIT
// The capture-now guidance.
#include "app/capture_flow/capture_guidance.h"

#include "app/capture_flow/capture_steps.h"
#include "app/capture_flow/capture_wait.h"
#include "app/capture_flow/first_capture.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/hints.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "core/notify.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Asks the player to make the next shutter press count when a capture is wanted now. A request
// first passes the sign-in check, which may arm the first capture, and then the armed check on a
// snapshot of the state. Only then is the camera read, without the state lock, and the open prompt
// requested from the live state, since the capture may have moved on during the read. The text and
// its channels follow from the camera state and the trigger.
constexpr float xsoverlay_guidance_s = 20.0f;

// What the sign-in check decided: go on with the guidance, arm the first capture before that, or
// refuse for one of two reasons.
enum class FirstStep : std::uint8_t {
    Guide,
    ArmFirst,
    NoVrchat,
    NotSignedIn,
};

// Must be called with the state locked, as it reads several fields together and, for `ArmFirst`,
// also changes the onboarding state.
FirstStep signed_in_step(EngineState& state)
{
    if (signed_in(state) || capture_target_is_local(state))
        return FirstStep::Guide;
    // The first capture may be armed only while the first run is pending, no clip is kept, the
    // clock has at least one offset, no target waits to be opened and no login is under way. If
    // one of these fails, the player is told to log in.
    bool const may_arm = state.settings.first_run == FirstRun::Pending && !state.kept_clip && !state.clock.offsets().empty()
        && !state.onboarding.pending_open_target && !onboarding_flags(state).login_waiting;
    if (!may_arm)
        return FirstStep::NotSignedIn;
    // Checked after `may_arm`, so a signed-out player who could not start the first capture anyway
    // hears about the login and not about VRChat.
    if (!state.session.vrchat_running)
        return FirstStep::NoVrchat;
    state.onboarding.ask_for_event();
    return FirstStep::ArmFirst;
}

}

char const* capture_state_word(CaptureState const& state)
{
    return std::visit(
        [](auto const& held) -> char const* {
            using T = std::decay_t<decltype(held)>;
            // The last branch takes whatever is not named here, so a new state added to the
            // variant would be called "ready" without a compile error.
            if constexpr (std::is_same_v<T, CaptureIdle>)
                return "idle";
            else if constexpr (std::is_same_v<T, CaptureArmed>)
                return "armed";
            else if constexpr (std::is_same_v<T, CaptureRecording>)
                return "recording";
            else
                return "ready";
        },
        state);
}

namespace {

// Refuses a player who is neither signed in nor in the first capture; arms the first
// capture when it may start now.
Result<void> check_signed_in(Engine& engine)
{
    // The lock is a temporary that ends with this statement, so `arm_first_capture` below runs
    // with the state unlocked.
    auto const step = signed_in_step(*lock_state(engine));
    if (step == FirstStep::NoVrchat)
        return fail(catalog_error(msg::start_vrchat));
    if (step == FirstStep::ArmFirst)
        arm_first_capture(engine);
    // Arming gives no result, so its success is read back from the state: if the capture target is
    // still not local, the request is refused like a missing login.
    if (step == FirstStep::NotSignedIn || (step == FirstStep::ArmFirst && !capture_target_is_local(*lock_state(engine)))) {
        diag_log("[now] 撮れません: 未接続");
        return fail(catalog_error(msg::log_in_first));
    }
    return {};
}

// Refuses unless VRChat runs and the capture is armed (an idle capture names the next slot).
Result<void> check_armed(Engine& engine, Lang lang, CaptureState const& capture, bool vrchat_running, char const* state_word)
{
    // The order decides which refusal is heard: with VRChat closed and the slot already used, the
    // player is told to start VRChat.
    if (!vrchat_running) {
        diag_log("[now] 撮れません: VRChat が動いていません");
        return fail(catalog_error(msg::start_vrchat));
    }
    if (std::holds_alternative<CaptureIdle>(capture)) {
        diag_log("[now] 撮れません: この枠は撮影済み、または枠なし");
        std::optional<std::uint64_t> next_start;
        std::int32_t offset = default_region_offset_min;
        {
            auto state = lock_state(engine);
            // The time to name is the moment's own next start, else the end of the current slot.
            // With neither, or with no moment at all, the refusal says that today is not loaded.
            if (state->moment)
                next_start = state->moment->next_start ? state->moment->next_start :
                    state->moment->current             ? std::optional<std::uint64_t>(state->moment->current->end) :
                                                         std::nullopt;
            offset = state->settings.region_offset_min.value_or(default_region_offset_min);
        }
        if (!next_start)
            return fail(catalog_error(msg::today_not_loaded));
        std::string const clock = format_clock_hhmm(*next_start, offset);
        return fail(format_message(lang, msg::already_captured_next_from, { std::string_view(clock) }));
    }
    // Idle was handled above, so this catches a running recording or a clip that waits for the
    // player.
    if (!std::holds_alternative<CaptureArmed>(capture)) {
        diag_log(fmt::format("[now] 撮れません: {}（録画中か確認待ち）", state_word));
        return fail(catalog_error(msg::capture_busy));
    }
    return {};
}

// The camera as VRChat reports it now; unknown without a port or an answer.
CameraState read_camera(Engine& engine, CaptureDevices const& devices, std::optional<std::uint16_t> port)
{
    if (!port)
        return CameraState::Unknown;
    // Read without the state lock, because the call may block for the whole time limit.
    auto mode = devices.read_camera_mode(*port, oscquery_time_limit);
    if (!mode)
        return CameraState::Unknown;
    // The raw Mode goes through the session, so this read also updates the camera state kept
    // there, not just the return value.
    return lock_state(engine)->session.observe_camera_mode(*mode, monotonic_now_ms(engine));
}

// Asks the armed capture for its open prompt; gives whether it was still armed.
bool request_open_prompt(Engine& engine, PromptSource source)
{
    std::uint64_t const server_now = server_now_ms(engine);
    auto state = lock_state(engine);
    // Request and deadline are set under one lock, so nobody sees a requested prompt without its
    // end. The deadline is on the service clock: a request at 1,000,000 ms holds until 1,600,000
    // ms.
    bool const still_armed = state->capture.request_prompt();
    if (still_armed) {
        state->capture_flow.open_prompt(source, server_now + guidance_prompt_ms);
    }
    return still_armed;
}

// One text for both channels, so the desktop and XSOverlay say the same.
struct GuidanceText {
    std::string title;
    std::string body;
};

// What the player is asked to do: press the shutter of an open camera, else open the
// camera; a camera that cannot be read gets the OSC advice when there is one.
GuidanceText guidance_text(Engine& engine, Lang lang, CaptureTrigger trigger, CameraState camera)
{
    // Another way to capture, offered in the body next to the camera's shutter: a controller
    // action for the VR trigger, otherwise the active hotkey, which may be absent.
    std::optional<std::string> second_way;
    if (trigger == CaptureTrigger::Vr) {
        bool const shortcut = lock_state(engine)->settings.vr_capture_shortcut;
        second_way = std::string(message_text(lang, shortcut ? msg::vr_shortcut_hold_left_stick : msg::vr_capture_button));
    } else {
        second_way = active_hotkey_label(engine);
    }
    GuidanceText text;
    if (camera == CameraState::Open) {
        text.title = message_text(lang, msg::press_shutter_title);
        text.body = message_text(lang, msg::press_shutter_body);
    } else {
        text.title = message_text(lang, msg::open_camera_title);
        text.body = shutter_hint_text(lang, second_way ? std::optional<std::string_view>(*second_way) : std::nullopt);
    }
    // OSC advice is only for a camera that could not be read; a known state shows that the read
    // worked.
    if (camera != CameraState::Unknown)
        return text;
    std::optional<std::string> advice;
    bool start_failed = false;
    {
        auto state = lock_state(engine);
        // A failed OSC start wins over the guess that OSC is off. The guess counts only while no
        // OSCQuery port is known.
        start_failed = state->session.oscquery.osc_start_failed || state->session.osc.start_failure_text.has_value();
        if (start_failed)
            advice = std::string(message_text(lang, msg::osc_start_failed_body));
        else if (state->session.osc.likely_off && !state->session.oscquery.effective)
            advice = osc_off_hint_text(*state, lang);
    }
    if (advice) {
        // Only the body is replaced; the title still asks the player to open the camera.
        text.body = std::move(*advice);
        diag_log(start_failed ? "[now] VRChat が OSC を始められていないので、ほかのアプリを閉じて起動し直す案内にします" :
                                "[now] OSC がオフの可能性があるので、案内に OSC をオンにする行き方を添えます");
    }
    return text;
}

// Shows the guidance on the desktop and, while the headset does not show it, in XSOverlay.
void show_guidance(Engine& engine, CaptureTrigger trigger, GuidanceText const& text)
{
    if (trigger_notifies_desktop(trigger))
        notify_desktop(engine, text.title, text.body);
    // The prompt button is pressed on the desktop, so it gets no headset notice.
    if (trigger == CaptureTrigger::Toast)
        return;
    bool const xsoverlay = lock_state(engine)->settings.xsoverlay;
    // Both must hold: a VR side that could show the guidance does not count while VRChat is not
    // running there.
    bool const vr_shows = vr_side_shows(*engine.vr) && engine.vr->vrchat_running.load();
    if (xsoverlay && !vr_shows)
        (void)xsoverlay_notify(text.title, text.body, xsoverlay_guidance_s, engine.xsoverlay_port); // a missing XSOverlay changes nothing
}

}

Result<void> capture_now_guidance(Engine& engine, CaptureTrigger trigger, CaptureDevices const& devices)
{
    auto const words = capture_trigger_words(trigger);
    Lang const lang = current_lang();
    TRY(check_signed_in(engine));

    CaptureState capture;
    bool vrchat_running = false;
    std::optional<std::uint16_t> port;
    {
        // The three values are copied under one lock so that they belong together, and the checks
        // and the camera read below can then run unlocked.
        auto state = lock_state(engine);
        capture = state->capture.state();
        vrchat_running = state->session.vrchat_running;
        port = state->session.oscquery.effective;
    }
    char const* const state_word = capture_state_word(capture);
    diag_log(fmt::format("[now] カメラを開いてもらう: from={} state={} paired=true vrchat={}", words.log_tag, state_word, vrchat_running));
    TRY(check_armed(engine, lang, capture, vrchat_running, state_word));

    PromptSource const source = prompt_source_of(trigger);
    // Sent after both checks, so refused requests are not counted as "capture_now".
    track_analytics_event(engine, "capture_now", { { "from", prompt_source_word(source) } });
    CameraState const camera = read_camera(engine, devices, port);
    bool const still_armed = request_open_prompt(engine, source);
    char const* const camera_text = camera == CameraState::Open ? "開いている" : camera == CameraState::Closed ? "閉じている" :
                                                                                                                 "読めない・分からない";
    diag_log(fmt::format("[now] カメラ: {}。シャッターを待ちます", camera_text));
    // The snapshot was armed, but the capture may have started or ended during the camera read.
    // Then no prompt was opened, and the player must not be told to press the shutter.
    if (!still_armed)
        return fail(catalog_error(msg::capture_busy));
    emit_status(engine);
    devices.bring_vrchat_to_front();
    show_guidance(engine, trigger, guidance_text(engine, lang, trigger, camera));
    return {};
}

}
