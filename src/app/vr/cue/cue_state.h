// SPDX-License-Identifier: MIT
// vr/cue: the in-front cue's state machine alone, so that the VR loop's cue card and the
// desktop cue (app/desk_cue) share it without the one reaching into the other.
//
// The in-front cue's state machine, shared by the VR loop and the desktop cue thread: the
// events that change it (`cue_event`), what the cue shows at a moment (`cue_frame`) and the
// fade curves. Each owner keeps its own `CueState` and touches it from one thread only;
// times are milliseconds of the owner's monotonic clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmarin {

/// The kinds of a `CueFrame`.
enum class CueShow : std::uint8_t {
    HandLeft = 0,
    HandRight = 1,
    CountDigit = 2,
    Recording = 3,
    CameraWait = 4,
    Result = 5,
    Nothing = 255,
};

/// The results the cue shows (`CueFrame::arg` of kind 5, `fresh_result`).
enum class CueResult : std::uint8_t {
    Stopped = 0,
    Captured = 1,
    Sent = 2,
    SendFailed = 3,
    OscOff = 4,
    NetworkFailed = 5,
    Retake = 6,
};

/// The words of results 0 to 6 ("取りやめました", "撮れました", ...); empty for others.
std::string_view cue_result_word(std::uint8_t result);

/// The cue that points at a notification at the player's hand.
struct HandCue {
    /// Set when the cue is sent away early.
    std::optional<std::uint64_t> end;
    std::uint64_t since { 0 };
    /// 0 left, 1 right.
    std::uint8_t hand { 0 };
    /// The long form that points at the hand (blinks, ends by sliding down).
    bool timed { false };
};

/// Where a hand cue is at a moment.
struct CueFade {
    /// 0 to 1.
    float opacity { 0 };
    /// How far the fade-out (a slide when the cue was sent away early) has gone, 0 to 1.
    float fade_out { 0 };
    /// The blink phase of the timed form.
    bool blink { false };
};

/// The timing of `cue` at `now`; nothing once it has faded out. The timed form rises over
/// 250 ms, blinks every 400 ms until its end (since + 2,750 unless sent away) and then fades
/// over 500 ms (300 ms when sent away); the untimed form fades 250 ms in, holds 1,200 ms and
/// fades 500 ms out.
std::optional<CueFade> cue_fade_state(HandCue const& cue, std::uint64_t now);

struct CueShown {
    std::uint8_t kind { 0 };
    std::uint8_t arg { 0 };
    bool operator==(CueShown const&) const = default;
};

struct CueState {
    struct OneShot {
        std::uint8_t digit { 0 };
        std::uint64_t since { 0 };
    };
    struct Fading {
        std::uint8_t kind { 0 };
        std::uint8_t arg { 0 };
        std::uint64_t since { 0 };
    };
    struct Result {
        std::uint8_t kind { 0 };
        std::uint64_t at { 0 };
    };

    std::optional<OneShot> one_shot;
    bool recording { false };
    std::uint64_t recording_since { 0 };
    std::optional<std::uint64_t> shown_since;
    std::optional<std::uint64_t> pending_captured;
    /// The last accepted problem events, for value 0 and value 1.
    std::optional<std::uint64_t> last_rate_limited[2];
    std::optional<HandCue> hand_cue;
    std::optional<Fading> fading;
    std::optional<Result> result;
    std::optional<CueShown> last_shown;

    /// Nothing shown, due or fading (the recording flag aside).
    bool idle() const;
};

struct CueFrame {
    /// A `CueShow`.
    std::uint8_t kind { 255 };
    std::uint8_t arg { 0 };
    /// 0 to 0.85.
    float alpha { 0 };
    /// Hand cues only: how far the early exit has gone.
    float progress { 0 };
    /// The result kind when it was set at exactly this frame's time, else 255.
    std::uint8_t fresh_result { 255 };
    /// 1 recording started, 0 recording ended, 2 no change.
    std::uint8_t recording_change { 2 };
};

struct FadeEnvelope {
    std::uint64_t fade_in { 0 };
    std::uint64_t hold { 0 };
    std::uint64_t fade_out { 0 };
};

/// The opacity factor `elapsed` ms into `envelope`; nothing once it is over.
std::optional<float> fade_envelope(std::uint64_t elapsed, FadeEnvelope envelope);

/// Applies one (event, value) pair. Unknown events change nothing.
void cue_event(CueState& state, std::uint8_t event, std::uint8_t value, std::uint64_t now);

/// What the cue shows at `now`, advancing the state. `waiting`: 0 the capture is armed and
/// asks for the camera, 1 a capture waits for the camera to open, 2 neither.
CueFrame cue_frame(CueState& state, bool recording, std::uint8_t waiting, std::uint64_t now);

/// The owners' switch-off: forgets everything shown, due or fading, keeping the recording
/// flag and the rate limits.
void reset_cue(CueState& state);

}
