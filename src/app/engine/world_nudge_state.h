// SPDX-License-Identifier: MIT
// The new-world prompt's bookkeeping: the joins it saw, the worlds it prompted for today,
// and the recent prompts and clips that hold it back. The fields are changed only through
// the operations below; flows read them freely. Callers hold the engine's state lock; the
// operations read no clock (instants come in as arguments).
#pragma once

#include "core/timer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin {

struct WorldNudgeState {
    /// Service time (Unix ms) of the last new-world prompt.
    std::optional<std::uint64_t> last_prompt_at;
    /// Service time (Unix ms) of the last hourly prompt that was not held back.
    std::optional<std::uint64_t> last_hourly_prompt_at;
    std::string prompted_day;
    /// Worlds already prompted on `prompted_day`.
    std::vector<std::string> prompted_worlds;
    std::optional<std::string> last_joined_world;
    /// The world waiting for its prompt. A join that stores one first raises
    /// `join_count`, so the waiting world always belongs to the join numbered `join_count`.
    std::optional<std::string> waiting_world;
    std::uint64_t join_count { 0 };
    /// Service time (Unix ms) of the last recorded clip.
    std::optional<std::uint64_t> last_clip_at;
    /// The service day whose NOW slot may still be captured after it closed.
    std::optional<std::string> late_now_day;
    /// The timer job that decides the waiting world's prompt.
    TimerHandle wait;

    /// A join of `world_id` on the service day `today`, seen live; `prompts_on` is the
    /// player's new-world prompt setting. Gives the join number when a prompt is to be
    /// decided later: not for the first world of the run, the world just left, a world
    /// already prompted today, or with the prompts off.
    std::optional<std::uint64_t> note_join(std::string const& world_id, std::string const& today, bool prompts_on);
    /// A join read back from the log's history: the world is the current one, and no
    /// prompt follows.
    void recall_join(std::string world_id);
    /// The visit ended (VRChat quit or its process is gone): no current world and none
    /// waiting.
    void forget_current_world();
    /// Takes the world waiting for join number `join` (nothing when a later join replaced
    /// it or none waits).
    std::optional<std::string> take_waiting_world(std::uint64_t join);
    /// `world` got its prompt at `at`.
    void note_prompt(std::string world, std::uint64_t at);
    /// An hourly prompt went out at `at`.
    void note_hourly_prompt(std::uint64_t at);
    /// A clip was recorded at `at`.
    void note_clip_recorded(std::uint64_t at);
    /// The NOW slot of `day` may be captured after it closed.
    void allow_late_now(std::string day);
    /// Whether the late NOW slot is allowed for `day`; an allowance for another day ends.
    bool keep_late_now_for(std::string const& day);
    /// Puts `next` as the prompt's timer job and gives the one it replaces.
    TimerHandle replace_wait(TimerHandle next);
};

}
