// SPDX-License-Identifier: MIT
// How the engine reaches the player outside its own windows: plain notifications, the
// loud and the quiet capture prompts, the notice after a failed capture, and the small
// pieces these share with the capture flow.
#pragma once

#include "app/engine/engine.h"
#include "core/sound_cues.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

/// A desktop notification with the title and the body (the shell's notification when
/// the system one cannot be shown), plus an XSOverlay notice when that setting is on.
void notify(Engine& engine, std::string_view title, std::string_view body);
/// `notify` without the XSOverlay notice, for flows that decide on XSOverlay themselves.
void notify_desktop(Engine& engine, std::string_view title, std::string_view body);

/// Activation of the capture prompt and the quiet prompt: logs the press; the button runs
/// the capture as a job of its own (its error text becomes a notification), the body
/// shows the main window.
void on_capture_toast_activated(Engine& engine, std::optional<std::string_view> argument);
void on_modest_toast_activated(Engine& engine, std::optional<std::string_view> argument);

/// The name of the timer job that takes a reminder prompt down.
inline constexpr std::string_view toast_expiry_job = "toast-expiry";

/// The player's settings for cues, read together.
struct CueSettings {
    bool sound { false };
    bool xsoverlay { false };
};
/// Reads the cue settings and plays `cue` when the sound setting is on.
CueSettings play_cue(Engine& engine, SoundCue cue);

/// The loud prompt: chime, headset notice, desktop cue, XSOverlay and a notification with
/// a Capture button; with `until_slot_end` the notification stays until `deadline`
/// (service time, Unix ms), at most one hour: the engine's timer then removes the
/// program's notifications, and this removal replaces one an earlier reminder left.
void capture_prompt(Engine& engine, std::string_view title, std::string_view body, bool until_slot_end, std::uint64_t deadline);

/// The quiet prompt: a softer chime, the headset notice only while it is worn, the
/// desktop cue and a silent notification that goes only to the notification list.
void modest_notice(Engine& engine, std::string_view title, std::string_view body);

/// The notice after a capture attempt failed; pushes the status.
void capture_result_notice(Engine& engine, LensFailKind kind, std::string_view trigger, bool was_recording);

/// Closes VRChat's camera when the program opened it, logging `reason`.
void closed_camera_note(Engine& engine, std::string_view reason);

/// Starts the capture flow's retake task (`Engine::run_retake_task`) as a job of its own with
/// a new engine handle and `in_app`; the caller does not wait for it.
void spawn_retake_task(Engine& engine, bool in_app);

/// The capture hotkey's label when it is set, registered and the device is signed in.
std::optional<std::string> active_hotkey_label(Engine& engine);

/// The prompt's notification body: `body`, plus the hotkey line when a label exists.
std::string prompt_texts(Engine& engine, std::string_view body);

/// The one-line desktop prompt in the current language.
std::string prompt_cue_text(Engine& engine);

/// Sends `text` to the desk cue without the characters it cannot draw.
void send_desk_cue_text(Engine& engine, std::string_view text);

/// A new capture-link token for the current capture target; none while idle or when the
/// random source fails (the old token then stays).
std::optional<std::string> new_toast_token(Engine& engine);

/// The notification state and whether VRChat's window is in front, for log lines.
std::string toast_visibility();

}
