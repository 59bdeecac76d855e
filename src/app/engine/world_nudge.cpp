// SPDX-License-Identifier: MIT
#include "app/engine/world_nudge.h"

#include "app/engine/notifications.h"
#include "core/clock.h"
#include "core/diag.h"

#include <algorithm>
#include <string>
#include <utility>

namespace velmarin {

namespace {

// Decides, some time after a join, whether the player is asked to record a clip in the new world,
// and shows that prompt. spawn_new_world_nudge puts a job on the engine's timer, and the job runs
// new_world_nudge, which calls decide_world_nudge under the state lock and then logs or notifies
// without it. The join number ties a job to its world, so a job whose number is out of date finds
// no world to take and ends as a skip.
struct NudgeTexts {
    std::string_view title;
    std::string_view body;
};

NudgeTexts nudge_texts(Lang lang)
{
    switch (lang) {
    case Lang::Ja:
        return { "新しいワールド 📸", "この景色を 3 秒残しますか？ カメラを開いてシャッターを押すと録画します" };
    case Lang::Ko:
        return { "새로운 월드 📸", "이 풍경을 3초 남겨 볼까요? 카메라를 열고 셔터를 누르면 녹화해요" };
    case Lang::ZhHant:
        return { "新的世界 📸", "要留下這裡的 3 秒嗎？打開相機並按下快門，就會錄影" };
    case Lang::En:
        break;
    }
    return { "New world 📸", "Keep 3 seconds of this place? Open the camera and press the shutter to record" };
}

// A time counts as recent when it is known, not after `now`, and less than the gap before it.
bool within_gap(std::optional<std::uint64_t> at, std::uint64_t now)
{
    // The middle test keeps the unsigned subtraction from wrapping when the time lies after `now`.
    // With the gap of 1,200,000 ms, a time 1,199,999 ms ago is recent and one exactly 1,200,000 ms
    // ago is not.
    return at && *at <= now && now - *at < world_nudge_gap_ms;
}

void log_skip(std::string_view reason)
{
    diag_log("[nudge] ワールドの撮影の通知は出しません: " + std::string(reason));
}

bool can_capture_for_world(EngineState const& state)
{
    if (!signed_in(state) || !state.session.vrchat_running || state.capture_flow.busy())
        return false;
    auto const* armed = state.capture.get_if<CaptureArmed>();
    if (!armed)
        return false;
    return armed->target.kind != SlotKind::Now && !armed->target.first && !armed->target.local;
}

}

NudgeDecision decide_world_nudge(EngineState& state, std::uint64_t join_count, std::uint64_t server_now)
{
    auto const& nudge = state.world_nudge;
    // Taken before the other checks, so a skip for any later reason uses the world up too: a
    // second call with the same join number ends as "replaced".
    auto taken = state.world_nudge.take_waiting_world(join_count);
    if (!taken)
        return NudgeSkip { "replaced" };
    std::string world = std::move(*taken);

    if (!state.settings.world_join_notify)
        return NudgeSkip { "off" };
    // The player can have moved on during the wait, so the world is compared with the session's
    // current one at decision time.
    if (state.session.vrc.world_id != world)
        return NudgeSkip { "left" };
    if (std::ranges::find(nudge.prompted_worlds, world) != nudge.prompted_worlds.end())
        return NudgeSkip { "already_nudged" };
    if (state.moment && state.moment->now.state == SlotState::Active && !state.moment->now.posted)
        return NudgeSkip { "now_window" };
    if (!can_capture_for_world(state))
        return NudgeSkip { "cannot_capture" };
    if (within_gap(nudge.last_clip_at, server_now))
        return NudgeSkip { "recent_clip" };
    if (within_gap(nudge.last_hourly_prompt_at, server_now) || within_gap(nudge.last_prompt_at, server_now))
        return NudgeSkip { "recent_notify" };
    bool const posted_today = state.moment && !state.moment->posted_slots.empty();
    auto const after_first = parse_after_first_clip(state.settings.after_first_clip);
    if (posted_today && after_first == 1)
        return NudgeSkip { "done_for_today" };

    // Recorded while the caller still holds the lock, before the notice is shown, so the next
    // decision already sees this world and time. `world` is moved from here and must not be read
    // afterwards.
    state.world_nudge.note_prompt(std::move(world), server_now);
    // With no posted slot the prompt is Loud whatever the setting. With one, a parsed value of 1
    // has already returned above, 0 gives Quiet and another value gives Loud.
    return posted_today && after_first == 0 ? NudgePrompt::Quiet : NudgePrompt::Loud;
}

void new_world_nudge(Engine& engine, std::uint64_t join_count)
{
    NudgeDecision decision;
    {
        auto state = lock_state(engine);
        auto const now = server_time_ms(local_now_ms(engine), clock_skew_ms(state->clock));
        decision = decide_world_nudge(*state, join_count, now);
    }
    if (auto const* skip = std::get_if<NudgeSkip>(&decision)) {
        log_skip(skip->reason);
        return;
    }
    auto const texts = nudge_texts(current_lang());
    if (std::get<NudgePrompt>(decision) == NudgePrompt::Quiet)
        modest_notice(engine, texts.title, texts.body);
    else
        capture_prompt(engine, texts.title, texts.body, false, 0);
}

void spawn_new_world_nudge(Engine& engine, std::uint64_t join_count)
{
    // The job holds a handle and the join number by value, because it runs after this call has
    // returned.
    auto wait = engine.timer.after(world_nudge_wait_ms, std::string(world_nudge_job),
        [handle = engine_handle(engine), join_count] { new_world_nudge(*handle, join_count); });
    // The lock lasts only for this statement, so the cancel and the log line below run without it.
    auto earlier = lock_state(engine)->world_nudge.replace_wait(std::move(wait));
    // The earlier world's wait ends now instead of at its time, with the reason it would
    // have found then.
    if (earlier.cancel())
        log_skip("replaced");
}

}
