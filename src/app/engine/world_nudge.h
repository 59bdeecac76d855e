// SPDX-License-Identifier: MIT
// The prompt to capture in a world the player has just joined.
#pragma once

#include "app/engine/engine.h"

#include <cstdint>
#include <string_view>
#include <variant>

namespace velmarin {

/// How long after a join the prompt is decided.
inline constexpr std::int64_t world_nudge_wait_ms = 75'000;
/// Hourly and new-world prompts keep this far apart; a clip recorded this recently
/// also holds the prompt back.
inline constexpr std::uint64_t world_nudge_gap_ms = 1'200'000;

/// The prompt a new world gets.
enum class NudgePrompt : std::uint8_t {
    Loud,
    Quiet,
};

/// Why a new world gets no prompt: "replaced", "off", "left", "already_nudged",
/// "now_window", "cannot_capture", "recent_clip", "recent_notify" or "done_for_today".
struct NudgeSkip {
    std::string_view reason;
};

using NudgeDecision = std::variant<NudgeSkip, NudgePrompt>;

/// The decision for join number `join_count` at the service time `server_now`, with its
/// bookkeeping: a waiting world of this join is taken (no longer waiting), and a world
/// that gets its prompt is remembered as prompted today with the prompt's time. The
/// caller holds the state lock.
NudgeDecision decide_world_nudge(EngineState& state, std::uint64_t join_count, std::uint64_t server_now);

/// The name of the timer job that decides a new world's prompt.
inline constexpr std::string_view world_nudge_job = "world-nudge";

/// Prompts for the world joined as join number `join_count` unless one of the skip
/// reasons holds; each skip is logged with its reason.
void new_world_nudge(Engine& engine, std::uint64_t join_count);

/// Runs `new_world_nudge` on the engine's timer `world_nudge_wait_ms` from now. The wait
/// of an earlier join that has not ended yet is cancelled, logged as "replaced".
void spawn_new_world_nudge(Engine& engine, std::uint64_t join_count);

}
