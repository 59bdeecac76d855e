// SPDX-License-Identifier: MIT
#include "app/engine/vrchat_link.h"

#include "support/link_double.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::LinkFixture;
using velmarin::testing::LogCapture;
namespace ev = velmarin::vrc_log;

namespace {

OscqObservation port(std::uint16_t p) { return OscqObservation::of(p); }
// An observation that was made and found no port. It differs from `not_yet`, where none was made,
// and note_oscq_port() writes different lines for the two.
OscqObservation const no_port = OscqObservation::of(std::nullopt);
OscqObservation const not_yet {};

// Two distinct ids are enough: the tests only need "the same world" and "another world".
std::string const world_a = "wrld_aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
std::string const world_b = "wrld_bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb";

}

// Checks the folding on plain values, without an engine. The live handler is tested for the same
// three events in OscEventsMoveTheEndpointsAndResetTheCamera.
TEST(FoldOscEvent, AdvertiseWithdrawAndFail)
{
    struct Case {
        char const* what;
        LogOscState before;
        VrcLogEvent event;
        LogOscState after;
    };
    // Each state is the port from the log followed by the start-failed mark. An advertisement
    // replaces the port and clears the mark. A withdrawal also clears the mark, but it removes the
    // port only when it names the same one: 9001 stays when 9002 is withdrawn. A failed start sets
    // the mark and keeps the port.
    Case const cases[] = {
        { "advertised", { std::nullopt, true }, ev::OscQueryAdvertised { 9001 }, { 9001, false } },
        { "replaced", { 9001, false }, ev::OscQueryAdvertised { 9002 }, { 9002, false } },
        { "withdrawn", { 9001, true }, ev::OscQueryUnadvertised { 9001 }, { std::nullopt, false } },
        { "other port withdrawn", { 9001, true }, ev::OscQueryUnadvertised { 9002 }, { 9001, false } },
        { "start failed", { 9001, false }, ev::OscStartFailed {}, { 9001, true } },
        { "other event", { 9001, true }, ev::LeftRoom {}, { 9001, true } },
    };
    for (auto const& c : cases) {
        LogOscState state = c.before;
        fold_osc_event(state, c.event);
        EXPECT_EQ(state, c.after) << c.what;
    }
    EXPECT_EQ(log_event_kind(ev::OscStartFailed {}), vrc_log_osc_start_failed);
    // The value carries the port of an OSCQuery event; an event without a port, such as joining a
    // world, gives 0.
    EXPECT_EQ(log_event_value(ev::OscQueryUnadvertised { 9005 }), 9005);
    EXPECT_EQ(log_event_value(ev::Joining { world_a, "x" }), 0);
}

// All steps share one note, so each row is compared with the row before it. Moving or removing a
// row changes the lines expected after it.
TEST(NoteOscqPort, WritesOnlyChanges)
{
    struct Step {
        OscqObservation port;
        bool failed;
        char const* reason;
        char const* line; // nullptr: nothing written
    };
    // Port and mark are compared separately and share one line. From 9000 without the mark to 9001
    // with it, both parts appear; from 9001 with the mark to 9001 without it, only the mark is
    // named. The first row writes nothing, although the mark is set, because no observation has
    // been made before or now.
    Step const steps[] = {
        { not_yet, true, "history", nullptr },
        { no_port, false, "history", "[oscq] ポートは分かりません（history）" },
        { no_port, false, "live", nullptr },
        { port(9000), false, "live", "[oscq] ポート 9000（live）" },
        { port(9001), true, "live", "[oscq] ポート 9000 → 9001・OSC を始められなかった印を立てました（Could not Start OSC）（live）" },
        { port(9001), true, "middle", nullptr },
        { port(9001), false, "live", "[oscq] OSC を始められなかった印を下ろしました（live）" },
        { no_port, true, "reset", "[oscq] ポート 9001 を忘れました・OSC を始められなかった印を立てました（Could not Start OSC）（reset）" },
        { not_yet, false, "reset", "[oscq] ポートは分かりません・OSC を始められなかった印を下ろしました（reset）" },
        // The mark counts as clear while the old observation was not yet made.
        { port(9002), true, "history", "[oscq] ポート 9002・OSC を始められなかった印を立てました（Could not Start OSC）（history）" },
        { not_yet, true, "reset", "[oscq] ポート 9002 を忘れました（reset）" },
    };
    LogCapture log;
    OscqNote note;
    for (auto const& step : steps) {
        note_oscq_port(note, step.port, step.failed, step.reason);
        // take() empties the capture, so each step sees only its own line.
        auto lines = log.take();
        if (step.line)
            EXPECT_EQ(lines, std::vector<std::string> { step.line }) << step.line;
        else
            EXPECT_TRUE(lines.empty()) << step.reason << ": " << (lines.empty() ? "" : lines[0]);
        // The note takes over the new values even when nothing is written; otherwise a later step
        // would be compared with an outdated one.
        EXPECT_EQ(note.port, step.port);
        EXPECT_EQ(note.start_failed, step.failed);
    }
}

TEST(RecordHistoryEvent, KeepsCameraEventsWhileTheListExists)
{
    std::optional<std::vector<HistoryEvent>> events;
    // An empty optional means that no events are being collected. Recording must not create the
    // list by itself.
    record_history_event(events, 7, 9001);
    EXPECT_FALSE(events.has_value()) << "no list, nothing kept";

    // From here the list exists but is empty, which is enough for events to be kept.
    events.emplace();
    record_history_event(events, 0, 5);
    record_history_event(events, 6, 5);
    record_history_event(events, 7, 9001);
    record_history_event(events, 8, 9001);
    record_history_event(events, 9, 1234);
    // Of the five events, kinds 0 and 6 are dropped. Kinds 7 and 8 keep their port, while kind 9
    // is stored with 0 in place of the 1234 passed in.
    EXPECT_EQ(*events, (std::vector<HistoryEvent> { { 7, 9001 }, { 8, 9001 }, { 9, 0 } }));
}

TEST(LiveLogEvent, OscEventsMoveTheEndpointsAndResetTheCamera)
{
    LinkFixture l;
    {
        auto state = l.state();
        // Makes 9005 the port in use before the log names one, so that the advertisement of 9001
        // is a real change of port and not a first find.
        state->session.oscquery.probe_endpoint = 9005;
        state->session.recompute_endpoint();
        state->session.camera.state = CameraState::Open;
    }
    on_vrc_log_event(l.engine, ev::OscQueryAdvertised { 9001 });
    {
        auto state = l.state();
        EXPECT_EQ(state->session.oscquery.log_endpoint, 9001);
        EXPECT_EQ(state->session.oscquery.probe_endpoint, std::nullopt) << "a differing probe port is forgotten";
        EXPECT_EQ(state->session.oscquery.effective, 9001);
        EXPECT_EQ(state->session.camera.state, CameraState::Unknown) << "the chosen port changed";
    }
    on_vrc_log_event(l.engine, ev::OscStartFailed {});
    EXPECT_TRUE(l.state()->session.oscquery.osc_start_failed);
    // With the probe port already forgotten, withdrawing the log port leaves nothing to fall back
    // on, so no port is in use afterwards.
    on_vrc_log_event(l.engine, ev::OscQueryUnadvertised { 9001 });
    {
        auto state = l.state();
        EXPECT_EQ(state->session.oscquery.effective, std::nullopt);
        EXPECT_FALSE(state->session.oscquery.osc_start_failed);
    }
    // The numbers follow the order of the events above: 7 for the advertisement, 9 for the failed
    // start, 8 for the withdrawal.
    EXPECT_EQ(l.hooks->take(), (std::vector<std::string> { "on_shutter_line 7", "on_shutter_line 9", "on_shutter_line 8" }));
    EXPECT_EQ(l.statuses(), 3u) << "every live event ends with a status push";
}

TEST(LiveLogEvent, NewWorldsStartTheNudge)
{
    struct Step {
        char const* what;
        VrcLogEvent event;
        bool notify;
        bool nudged;
        std::optional<std::string> waiting;
    };
    // The rows run in one engine and depend on each other. A join is nudged when it leads to a
    // world other than the last one joined, so k2 and k4 count. The first world after a start or a
    // quit has nothing to differ from. Every row that is not nudged also ends the wait of an
    // earlier world.
    Step const steps[] = {
        { "the first world since the start", ev::Joining { world_a, "k1" }, true, false, std::nullopt },
        { "a new world", ev::Joining { world_b, "k2" }, true, true, world_b },
        { "the same world again", ev::Joining { world_b, "k3" }, true, false, std::nullopt },
        { "back to the first world", ev::Joining { world_a, "k4" }, true, true, world_a },
        { "prompts switched off", ev::Joining { world_b, "k5" }, false, false, std::nullopt },
        { "VRChat quits", ev::Quitting {}, true, false, std::nullopt },
        { "the first world after the quit", ev::Joining { world_a, "k6" }, true, false, std::nullopt },
    };
    LogCapture log;
    LinkFixture l;
    l.state()->session.guide_world_ready = true;
    std::uint64_t joins = 0;
    for (auto const& step : steps) {
        l.state()->settings.world_join_notify = step.notify;
        // Set again for each row, since handling the event clears it; otherwise only the first row
        // would prove anything.
        l.state()->session.guide_world_ready = true;
        on_vrc_log_event(l.engine, step.event);
        // Adds 1 for a nudged row and 0 for the others, so the total is 2 at the end. The join
        // count and the log line, which is never taken out, must both keep up with it.
        joins += step.nudged;
        auto state = l.state();
        EXPECT_EQ(state->world_nudge.waiting_world, step.waiting) << step.what;
        EXPECT_EQ(state->world_nudge.join_count, joins) << step.what;
        EXPECT_FALSE(state->session.guide_world_ready) << step.what << ": a world line settles where the player is";
        EXPECT_EQ(log.count("[nudge] 新しいワールドに入りました。75 秒後に撮影の通知を出すか決めます"), joins) << step.what;
    }
    auto const today = today_key(l.engine);
    auto state = l.state();
    EXPECT_EQ(state->session.vrc.world_id, world_a);
    EXPECT_EQ(state->world_nudge.last_joined_world, world_a);
    EXPECT_EQ(state->world_nudge.prompted_day, today) << "the day the prompts are counted for";
}

TEST(LiveLogEvent, WorldsAlreadyPromptedCountForOneServiceDay)
{
    LinkFixture l;
    auto const today = today_key(l.engine);
    // Puts the engine back to "last in world_a, already prompted for world_b". The second use
    // needs this as well, because the first join has made world_b the last world and joining it
    // again would not count as new.
    auto seen_today = [&](std::string day) {
        auto state = l.state();
        state->settings.world_join_notify = true;
        state->world_nudge.last_joined_world = world_a;
        state->world_nudge.prompted_day = std::move(day);
        state->world_nudge.prompted_worlds = { world_b };
    };
    seen_today(today);
    on_vrc_log_event(l.engine, ev::Joining { world_b, "k" });
    EXPECT_EQ(l.state()->world_nudge.waiting_world, std::nullopt) << "already prompted today";
    EXPECT_EQ(l.state()->world_nudge.join_count, 0u);

    // With a stored day other than today the list no longer applies: it is emptied, the day moves
    // to today and world_b may be prompted again.
    seen_today("2000-01-01");
    on_vrc_log_event(l.engine, ev::Joining { world_b, "k" });
    EXPECT_EQ(l.state()->world_nudge.waiting_world, world_b) << "the list was of another day";
    EXPECT_EQ(l.state()->world_nudge.prompted_day, today);
    // The world is not put on the list yet. That happens when the prompt is decided, after the
    // wait.
    EXPECT_TRUE(l.state()->world_nudge.prompted_worlds.empty());
    EXPECT_EQ(l.state()->world_nudge.join_count, 1u);
}

TEST(LiveLogEvent, WithoutCaptureHooksTheEngineStillFollowsVRChat)
{
    // This fixture installs no capture hooks. World tracking and the status push must work without
    // them.
    velmarin::testing::EngineFixture f;
    on_vrc_log_event(*f.engine, ev::Joining { world_a, "k1" });
    EXPECT_EQ(lock_state(*f.engine)->session.vrc.world_id, world_a);
    EXPECT_EQ(f.shell->count("status"), 1u);
}

TEST(NoteLogErrorsOnly, SetsTheFlagAndSaysSo)
{
    LogCapture log;
    LinkFixture l;
    // The two counts go into the line as given, error lines first and other lines second. Calling
    // the function directly leaves out the detector and its waiting time, which
    // QuietRestrictedLogIsReportedAfterFiveMinutes covers.
    note_log_errors_only(l.engine, 200, 0);
    EXPECT_TRUE(l.state()->session.osc.log_only_errors);
    EXPECT_EQ(log.lines(), std::vector<std::string> { "[vrc] VRChat のログがエラーの行だけです（ログを絞る設定の可能性）（エラー 200 行・ほか 0 行。OSCQuery の行・シャッターの行もログに出ません）" });
}
