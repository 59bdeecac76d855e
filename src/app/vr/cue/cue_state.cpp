// SPDX-License-Identifier: MIT
#include "app/vr/cue/cue_state.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace velmarin {

namespace {

// Turns one-off events and the caller's recording and waiting flags into what the in-front cue
// displays at a given moment. cue_event only notes an event and its time in CueState; cue_frame
// later ages those notes and picks one cue by priority: a steady cue, then a result, then the
// fade-out of the last steady cue, then a hand cue. Nothing here reads a clock, so each step
// depends on the `now` passed in, and a caller must give cue_event and the cue_frame that follows
// it the same `now` for a new result to be reported as fresh.
constexpr float full_alpha = 0.85F;
constexpr std::uint64_t digit_ms = 1400;
constexpr std::uint64_t fade_in_ms = 150;
constexpr std::uint64_t fade_out_ms = 300;
constexpr std::uint64_t pulse_ms = 1600;
constexpr std::uint64_t captured_delay_ms = 600;
constexpr std::uint64_t problem_repeat_ms = 60'000;
constexpr FadeEnvelope result_envelope { 150, 1500, 300 };
constexpr float result_alpha = 0.75F;
constexpr FadeEnvelope untimed_hand_envelope { 250, 1200, 500 };
constexpr std::uint64_t hand_rise_ms = 250;
constexpr std::uint64_t hand_timed_ms = 2750;
constexpr std::uint64_t hand_blink_ms = 400;

// Clamped at 0 because the times are unsigned: a `then` later than `now` would otherwise wrap to a
// huge age and end the cue at once.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; }

// The steady cue due at `now`: recording, a count digit, the camera wait. Drops a count
// digit that has run out.
std::optional<CueShown> steady_cue(CueState& state, std::uint8_t waiting, std::uint64_t now)
{
    if (state.recording) {
        // Whole seconds capped at 2, plus 1, give the argument 1, 2, 3 and then 3 for the rest:
        // 2,500 ms gives 2 + 1 = 3.
        auto const seconds = std::min<std::uint64_t>(since(now, state.recording_since) / 1000, 2);
        return CueShown { std::to_underlying(CueShow::Recording), static_cast<std::uint8_t>(seconds + 1) };
    }
    if (state.one_shot) {
        if (since(now, state.one_shot->since) < digit_ms)
            return CueShown { std::to_underlying(CueShow::CountDigit), state.one_shot->digit };
        state.one_shot.reset();
    }
    if (waiting != 2)
        return CueShown { std::to_underlying(CueShow::CameraWait), waiting };
    return std::nullopt;
}

}

std::string_view cue_result_word(std::uint8_t result)
{
    static constexpr std::string_view words[] = {
        "取りやめました",
        "撮れました",
        "送りました",
        "送れませんでした",
        "OSC がオフ",
        "送れませんでした（通信）",
        "撮り直します",
    };
    // The bounds check also serves the 255 that a frame carries when it has no fresh result: it
    // gives the empty word.
    return result < std::size(words) ? words[result] : std::string_view {};
}

std::optional<CueFade> cue_fade_state(HandCue const& cue, std::uint64_t now)
{
    auto const elapsed = since(now, cue.since);
    if (!cue.timed) {
        auto const alpha = fade_envelope(elapsed, untimed_hand_envelope);
        if (!alpha)
            return std::nullopt;
        return CueFade { .opacity = *alpha };
    }
    // The rise goes on counting during the exit, so a cue sent away before it was fully up does
    // not jump to full opacity. With since 0 and end 100, at 175 the rise is 0.7 and d is 0.25,
    // which gives 0.525.
    float const rise = std::min(static_cast<float>(elapsed) / static_cast<float>(hand_rise_ms), 1.0F);
    auto const end = cue.end.value_or(cue.since + hand_timed_ms);
    // The blink bit is off for the first 400 ms, on for the next 400, and so on. Past this return
    // `now` is at least `end`, so the subtraction below cannot wrap.
    if (now < end)
        return CueFade { .opacity = rise, .blink = ((elapsed / hand_blink_ms) & 1U) != 0 };
    float const exit_ms = cue.end ? 300.0F : 500.0F;
    float const d = std::min(static_cast<float>(now - end) / exit_ms, 1.0F);
    if (d >= 1.0F)
        return std::nullopt;
    return CueFade { .opacity = rise * (1.0F - d), .fade_out = d };
}

// A delayed "captured" counts as busy although nothing is visible yet, so an owner that polls by
// this stays quick enough to show it. Recording is left out because reset_cue keeps that flag.
bool CueState::idle() const { return !one_shot && !shown_since && !pending_captured && !hand_cue && !fading && !result && !last_shown; }

std::optional<float> fade_envelope(std::uint64_t elapsed, FadeEnvelope envelope)
{
    // With the result envelope (150, 1500, 300), 75 ms gives 0.5, 150 to 1,649 ms give 1, 1,800 ms
    // gives 0.5 and 1,950 ms gives nothing. A zero fade_in or fade_out never reaches its division,
    // since the comparisons skip that stretch.
    if (elapsed < envelope.fade_in)
        return static_cast<float>(elapsed) / static_cast<float>(envelope.fade_in);
    auto const held = envelope.fade_in + envelope.hold;
    if (elapsed < held)
        return 1.0F;
    if (elapsed >= held + envelope.fade_out)
        return std::nullopt;
    return 1.0F - std::min(static_cast<float>(elapsed - held) / static_cast<float>(envelope.fade_out), 1.0F);
}

void cue_event(CueState& state, std::uint8_t event, std::uint8_t value, std::uint64_t now)
{
    switch (event) {
    case 0:
        state.one_shot = CueState::OneShot { value, now };
        state.hand_cue.reset();
        state.result.reset();
        break;
    case 1:
        state.result = CueState::Result { std::to_underlying(CueResult::Stopped), now };
        break;
    case 2:
        // Value 0 only sets a due time, which cue_frame turns into the result; another value calls
        // off one still pending.
        if (value == 0)
            state.pending_captured = now + captured_delay_ms;
        else
            state.pending_captured.reset();
        break;
    case 4: {
        // The mask keeps the index inside the two slots.
        auto& last = state.last_rate_limited[value & 1U];
        // A dropped repeat leaves the stored time alone, so the minute runs from the last accepted
        // event: after one at 1,000, one at 50,000 is dropped and one at 61,000 is shown.
        if (last && since(now, *last) < problem_repeat_ms)
            break;
        last = now;
        auto const kind = value != 0 ? CueResult::NetworkFailed : CueResult::OscOff;
        state.result = CueState::Result { std::to_underlying(kind), now };
        break;
    }
    case 5:
        // Without this, a "captured" still pending would replace the retake result when it came
        // due.
        state.pending_captured.reset();
        state.result = CueState::Result { std::to_underlying(CueResult::Retake), now };
        break;
    default:
        break;
    }
}

CueFrame cue_frame(CueState& state, bool recording, std::uint8_t waiting, std::uint64_t now)
{
    CueFrame frame;
    // Acts on the change only, so the start time is set once per recording and the change is
    // reported in a single frame.
    if (recording && !state.recording) {
        state.recording = true;
        state.recording_since = now;
        state.one_shot.reset();
        state.hand_cue.reset();
        state.result.reset();
        frame.recording_change = 1;
    } else if (!recording && state.recording) {
        state.recording = false;
        frame.recording_change = 0;
    }

    if (state.pending_captured && now >= *state.pending_captured) {
        state.pending_captured.reset();
        state.result = CueState::Result { std::to_underlying(CueResult::Captured), now };
    }
    // Must follow the pending step above, so that a result made in this very frame is reported
    // too.
    if (state.result && state.result->at == now)
        frame.fresh_result = state.result->kind;

    if (auto const steady = steady_cue(state, waiting, now)) {
        // Kept while one steady cue follows another, so going from a count digit to recording does
        // not fade in again.
        if (!state.shown_since)
            state.shown_since = now;
        auto const t = since(now, *state.shown_since);
        state.fading.reset();
        state.last_shown = *steady;
        float alpha = std::min(static_cast<float>(t) / static_cast<float>(fade_in_ms), 1.0F) * full_alpha;
        if (steady->kind == std::to_underlying(CueShow::CameraWait)) {
            // The pulse dips to three quarters and back every 1,600 ms: at t = 800 the cosine is
            // -1, the factor 0.75 and the alpha 0.6375.
            auto const phase = static_cast<float>(t % pulse_ms) / static_cast<float>(pulse_ms);
            alpha *= 1.0F - 0.25F * (0.5F - 0.5F * std::cos(2.0F * std::numbers::pi_v<float> * phase));
        }
        frame.kind = steady->kind;
        frame.arg = steady->arg;
        frame.alpha = alpha;
        return frame;
    }

    // First frame after a steady cue ended: its picture moves to the fade-out, and last_shown is
    // cleared so that the fade starts only once.
    if (state.last_shown) {
        state.fading = CueState::Fading { state.last_shown->kind, state.last_shown->arg, now };
        state.shown_since.reset();
        state.last_shown.reset();
    }
    if (state.result) {
        // The age counts from the event, not from the first drawing, so a steady cue lasting 1,950
        // ms or more from that moment hides the result altogether.
        if (auto const v = fade_envelope(since(now, state.result->at), result_envelope)) {
            state.fading.reset();
            frame.kind = std::to_underlying(CueShow::Result);
            frame.arg = state.result->kind;
            frame.alpha = *v * result_alpha;
            return frame;
        }
        state.result.reset();
    }
    if (state.fading) {
        auto const t = since(now, state.fading->since);
        if (t < fade_out_ms) {
            frame.kind = state.fading->kind;
            frame.arg = state.fading->arg;
            frame.alpha = (1.0F - std::min(static_cast<float>(t) / static_cast<float>(fade_out_ms), 1.0F)) * full_alpha;
            return frame;
        }
        state.fading.reset();
    }
    if (state.hand_cue) {
        auto const fade = cue_fade_state(*state.hand_cue, now);
        if (!fade) {
            state.hand_cue.reset();
            return frame;
        }
        frame.kind = state.hand_cue->hand != 0 ? std::to_underlying(CueShow::HandRight) : std::to_underlying(CueShow::HandLeft);
        frame.arg = fade->blink ? 1 : 0;
        frame.alpha = fade->opacity * full_alpha;
        frame.progress = fade->fade_out;
    }
    return frame;
}

void reset_cue(CueState& state)
{
    // The recording flag and its start time stay, so a recording still running is not reported as
    // a new start and its digit goes on from the true time.
    state.hand_cue.reset();
    state.one_shot.reset();
    state.fading.reset();
    state.last_shown.reset();
    state.shown_since.reset();
    state.result.reset();
    state.pending_captured.reset();
}

}
