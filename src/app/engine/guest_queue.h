// SPDX-License-Identifier: MIT
// The guest clip queue's list operations and the post of the clip kept from before login.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmarin {

class JsonValue;
/// Reads one guest clip (`read_queued_clip`): the ten members in any order, unknown ones
/// skipped, a repeated one refused; "kind" is "now" or "hourly", "recorded_at" an unsigned
/// integer; the selfie files and the world may be null or missing.
Result<void> read_json(JsonValue const& value, QueuedClip& clip);
Result<QueuedClip> read_queued_clip(JsonValue const& value);

/// Puts `clip` at the end of the queue after taking out a clip of the same day and slot,
/// which is given back (its files are the caller's to delete).
std::optional<QueuedClip> queue_trial_clip(std::vector<QueuedClip>& queue, QueuedClip clip);

/// Removes and gives back the first clip of that day and slot; the rest keep their order.
std::optional<QueuedClip> take_trial_clip(std::vector<QueuedClip>& queue, std::string_view day, std::string_view slot);

/// How the post of the clip kept from before login ended.
enum class CarryResult : std::uint8_t {
    Posted = 0,
    AlreadyPosted = 1,
    Expired = 2,
    NotAllowed = 3,
    /// A transient failure; the clip stays for a later attempt.
    Failed = 4,
    /// No clip, no device token, or a carry already running.
    Nothing = 255,
};

/// "posted", "already_posted", "expired", "not_allowed", "failed" ("" for Nothing).
char const* carry_result_word(CarryResult result);

/// Posts the clip kept from before login to the signed-in account. Every result but a
/// transient failure forgets the clip and removes the folder "first_run"; the player is
/// told the outcome (a refused device token signs the device out).
CarryResult carry_first_clip(Engine& engine);

}
