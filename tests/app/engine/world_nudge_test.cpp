// SPDX-License-Identifier: MIT
#include "app/engine/world_nudge.h"

#include "engine_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velmarin;
using velmarin::testing::EngineFixture;
using velmarin::testing::LogCapture;

namespace {

// Any fixed time would do, as the cases place clips and prompts relative to it.
constexpr std::uint64_t now_ms = 1'800'000'000'000;
constexpr std::uint64_t minute = 60'000;

// A state in which the world "wrld_a", joined as join 3, gets the loud prompt.
EngineState promptable()
{
    // Meets every condition at once, so that a case can break a single one and see the reason it
    // leads to.
    EngineState s;
    s.settings.token = "device-token";
    s.settings.world_join_notify = true;
    s.session.vrchat_running = true;
    s.session.vrc.world_id = "wrld_a";
    s.world_nudge.waiting_world = "wrld_a";
    // Has to equal the join number the tests pass to decide_world_nudge(); a different number
    // means that a later join took over.
    s.world_nudge.join_count = 3;
    // An hourly target that is neither a first clip nor local. The cases show that a NOW,
    // first-clip or local target cannot be captured for this prompt.
    CaptureSlot hourly;
    hourly.day = "2027-01-15";
    hourly.slot = "21";
    hourly.kind = SlotKind::Hourly;
    s.capture = CaptureMachine(CaptureArmed { hourly });
    Moment moment;
    moment.day = "2027-01-15";
    moment.now.slot = "now";
    moment.now.kind = SlotKind::Now;
    moment.now.state = SlotState::Waiting;
    s.moment = moment;
    return s;
}

// Changes the target of an armed capture by copying the armed state and building a new machine
// from it. The capture must be armed when this is called, since std::get throws for any other
// state.
void aim_armed(EngineState& s, std::function<void(CaptureSlot&)> const& change)
{
    auto armed = std::get<CaptureArmed>(s.capture.state());
    change(armed.target);
    s.capture = CaptureMachine(armed);
}

// Turns both kinds of decision into one text, so the table needs a single expected column. A skip
// gives its own reason; the prompts get texts that no reason in the table uses.
std::string decision_text(NudgeDecision const& decision)
{
    if (auto const* skip = std::get_if<NudgeSkip>(&decision))
        return std::string(skip->reason);
    return std::get<NudgePrompt>(decision) == NudgePrompt::Quiet ? "quiet prompt" : "loud prompt";
}

}

TEST(WorldNudgeDecision, EachReasonToStayQuietAndEachPrompt)
{
    struct Case {
        char const* name;
        std::function<void(EngineState&)> change;
        std::string expected;
    };
    // Cases that break several conditions fix the order of the checks: "prompted today" comes
    // before the NOW window, and the NOW window before "cannot capture". Changing that order
    // changes the reported reason.
    Case const cases[] = {
        { "all clear", [](EngineState&) {}, "loud prompt" },
        { "no world waiting", [](EngineState& s) { s.world_nudge.waiting_world.reset(); }, "replaced" },
        { "a later join", [](EngineState& s) { s.world_nudge.join_count = 4; }, "replaced" },
        { "notices off", [](EngineState& s) { s.settings.world_join_notify = false; }, "off" },
        { "in another world", [](EngineState& s) { s.session.vrc.world_id = "wrld_b"; }, "left" },
        { "in no world", [](EngineState& s) { s.session.vrc.world_id.reset(); }, "left" },
        { "prompted today", [](EngineState& s) { s.world_nudge.prompted_worlds = { "wrld_x", "wrld_a" }; }, "already_nudged" },
        { "prompted today, NOW open, idle",
            [](EngineState& s) {
                // All three conditions fail here, and the list of prompted worlds must be the one
                // that is named.
                s.world_nudge.prompted_worlds = { "wrld_a" };
                s.moment->now.state = SlotState::Active;
                s.capture = CaptureMachine(CaptureIdle {});
            },
            "already_nudged" },
        { "NOW open and not posted", [](EngineState& s) { s.moment->now.state = SlotState::Active; }, "now_window" },
        { "NOW open, idle",
            [](EngineState& s) {
                // An idle capture alone gives "cannot_capture"; with NOW open the window is
                // reported instead.
                s.moment->now.state = SlotState::Active;
                s.capture = CaptureMachine(CaptureIdle {});
            },
            "now_window" },
        { "NOW open but posted",
            [](EngineState& s) {
                s.moment->now.state = SlotState::Active;
                // Once NOW is posted, its open window no longer holds the prompt back.
                s.moment->now.posted = true;
            },
            "loud prompt" },
        { "signed out", [](EngineState& s) { s.settings.token.reset(); }, "cannot_capture" },
        { "VRChat not running", [](EngineState& s) { s.session.vrchat_running = false; }, "cannot_capture" },
        { "a post running", [](EngineState& s) { s.capture_flow.begin_post_or_retake(); }, "cannot_capture" },
        { "capture idle", [](EngineState& s) { s.capture = CaptureMachine(CaptureIdle {}); }, "cannot_capture" },
        { "recording", [](EngineState& s) { s.capture = CaptureMachine(CaptureRecording { std::get<CaptureArmed>(s.capture.state()).target }); }, "cannot_capture" },
        { "NOW target", [](EngineState& s) { aim_armed(s, [](CaptureSlot& t) { t.kind = SlotKind::Now; }); }, "cannot_capture" },
        { "first-clip target", [](EngineState& s) { aim_armed(s, [](CaptureSlot& t) { t.first = true; }); }, "cannot_capture" },
        { "local target", [](EngineState& s) { aim_armed(s, [](CaptureSlot& t) { t.local = true; }); }, "cannot_capture" },
        { "clip 19:59.999 ago", [](EngineState& s) { s.world_nudge.last_clip_at = now_ms - 20 * minute + 1; }, "recent_clip" },
        { "clip 20 min ago", [](EngineState& s) { s.world_nudge.last_clip_at = now_ms - 20 * minute; }, "loud prompt" },
        { "clip stamped in the future", [](EngineState& s) { s.world_nudge.last_clip_at = now_ms + minute; }, "loud prompt" },
        { "hourly prompt 15 min ago", [](EngineState& s) { s.world_nudge.last_hourly_prompt_at = now_ms - 15 * minute; }, "recent_notify" },
        { "hourly prompt 25 min ago", [](EngineState& s) { s.world_nudge.last_hourly_prompt_at = now_ms - 25 * minute; }, "loud prompt" },
        { "world prompt 19 min ago", [](EngineState& s) { s.world_nudge.last_prompt_at = now_ms - 19 * minute; }, "recent_notify" },
        { "posted today, stop",
            [](EngineState& s) {
                // One posted slot is enough to count as posted today. What follows depends on the
                // setting: "stop" skips, "soften" makes the prompt quiet, and the default state
                // stays loud.
                s.moment->posted_slots = { "20" };
                s.settings.after_first_clip = "stop";
            },
            "done_for_today" },
        { "posted today, soften",
            [](EngineState& s) {
                s.moment->posted_slots = { "20" };
                s.settings.after_first_clip = "soften";
            },
            "quiet prompt" },
        { "posted today, same", [](EngineState& s) { s.moment->posted_slots = { "20" }; }, "loud prompt" },
        { "stop before any post", [](EngineState& s) { s.settings.after_first_clip = "stop"; }, "loud prompt" },
        { "no moment stored", [](EngineState& s) { s.moment.reset(); }, "loud prompt" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EngineState state = promptable();
        c.change(state);
        // Read before the decision, which changes the state it is given.
        bool const was_waiting = state.world_nudge.waiting_world.has_value();
        auto const worlds_before = state.world_nudge.prompted_worlds;
        // The 3 is the number of the join the task was started for, matching the count in
        // promptable().
        auto const decision = decide_world_nudge(state, 3, now_ms);
        EXPECT_EQ(decision_text(decision), c.expected);

        // "replaced" means that the waiting world is not this task's to take. It must stay as it
        // was, whether that is empty or a later join's world; clearing it would cost the later
        // join its prompt.
        if (c.expected == "replaced") {
            EXPECT_EQ(state.world_nudge.waiting_world.has_value(), was_waiting) << "a later join's world stays waiting";
        } else {
            EXPECT_FALSE(state.world_nudge.waiting_world.has_value()) << "the task took the waiting world";
        }
        // Quiet and loud prompts are both recorded. A skip must leave the list alone, so the world
        // can still be prompted later that day.
        if (std::holds_alternative<NudgePrompt>(decision)) {
            auto expected_worlds = worlds_before;
            // The world is added at the end and earlier entries stay.
            expected_worlds.push_back("wrld_a");
            EXPECT_EQ(state.world_nudge.prompted_worlds, expected_worlds);
            EXPECT_EQ(state.world_nudge.last_prompt_at, now_ms);
        } else {
            EXPECT_EQ(state.world_nudge.prompted_worlds, worlds_before);
        }
    }
}

TEST(WorldNudgeDecision, APromptedWorldIsNotPromptedAgainTheSameDay)
{
    EngineState state = promptable();
    EXPECT_EQ(decision_text(decide_world_nudge(state, 3, now_ms)), "loud prompt");
    // The first decision took the waiting world, so it has to be set again or the second would end
    // as "replaced".
    state.world_nudge.waiting_world = "wrld_a";
    state.world_nudge.join_count = 5;
    // 40 minutes is past the 20 minute limit between prompts, which leaves the day's list as the
    // reason to skip. The join number only has to match the state; it need not follow on from 3.
    EXPECT_EQ(decision_text(decide_world_nudge(state, 5, now_ms + 40 * minute)), "already_nudged");
}

namespace {

// Runs the whole path with a clock the test moves: join() prepares the state,
// spawn_new_world_nudge() sets the timer, the timer hands a job to the pool when the wait is over,
// and run_decisions() runs it.
struct NudgeTask : ::testing::Test {
    NudgeTask()
    {
        // Takes over only the conditions for a prompt. The waiting world and the join count are
        // left to join(), so the numbers come from the engine's own state.
        auto state = lock_state(*f);
        auto base = promptable();
        state->settings.token = base.settings.token;
        state->settings.world_join_notify = true;
        state->session.vrchat_running = true;
        state->capture = base.capture;
        state->moment = base.moment;
    }

    // What the world-join handling does for a join that waits for its prompt.
    std::uint64_t join(std::string world)
    {
        auto state = lock_state(*f);
        // Copies the id first, because the waiting world below takes the string by move.
        state->session.vrc.world_id = world;
        state->world_nudge.join_count += 1;
        state->world_nudge.waiting_world = std::move(world);
        // The caller passes this number on to the spawned task, which uses it to notice a later
        // join.
        return state->world_nudge.join_count;
    }

    // Runs the world-nudge jobs the timer has handed to the pool.
    std::size_t run_decisions() { return f.tasks->run_named(world_nudge_job); }

    // Reads the log without emptying it, so lines add up over a test.
    std::vector<std::string> nudge_lines()
    {
        std::vector<std::string> out;
        for (auto const& line : log.lines())
            if (line.starts_with("[nudge]"))
                out.push_back(line);
        return out;
    }

    LogCapture log;
    EngineFixture f;
};

}

TEST_F(NudgeTask, ALaterJoinReplacesTheEarlierWorld)
{
    spawn_new_world_nudge(*f, join("wrld_a"));
    f.clock->advance(30'000);
    spawn_new_world_nudge(*f, join("wrld_b"));
    // The line is there before any job has run: the second spawn itself ends the first wait.
    EXPECT_EQ(nudge_lines(), std::vector<std::string> { "[nudge] ワールドの撮影の通知は出しません: replaced" })
        << "the earlier world's wait ends with the later join";
    // One entry for two joins, so the replaced wait has left the timer.
    EXPECT_EQ(f.engine->timer.pending_names(), std::vector<std::string> { "world-nudge" });
    EXPECT_EQ(lock_state(*f)->world_nudge.waiting_world, "wrld_b");

    // 30 + 45 = 75 s after the first join, when its decision would have been due, but only 45 s
    // after the second.
    f.clock->advance(45'000);
    EXPECT_EQ(run_decisions(), 0u) << "nothing is decided at the first world's time";
    // 45 + 29.999 = 74.999 s after the second join, one millisecond short.
    f.clock->advance(29'999);
    EXPECT_EQ(run_decisions(), 0u) << "the second world is decided 75 s after its own join";
    f.clock->advance(1);
    EXPECT_EQ(run_decisions(), 1u);
    EXPECT_EQ(nudge_lines().size(), 1u) << "the second world is prompted";
    auto state = lock_state(*f);
    EXPECT_EQ(state->world_nudge.prompted_worlds, std::vector<std::string> { "wrld_b" });
    // The prompt is stamped in server time, here with an offset of 0. The clock has not moved
    // since the decision, so the values must be equal.
    EXPECT_EQ(state->world_nudge.last_prompt_at, server_time_ms(local_now_ms(*f), 0));
    EXPECT_FALSE(state->world_nudge.waiting_world.has_value());
}

TEST_F(NudgeTask, KeepsTwentyMinutesFromTheHourlyPrompt)
{
    struct Case {
        std::uint64_t minutes_after_hourly;
        bool prompted;
    };
    for (auto const c : { Case { 15, false }, Case { 25, true } }) {
        SCOPED_TRACE(c.minutes_after_hourly);
        {
            auto state = lock_state(*f);
            // Starts each case without prompted worlds, stamps or join numbers from the one
            // before.
            state->world_nudge = {};
            // The hourly prompt lies this far before the moment the task decides.
            state->world_nudge.last_hourly_prompt_at = local_now_ms(*f) + world_nudge_wait_ms - c.minutes_after_hourly * minute;
        }
        spawn_new_world_nudge(*f, join("wrld_a"));
        f.clock->advance(world_nudge_wait_ms);
        EXPECT_EQ(run_decisions(), 1u);
        auto const prompted = lock_state(*f)->world_nudge.prompted_worlds;
        EXPECT_EQ(prompted.size(), c.prompted ? 1u : 0u);
        if (!c.prompted) {
            EXPECT_EQ(log.count("[nudge] ワールドの撮影の通知は出しません: recent_notify"), 1u);
        }
    }
    // The log was kept over both cases, so the single line is the skip of the 15 minute case.
    EXPECT_EQ(nudge_lines().size(), 1u) << "a shown prompt writes no skip line";
}

TEST_F(NudgeTask, WaitsOnTheTimerWithoutHoldingAWorker)
{
    spawn_new_world_nudge(*f, join("wrld_a"));
    EXPECT_TRUE(f.tasks->pending_names().empty()) << "the wait holds no pool worker";
    EXPECT_EQ(f.engine->timer.pending_names(), std::vector<std::string> { "world-nudge" });
    // One millisecond before the end of the wait the pool must still be empty.
    f.clock->advance(world_nudge_wait_ms - 1);
    EXPECT_TRUE(f.tasks->pending_names().empty());
    f.clock->advance(1);
    EXPECT_EQ(f.tasks->pending_names(), std::vector<std::string> { "world-nudge" }) << "the decision runs as a job at its time";
    // The timer only queues the job; the state changes when the pool runs it.
    EXPECT_EQ(run_decisions(), 1u);
    EXPECT_EQ(lock_state(*f)->world_nudge.prompted_worlds, std::vector<std::string> { "wrld_a" });
}
