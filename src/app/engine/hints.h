// SPDX-License-Identifier: MIT
// Small shared texts of the engine: the time of day, the OSC-off and press-the-shutter
// hints, shortened identifiers for log lines, and the "[cam]" line of the camera watch.
#pragma once

#include "core/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

struct EngineState;

/// `a` divided by `b`, rounded towards minus infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

/// "HH:MM" of a Unix time at a region offset; the minute of the day is always 0..1439, so
/// times before the epoch and negative offsets wrap to the previous day.
std::string format_clock_hhmm(std::uint64_t unix_ms, std::int32_t offset_min);

/// Whether the OSC-off hint may add that the player can record with the camera anyway.
enum class OscOffNote : bool {
    Without,
    With,
};

/// The OSC-off hint in `lang`, followed by the note that recording still works when the
/// camera is opened by hand when `note` is With.
std::string osc_off_hint_text(Lang lang, OscOffNote note);

/// The OSC-off hint for the state (the caller holds the state lock): with the note when the
/// capture's target is a signed-out one or window capture is allowed, and VRChat's log
/// does not hold only error lines.
std::string osc_off_hint_text(EngineState const& state, Lang lang);

/// The press-the-shutter hint: catalog message 29 with the trimmed hotkey label when one is
/// given and not blank, else the fixed text of the language.
std::string shutter_hint_text(Lang lang, std::optional<std::string_view> hotkey_label);

/// The first 6 characters (Unicode scalar values) of `text` followed by "…", also when the
/// text is shorter. Bytes that are not valid UTF-8 count one each.
std::string ellipsize(std::string_view text);

/// What the camera watch last saw, one record per watch.
struct CameraWatchStatus {
    enum class Read : std::uint8_t {
        Failed = 0,
        Read = 1,
        /// Nothing to read: VRChat is not running or its OSCQuery port is unknown.
        Nothing = 2,
    };
    enum class Camera : std::uint8_t {
        Closed = 0,
        Open = 1,
        Unknown = 2,
    };
    enum class Osc : std::uint8_t {
        Off = 0,
        Usable = 1,
        Unknown = 2,
    };

    std::optional<std::uint32_t> mode;
    std::optional<std::uint32_t> unsent_mode;
    Read read { Read::Nothing };
    Camera camera { Camera::Unknown };
    Osc osc { Osc::Unknown };
    bool operator==(CameraWatchStatus const&) const = default;
};

/// The "[cam]" line for a change of the camera watch's status, or nothing when `next`
/// equals `last`.
std::optional<std::string> camera_status_line(CameraWatchStatus const& last, CameraWatchStatus const& next,
    std::optional<std::uint16_t> oscquery_port, std::optional<std::string_view> error);

/// Logs the "[cam]" line when the status changed and then stores `next` in `last`.
void camera_status_text(CameraWatchStatus& last, CameraWatchStatus const& next,
    std::optional<std::uint16_t> oscquery_port, std::optional<std::string_view> error);

}
