// SPDX-License-Identifier: MIT
#include "app/engine/world_nudge_state.h"

#include <algorithm>
#include <utility>

namespace velmarin {

// Keeps the joins, prompts and clip times from which the new-world prompt is decided. note_join
// numbers a join that may prompt and stores its world; take_waiting_world later gives that world
// out once, for the same number only. note_prompt then adds it to the day's list, which note_join
// checks on later joins.
std::optional<std::uint64_t> WorldNudgeState::note_join(std::string const& world_id, std::string const& today, bool prompts_on)
{
    // The list is emptied before it is searched below, so a world prompted yesterday can prompt
    // again today.
    if (prompted_day != today) {
        prompted_day = today;
        prompted_worlds.clear();
    }
    // Updated ahead of the early returns, so a join made with the prompts off still counts as the
    // previous world of the next one.
    auto const previous = std::exchange(last_joined_world, world_id);
    if (!prompts_on) {
        waiting_world.reset();
        return std::nullopt;
    }
    // The first world seen since the start never prompts.
    if (!previous)
        return std::nullopt;
    bool const prompted = std::ranges::find(prompted_worlds, world_id) != prompted_worlds.end();
    if (*previous == world_id || prompted) {
        waiting_world.reset();
        return std::nullopt;
    }
    // The raised number makes an earlier job's number stale: once this join is 5,
    // take_waiting_world(4) gives nothing.
    ++join_count;
    waiting_world = world_id;
    return join_count;
}

void WorldNudgeState::recall_join(std::string world_id) { last_joined_world = std::move(world_id); }

void WorldNudgeState::forget_current_world()
{
    last_joined_world.reset();
    waiting_world.reset();
}

std::optional<std::string> WorldNudgeState::take_waiting_world(std::uint64_t join)
{
    if (!waiting_world || join_count != join)
        return std::nullopt;
    return std::exchange(waiting_world, std::nullopt);
}

void WorldNudgeState::note_prompt(std::string world, std::uint64_t at)
{
    prompted_worlds.push_back(std::move(world));
    last_prompt_at = at;
}

void WorldNudgeState::note_hourly_prompt(std::uint64_t at) { last_hourly_prompt_at = at; }

void WorldNudgeState::note_clip_recorded(std::uint64_t at) { last_clip_at = at; }

void WorldNudgeState::allow_late_now(std::string day) { late_now_day = std::move(day); }

bool WorldNudgeState::keep_late_now_for(std::string const& day)
{
    if (late_now_day && *late_now_day == day)
        return true;
    late_now_day.reset();
    return false;
}

TimerHandle WorldNudgeState::replace_wait(TimerHandle next) { return std::exchange(wait, std::move(next)); }

}
