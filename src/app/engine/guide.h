// SPDX-License-Identifier: MIT
// What the first-run guide shows: the conditions it reads from the engine state and the
// one cue (a step with its emphasis) to show now, or none.
#pragma once

#include "app/engine/engine_state.h"

#include <cstdint>

namespace velmarin {

/// The OSC verdict of the guide.
enum class GuideOsc : std::uint8_t {
    On = 0,
    Off = 1,
    Unknown = 2,
};

/// The nine conditions the guide decides on, in this order.
struct GuideConditions {
    /// The guide may run: signed in, no landing pending, "guide_overlay" on, the guide not
    /// finished.
    bool active { false };
    bool vrchat_running { false };
    /// The capture is recording.
    bool capturing { false };
    /// A clip waits for the player's OK, or an uploaded clip was not yet sent.
    bool awaiting_send { false };
    /// OSC may still be confirmed after the world finished loading.
    bool osc_check_window { false };
    /// VRChat runs and the player is in a world.
    bool in_world { false };
    /// The guide's world wait saw the world finish loading.
    bool world_loaded { false };
    GuideOsc osc { GuideOsc::Unknown };
    CameraState camera { CameraState::Unknown };
    bool operator==(GuideConditions const&) const = default;
};

/// The guide's steps; the values are part of the cue's wire form.
enum class GuideStep : std::uint8_t {
    Launch = 0,
    OscCheck = 1,
    Osc = 2,
    Camera = 3,
    Shutter = 4,
    Recording = 5,
    Send = 6,
    Done = 7,
};

/// "launch", "osc_check", "osc", "camera", "shutter", "recording", "send" or "done".
char const* guide_step_word(GuideStep step);

/// The cue to show: four bytes. An emphasis of 2 (with the other bytes 0) means no cue.
struct GuideCue {
    std::uint8_t emphasis { 2 };
    bool world_loaded { false };
    GuideOsc osc { GuideOsc::On };
    GuideStep step { GuideStep::Launch };

    static constexpr GuideCue none() { return {}; }
    constexpr bool is_none() const { return emphasis == 2; }
    bool operator==(GuideCue const&) const = default;
};

/// Reads the nine conditions at monotonic time `now_mono_ms`. The caller holds the state
/// lock. Changes nothing.
GuideConditions guide_conditions(EngineState const& state, std::uint64_t now_mono_ms);

/// The cue to show at monotonic time `now_mono_ms`, or `GuideCue::none()`. The caller holds
/// the state lock. Changes nothing.
GuideCue guide_cue(EngineState const& state, std::uint64_t now_mono_ms);

/// The step the guide reports to the web UI: "done" once the guide finished, then "send",
/// "recording", the OSC and camera steps while VRChat runs (in a world or not), otherwise
/// "launch".
GuideStep guide_state_step(EngineState const& state, std::uint64_t now_mono_ms);

}
