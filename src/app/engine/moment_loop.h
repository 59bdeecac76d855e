// SPDX-License-Identifier: MIT
// Following the service's moments: the moment poll, arming the capture when a slot
// opens, and the day loop that keeps the program in step with the service.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmarin {

/// The longest wait between two polls of the day loop, and the wait when none is known.
inline constexpr std::uint64_t moment_poll_max_wait_ms = 60'000;

/// How a capture prompt sounds.
enum class PromptTone : std::uint8_t {
    Normal,
    Soft,
    Suppressed,
};

/// The tone the setting "after_first_clip" gives the capture prompts once a clip of the
/// moment's day was posted: soft for "soften", none for "stop", else normal. The caller holds
/// the state lock.
PromptTone after_first_clip_tone(EngineState const& state);

/// The capture prompt one poll decided on.
struct MomentPrompt {
    CaptureSlot slot;
    /// The first clip was offered by this poll.
    bool first_offer { false };
    PromptTone tone { PromptTone::Normal };
    /// Empty when the tone is suppressed.
    std::string title;
    std::string body;
    bool until_slot_end { false };
    /// Service time (Unix ms) until which a prompt with `until_slot_end` stays.
    std::uint64_t deadline { 0 };
};

/// What one poll did.
struct MomentPollReport {
    /// The service was asked (a token was stored and VRChat was running).
    bool requested { false };
    bool succeeded { false };
    std::optional<MomentPrompt> prompt;
    /// The notice about a staged clip that ran out of time, as title and body.
    std::optional<std::pair<std::string, std::string>> expired_notice;
};

/// Reads the service's moment, stores it and announces a slot that opened; never fails.
void moment_poll(Engine& engine);

/// `moment_poll`, telling what it did.
MomentPollReport run_moment_poll(Engine& engine);

/// Starts `moment_poll` as a job of its own; with `clears_just_connected` the job clears
/// the just-connected flag when its poll has finished (the login's poll).
void spawn_moment_poll(Engine& engine, bool clears_just_connected = false);

/// Re-derives the capture state from the stored moment; takes the lock itself and pushes
/// the status after releasing it when the capture changed.
void sync_capture_with_moment(Engine& engine);

/// The same on a state whose lock the caller holds; gives whether the capture changed
/// (the caller then pushes the status after releasing the lock).
bool sync_capture_locked(EngineState& state);

/// How long the day loop waits after this answer (milliseconds): until the earliest later
/// start plus 1.5 s, at most 60 s. `local_now_ms` stands in for an absent server_now.
std::uint64_t next_poll_wait(Moment const& moment, std::uint64_t local_now_ms);

/// Whether the day loop retries the clips kept aside now (`now_mono` on the engine's
/// monotonic clock): with a token, every 120 s while guest clips wait, else every 900 s
/// for a guest account, never otherwise.
bool kept_clips_post_due(EngineState const& state, std::uint64_t now_mono);

/// One pass of the day loop; gives the wait before the next pass in milliseconds.
std::uint64_t day_loop_pass(Engine& engine);

/// The name of the day loop's thread.
inline constexpr std::string_view day_loop_thread = "day-loop";

/// Starts the day loop among the engine's loops: a pass, then the wait it gives, until
/// the engine shuts down (the wait ends at once then).
void day_loop(std::shared_ptr<Engine> engine);

}
