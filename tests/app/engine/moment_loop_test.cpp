// SPDX-License-Identifier: MIT
#include "app/engine/moment_loop.h"

#include "app/engine/clip_uploader.h"
#include "app/engine/kept_clips.h"
#include "app/engine/notice_fixture.h"
#include "app/engine/staged_clip.h"
#include "app/engine/user_messages.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "support/log_capture.h"
#include "support/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

using namespace velmarin;
using velmarin::testing::EngineFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;
using velmarin::testing::LogCapture;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The fixture clock's wall time: 2023-11-14 22:13:20 UTC, service day 2023-11-15 at +09:00.
constexpr std::uint64_t t0 = 1'700'000'000'000;
// t0 is 07:13 at +09:00, past the change of the service day at five, so the day equals the
// calendar date there. Targets and answers of "today" have to carry this string to match the
// engine's own day.
constexpr char const* today = "2023-11-15";

// One slot as the service describes it. The times start as null, the form of a slot that is not
// open; callers that open a slot fill them in.
Json slot_status(std::string slot, std::string kind, std::string state, bool posted = false)
{
    return {
        { "slot", std::move(slot) },
        { "kind", std::move(kind) },
        { "state", std::move(state) },
        { "started_at", nullptr },
        { "window_ends_at", nullptr },
        { "deadline", nullptr },
        { "posted", posted },
    };
}

// An answer of a day with NOW still waiting and nothing open.
Json quiet_moment(std::string day = today)
{
    return {
        { "day", std::move(day) },
        { "active", nullptr },
        { "now", slot_status("now", "now", "waiting") },
        { "posted_slots", Json::array() },
        { "server_now", t0 },
    };
}

// An answer with NOW open from t0 - 60 s until t0 + 5 min (deadline t0 + 15 min).
Json now_open_moment(std::string day = today)
{
    // Builds on the quiet answer and overwrites what differs, so a field added there reaches the
    // open answers too.
    Json m = quiet_moment(day);
    Json now = slot_status("now", "now", "active");
    now["started_at"] = t0 - 60'000;
    now["window_ends_at"] = t0 + 300'000;
    now["deadline"] = t0 + 900'000;
    // An open NOW appears twice in the answer, under its own key and as the active slot. Tests
    // that change one copy, such as the posted flag under "active", leave the other as it is.
    m["now"] = now;
    m["active"] = now;
    return m;
}

// An answer in which an hourly slot is active and NOW is still waiting. The window closes at t0 +
// 10 min and the deadline follows at t0 + 30 min, so a late clip is possible in between.
Json hourly_open_moment(std::string slot = "h21")
{
    Json m = quiet_moment();
    Json active = slot_status(slot, "hourly", "active");
    active["started_at"] = t0 - 60'000;
    active["window_ends_at"] = t0 + 600'000;
    active["deadline"] = t0 + 1'800'000;
    m["active"] = active;
    return m;
}

// Turns test JSON into a Moment by way of its text, so the same builders serve for service answers
// and for state that a test sets directly.
Moment read_moment(Json const& j)
{
    return MUST(read_json_text<Moment>(j.dump()));
}

// Gives each test its own fake service and log capture, plus helpers for an engine that is ready
// to poll. The expected notices are English texts, so the language is fixed as well.
struct MomentLoopTest : ::testing::Test {
    // Both the environment variable and the current language are set, so that the language of the
    // machine running the tests has no influence on the compared texts.
    MomentLoopTest()
    {
        velmarin::testing::set_env("VELMARIN_LANG", "en");
        set_current_lang(Lang::En);
    }
    // Sets English again for whatever runs next, since a test here adopts another locale from the
    // service.
    ~MomentLoopTest() override { set_current_lang(Lang::En); }

    // The address is that of the fake service, and the token is the one expected later in the
    // Authorization header.
    Settings signed_in_settings()
    {
        Settings settings = default_settings();
        settings.server_url = service.base_url();
        settings.token = "device-token";
        return settings;
    }

    // An engine signed in to the fake service, with VRChat running.
    std::unique_ptr<EngineFixture> engine(Settings settings)
    {
        auto f = std::make_unique<EngineFixture>(std::move(settings));
        // The first star reaches the fixture and the second its engine. Without vrchat_running a
        // poll sends no request, so tests of that case switch it off again.
        lock_state(**f)->session.vrchat_running = true;
        return f;
    }
    std::unique_ptr<EngineFixture> engine() { return engine(signed_in_settings()); }

    // Sets the standing answer for the poll. A later call replaces it, which is how tests let the
    // service change its mind between two polls.
    void answer(Json const& moment) { service.on("GET", "/api/moment", FakeAnswer::json(200, moment.dump())); }

    LogCapture log;
    // Engines are created inside the tests and are destroyed before this member, so the service
    // outlives those that call it.
    FakeService service;
};

// A server slot with the fields that decide whether it is spent. Without a deadline, a target is
// judged by its day and by the posted slots.
CaptureSlot slot_on(std::string day, std::string slot, std::optional<std::uint64_t> deadline)
{
    CaptureSlot target;
    target.deadline = deadline;
    target.day = std::move(day);
    target.slot = std::move(slot);
    return target;
}

// A capture without a service slot: day, slot name and deadline stay unset.
CaptureSlot local_slot()
{
    CaptureSlot target;
    target.local = true;
    return target;
}

// Has no file paths, which is enough for deciding whether a post is due. Tests that delete or send
// clips fill in the files themselves.
QueuedClip queued(std::string day, std::string slot)
{
    QueuedClip clip;
    clip.day = std::move(day);
    clip.slot = std::move(slot);
    return clip;
}

}

// The wait is the time to the earliest start still ahead plus 1,500 ms, capped at 60,000 ms. A
// start in 10 s gives 11,500; one in 58,499 ms gives 59,999; one in 58,500 ms reaches the cap.
// With no start ahead the wait is the cap.
TEST(NextPollWait, FollowsTheEarliestLaterStart)
{
    // Puts the number into the JSON as raw text, so that a negative or fractional value reaches
    // the parser exactly as written.
    auto window = [](std::string earliest) { return MUST(parse_json_strict(R"({"earliest":)" + earliest + "}")); };
    struct Case {
        char const* name;
        std::optional<std::uint64_t> server_now;
        std::optional<std::uint64_t> next_start;
        std::optional<std::uint64_t> now_starts_at;
        std::optional<std::string> earliest;
        std::uint64_t want;
    };
    // NOW's own start takes part in the choice: 5 s ahead beats a slot 30 s ahead and gives 6,500.
    // The window's earliest time counts when NOW's start is unknown or past. With the start 20 s
    // ahead the result is 21,500, and the earlier 4,500 is not used.
    Case const cases[] = {
        { "next slot in 10 s", t0, t0 + 10'000, {}, {}, 11'500 },
        { "next slot in 20 s", t0, t0 + 20'000, {}, {}, 21'500 },
        { "next slot in 2 min", t0, t0 + 120'000, {}, {}, 60'000 },
        { "nothing later", t0, {}, {}, {}, 60'000 },
        { "start already passed", t0, t0 - 5'000, {}, {}, 60'000 },
        { "exactly at the cap", t0, t0 + 58'500, {}, {}, 60'000 },
        { "just under the cap", t0, t0 + 58'499, {}, {}, 59'999 },
        { "NOW opens first", t0, t0 + 30'000, t0 + 5'000, {}, 6'500 },
        { "earliest of the NOW window", t0, t0 + 30'000, {}, std::to_string(t0 + 3'000), 4'500 },
        { "window ignored while NOW's start is later", t0, {}, t0 + 20'000, std::to_string(t0 + 3'000), 21'500 },
        { "window used when NOW's start passed", t0, {}, t0 - 1, std::to_string(t0 + 3'000), 4'500 },
        { "negative earliest", t0, {}, {}, "-5", 60'000 },
        { "fractional earliest", t0, {}, {}, "1700000003000.5", 60'000 },
        { "no server_now: local time is the reference", {}, t0 + 10'000, {}, {}, 11'500 },
        { "no server_now: earlier than local time", {}, t0 - 10'000, {}, {}, 60'000 },
    };
    for (auto const& c : cases) {
        Moment m = read_moment(quiet_moment());
        // Assigned even when absent, because the quiet answer brings a server_now of its own that
        // would hide the fallback to local time.
        m.server_now = c.server_now;
        m.next_start = c.next_start;
        m.now_starts_at = c.now_starts_at;
        if (c.earliest)
            m.now_window = window(*c.earliest);
        // The second argument is the local time, which serves as the reference when the answer has
        // no server_now.
        EXPECT_EQ(next_poll_wait(m, t0), c.want) << c.name;
    }
}

// The poll leaves its result in next_poll_wait_ms, and day_loop_pass takes it out and returns it.
// A start 20 s ahead gives 20,000 + 1,500 = 21,500.
TEST_F(MomentLoopTest, PollStoresTheNextWaitForTheDayLoop)
{
    auto f = engine();
    Json m = quiet_moment();
    m["next_start"] = t0 + 20'000;
    answer(m);
    EXPECT_EQ(day_loop_pass(**f), 21'500u);
    EXPECT_FALSE(lock_state(**f)->next_poll_wait_ms.has_value()) << "the day loop takes the wait";
    auto const request = service.requests().at(0);
    EXPECT_EQ(request.path, "/api/moment");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token");

    // A start two minutes ahead would give 121,500, so the cap of 60,000 applies.
    m["next_start"] = t0 + 120'000;
    answer(m);
    EXPECT_EQ(day_loop_pass(**f), 60'000u);
    EXPECT_TRUE(lock_state(**f)->moment.has_value());
}

TEST_F(MomentLoopTest, NothingIsAskedWithoutATokenOrWithoutVrchat)
{
    answer(now_open_moment());
    {
        auto f = engine(default_settings());
        // The address is filled in although there is no token, so a request sent by mistake would
        // reach the fake service and be counted.
        lock_state(**f)->settings.server_url = service.base_url();
        // Without a poll there is no stored wait, and the pass falls back to one minute.
        EXPECT_EQ(day_loop_pass(**f), 60'000u);
        EXPECT_FALSE(run_moment_poll(**f).requested);
    }
    {
        auto f = engine();
        // Here the token is present and VRChat is not running; that alone has to hold the request
        // back.
        lock_state(**f)->session.vrchat_running = false;
        EXPECT_FALSE(run_moment_poll(**f).requested);
    }
    EXPECT_EQ(service.request_count(), 0u);
}

// A run of failures is logged at its start and summed up at its end, so a long outage does not
// fill the log. The count lives in moment_loop and is reset by a good poll.
TEST_F(MomentLoopTest, RepeatedFailuresLogOnceAndTheRecoveryCountsThem)
{
    auto f = engine();
    service.on("GET", "/api/moment", FakeAnswer::json(503, R"({"error":"busy"})"));
    // Each round polls twice, once directly and once through the day loop, so three rounds make
    // the six failures checked below.
    for (int i = 0; i < 3; ++i) {
        auto report = run_moment_poll(**f);
        EXPECT_TRUE(report.requested);
        EXPECT_FALSE(report.succeeded);
        EXPECT_EQ(day_loop_pass(**f), 60'000u) << "a failed poll stores no wait";
    }
    EXPECT_EQ(log.count("[api] /api/moment を読めません: "), 1u);
    {
        auto state = lock_state(**f);
        EXPECT_EQ(state->moment_loop.fail_count, 6u);
        EXPECT_TRUE(state->error.has_value());
        // Marks the error as one the poll itself has shown, which is what permits the next good
        // poll to remove it.
        EXPECT_TRUE(state->error_clears_on_poll);
        EXPECT_FALSE(state->moment.has_value());
    }

    answer(quiet_moment());
    // One good answer ends the run: it writes the recovery line with the count, clears the error
    // and forgets the failure's label.
    EXPECT_TRUE(run_moment_poll(**f).succeeded);
    EXPECT_EQ(log.count("[api] /api/moment を読めるようになりました（HTTP 503 が 6 回続いたあと）"), 1u);
    auto state = lock_state(**f);
    EXPECT_FALSE(state->error.has_value()) << "the poll's own error is cleared";
    EXPECT_FALSE(state->moment_loop.fail_label.has_value());
}

// The same rule through moment_poll, which returns no report here, so the log is what shows the
// count.
TEST_F(MomentLoopTest, ThreeFailedPollsAndTheRecoveryLine)
{
    auto f = engine();
    service.on("GET", "/api/moment", FakeAnswer::json(503, "{}"));
    for (int i = 0; i < 3; ++i)
        moment_poll(**f);
    answer(quiet_moment());
    moment_poll(**f);
    EXPECT_EQ(log.count("[api] /api/moment を読めません: "), 1u);
    EXPECT_EQ(log.count("[api] /api/moment を読めるようになりました（HTTP 503 が 3 回続いたあと）"), 1u);

    // A different failure after the recovery is logged again.
    service.on("GET", "/api/moment", FakeAnswer::json(200, "not Json"));
    // A 200 answer that cannot be parsed is a failure too. The captured log was not emptied, so
    // the second report brings the count to 2.
    moment_poll(**f);
    EXPECT_EQ(log.count("[api] /api/moment を読めません: "), 2u);
}

TEST_F(MomentLoopTest, AnErrorShownElsewhereStaysThroughFailedAndGoodPolls)
{
    auto f = engine();
    // Shown with ClearsOnPoll::No, so the error does not belong to the poll: a failed poll must
    // not overwrite it and a good one must not clear it.
    show_error(**f, Error::message("The clip could not be saved"), ClearsOnPoll::No);
    // A copy taken before the polls, so that the comparison covers the whole error and not merely
    // its presence.
    auto const shown = lock_state(**f)->error;
    service.on("GET", "/api/moment", FakeAnswer::json(500, "{}"));
    moment_poll(**f);
    EXPECT_EQ(lock_state(**f)->error, shown);
    answer(quiet_moment());
    moment_poll(**f);
    EXPECT_EQ(lock_state(**f)->error, shown);
}

// A 401 is treated differently from the other failures: it removes the token and signs out once,
// even while an unrelated error is on display.
TEST_F(MomentLoopTest, RefusedTokenSignsOutEvenOverAnotherError)
{
    auto f = engine();
    show_error(**f, Error::message("Something else"), ClearsOnPoll::No);
    service.on("GET", "/api/moment", FakeAnswer::json(401, "{}"));
    moment_poll(**f);
    EXPECT_FALSE(lock_state(**f)->settings.token.has_value());
    EXPECT_EQ(f->shell->sign_outs(), 1);
}

// What stops the second announcement is last_notified_slot, written as day/slot, for example
// 2023-11-15/now. It is part of the settings, so it carries over to a new run, while arming the
// capture happens again each time.
TEST_F(MomentLoopTest, AnActiveSlotIsAnnouncedOnceAcrossRestarts)
{
    answer(now_open_moment());
    Settings kept;
    {
        auto f = engine();
        auto first = run_moment_poll(**f);
        ASSERT_TRUE(first.prompt.has_value());
        EXPECT_EQ(first.prompt->slot.slot, "now");
        EXPECT_EQ(first.prompt->tone, PromptTone::Normal);
        EXPECT_FALSE(run_moment_poll(**f).prompt.has_value()) << "announced once in a run";
        auto state = lock_state(**f);
        EXPECT_EQ(state->settings.last_notified_slot, std::string(today) + "/now");
        // Points into the capture inside the state, so it may be used only while the state handle
        // is held.
        auto const* armed = state->capture.get_if<CaptureArmed>();
        ASSERT_NE(armed, nullptr);
        EXPECT_EQ(armed->target.slot, "now");
        // Copied out before the first engine goes away; the second one is built from this copy.
        kept = state->settings;
    }

    // A new run starts with the settings the last one saved.
    auto restarted = engine(kept);
    auto again = run_moment_poll(**restarted);
    EXPECT_TRUE(again.succeeded);
    EXPECT_FALSE(again.prompt.has_value());
    // A restart loses the armed capture, and the poll restores it from the answer without a second
    // notice.
    EXPECT_TRUE(lock_state(**restarted)->capture.holds<CaptureArmed>()) << "armed, not announced";
}

// Each case holds the notice back for one reason. The slot must not be noted as announced either,
// since last_notified_slot would then block a later notice for it.
TEST_F(MomentLoopTest, SlotsThatAreNotAnnounced)
{
    struct Case {
        char const* name;
        Json moment;
        std::function<void(EngineState&)> setup;
    };
    Json posted = now_open_moment();
    // Changes the active copy alone; the one under "now" still says that nothing is posted.
    posted["active"]["posted"] = true;
    Case const cases[] = {
        { "NOW notices off", now_open_moment(), [](EngineState& s) { s.settings.now = false; } },
        { "hourly notices off", hourly_open_moment(), [](EngineState& s) { s.settings.hourly = false; } },
        { "already posted", posted, [](EngineState&) {} },
        { "a recording is running", now_open_moment(), [](EngineState& s) { s.capture = CaptureMachine(CaptureRecording { slot_on(today, "h20", {}), true }); } },
    };
    for (auto const& c : cases) {
        answer(c.moment);
        auto f = engine();
        // The handle lasts until the end of this statement, so the setup runs with the state held
        // and the poll below can take it again.
        c.setup(*lock_state(**f));
        auto report = run_moment_poll(**f);
        EXPECT_TRUE(report.succeeded) << c.name;
        EXPECT_FALSE(report.prompt.has_value()) << c.name;
        EXPECT_FALSE(lock_state(**f)->settings.last_notified_slot.has_value()) << c.name;
    }
}

// The longer text with the camera hint is for the first notice of an installation. The poll then
// sets first_notified, and later notices get the short text.
TEST_F(MomentLoopTest, TheFirstNowPromptAsksToOpenTheCamera)
{
    answer(now_open_moment());
    auto f = engine();
    auto first = run_moment_poll(**f);
    ASSERT_TRUE(first.prompt.has_value());
    EXPECT_EQ(first.prompt->title, "NOW! 📸");
    EXPECT_EQ(first.prompt->body, "NOW! Everyone at once. Open the VRChat camera and press the shutter to record 3 seconds of the camera view");
    EXPECT_TRUE(first.prompt->until_slot_end);
    EXPECT_EQ(first.prompt->deadline, t0 + 300'000) << "the prompt stays until NOW's window ends";
    EXPECT_TRUE(lock_state(**f)->settings.first_notified);
    // Reads the settings file itself: the flag must be on disk, or the longer text would come back
    // after a restart.
    EXPECT_NE(velmarin::testing::read_text(f->settings_path()).find("\"first_notified\": true"), std::string::npos);

    // The next day's NOW uses the plain text; without a window end it stays 10 minutes.
    Json next = now_open_moment("2023-11-16");
    // The new day makes a new day/slot key, without which the poll would stay silent. With the
    // window's end removed, the prompt's deadline becomes t0 + 600,000, ten minutes from the
    // service's time.
    next["active"]["window_ends_at"] = nullptr;
    answer(next);
    auto later = run_moment_poll(**f);
    ASSERT_TRUE(later.prompt.has_value());
    EXPECT_EQ(later.prompt->body, "NOW! Everyone at once. Open the camera and press the shutter to record 3 seconds");
    EXPECT_EQ(later.prompt->deadline, t0 + 600'000);
}

// The hourly notice has a first-time text of its own, and unlike NOW's it is not kept up until the
// slot ends.
TEST_F(MomentLoopTest, TheFirstHourlyPromptNamesTheTenMinutes)
{
    answer(hourly_open_moment());
    auto f = engine();
    auto report = run_moment_poll(**f);
    ASSERT_TRUE(report.prompt.has_value());
    EXPECT_EQ(report.prompt->title, "Press the shutter to record! 📸");
    EXPECT_EQ(report.prompt->body, "Open the VRChat camera and press the shutter to record 3 seconds of the camera view (within 10 minutes)");
    EXPECT_FALSE(report.prompt->until_slot_end);
}

// Two things can mute an hourly notice: a world notice shortly before it, or a clip already posted
// today together with the after_first_clip setting. "stop" suppresses, "soften" makes it quiet and
// "same" changes nothing; without a post today the setting has no effect.
TEST_F(MomentLoopTest, HourlyPromptTone)
{
    struct Case {
        char const* name;
        std::optional<std::uint64_t> world_prompt_at;
        bool posted_today;
        char const* after_first_clip;
        PromptTone want;
    };
    // A world notice 600,000 ms ago still suppresses and one 1,200,000 ms ago no longer does. The
    // second case also has a post and "same", which leaves the tone normal.
    Case const cases[] = {
        { "world prompt 10 minutes ago", t0 - 600'000, false, "same", PromptTone::Suppressed },
        { "world prompt 20 minutes ago", t0 - 1'200'000, true, "same", PromptTone::Normal },
        { "nothing posted today", {}, false, "stop", PromptTone::Normal },
        { "posted, stop", {}, true, "stop", PromptTone::Suppressed },
        { "posted, soften", {}, true, "soften", PromptTone::Soft },
        { "posted, same", {}, true, "same", PromptTone::Normal },
    };
    for (auto const& c : cases) {
        Json m = hourly_open_moment();
        if (c.posted_today)
            m["posted_slots"] = Json::array({ "h20" });
        answer(m);
        auto f = engine();
        {
            auto state = lock_state(**f);
            state->world_nudge.last_prompt_at = c.world_prompt_at;
            state->settings.after_first_clip = c.after_first_clip;
            // Skips the first-time text, so that the body can be compared with the normal one.
            state->settings.first_notified = true;
        }
        // Empties the capture, so that the lines taken below come from this poll.
        log.take();
        auto report = run_moment_poll(**f);
        ASSERT_TRUE(report.prompt.has_value()) << c.name;
        EXPECT_EQ(report.prompt->tone, c.want) << c.name;
        // Copied out in a single statement, which releases the state before the checks.
        auto const hourly_at = lock_state(**f)->world_nudge.last_hourly_prompt_at;
        auto const lines = log.take();
        auto logged = [&](std::string_view text) {
            return std::any_of(lines.begin(), lines.end(), [&](auto const& l) { return l.find(text) != std::string::npos; });
        };
        // A suppressed prompt is still returned, with an empty title, and last_hourly_prompt_at
        // stays unset, because nothing was shown.
        if (c.want == PromptTone::Suppressed) {
            EXPECT_TRUE(report.prompt->title.empty()) << c.name;
            EXPECT_FALSE(hourly_at.has_value()) << c.name;
            EXPECT_TRUE(logged("[nudge] 間隔の通知（h21）: 出しません（今日の 1 本のあとは止める設定か、ワールドの通知のすぐあと）")) << c.name;
        } else {
            EXPECT_EQ(report.prompt->body, "Press the shutter on the VRChat camera to record 3 seconds") << c.name;
            EXPECT_EQ(hourly_at, t0) << c.name;
            // Works in both directions: the line has to be there for the soft tone and must be
            // absent for the normal one.
            EXPECT_EQ(logged("[nudge] 間隔の通知（h21）: 控えめに出します（音なし・通知センターだけ）"), c.want == PromptTone::Soft) << c.name;
        }
    }
}

// A poll drops an armed target that can no longer be used: posted from elsewhere, past its
// deadline, or of another day when it has no deadline. A running recording is left alone, and so
// is a ready clip while a post or retake is under way.
TEST_F(MomentLoopTest, SpentTargetsAreDropped)
{
    struct Case {
        char const* name;
        // A function and not a value, so that each case can wrap its own target in the wanted
        // state.
        std::function<CaptureState(CaptureSlot)> state;
        CaptureSlot target;
        bool busy;
        bool dropped;
    };
    auto armed = [](CaptureSlot t) -> CaptureState { return CaptureArmed { t, true, false }; };
    auto recording = [](CaptureSlot t) -> CaptureState { return CaptureRecording { t, true }; };
    // The paths do not exist. The one case with this state must keep its clip, so no file is
    // needed.
    auto ready = [](CaptureSlot t) -> CaptureState { return CaptureReady { t, { "/nowhere/v.mp4", "/nowhere/p.jpg", {}, {} } }; };
    Case const cases[] = {
        { "deadline reached", armed, slot_on(today, "h20", t0), false, true },
        { "deadline ahead", armed, slot_on(today, "h21", t0 + 1), false, false },
        { "posted from elsewhere", armed, slot_on(today, "h20", t0 + 60'000), false, true },
        { "another day without deadline", armed, slot_on("2023-11-14", "h21", {}), false, true },
        { "same day without deadline", armed, slot_on(today, "h21", {}), false, false },
        { "recording keeps recording", recording, slot_on(today, "h20", {}), false, false },
        { "ready while a post runs", ready, slot_on(today, "h20", t0), true, false },
    };
    for (auto const& c : cases) {
        Json m = quiet_moment();
        // h20 is reported as posted in all cases. The h21 targets are therefore the ones that test
        // day and deadline by themselves; a deadline of t0 + 1 is still ahead by one millisecond.
        m["posted_slots"] = Json::array({ "h20" });
        answer(m);
        auto f = engine();
        {
            auto state = lock_state(**f);
            state->capture = CaptureMachine(c.state(c.target));
            // Sets whether a post or retake is running, which protects a ready clip from being
            // dropped.
            c.busy ? state->capture_flow.begin_post_or_retake() : state->capture_flow.end_post_or_retake();
        }
        // The position of the state in the variant: 0 is idle and 1 is armed.
        auto const kind = c.state(c.target).index();
        log.take();
        auto report = run_moment_poll(**f);
        EXPECT_TRUE(report.succeeded) << c.name;
        // An armed target that was not spent may still be dropped by the re-arming after.
        auto const lines = log.take();
        // Counts the line written when a notice is taken down. It tells a spent target from one
        // that the re-arming clears because nothing is open; the final state would be idle in both
        // cases.
        auto const removals = std::count(lines.begin(), lines.end(), "[toast] 通知を消しました（jp.halvorsett.velmarin）");
        EXPECT_EQ(removals, c.dropped ? 1 : 0) << c.name;
        auto const after = lock_state(**f)->capture.state().index();
        if (c.dropped) {
            EXPECT_EQ(after, 0u) << c.name;
        } else if (kind != 1) {
            // Recording and ready must come through the poll unchanged. An armed target is
            // excluded, as this quiet answer gives the re-arming nothing to keep it for.
            EXPECT_EQ(after, kind) << c.name;
        }
        EXPECT_FALSE(report.expired_notice.has_value()) << c.name;
    }
}

// An expired ready clip is more than a state change: its two files are deleted, the preview is
// cleared, and the player is told both by the notice in the report and by a warning in the
// window's message.
TEST_F(MomentLoopTest, AReadyClipPastItsDeadlineIsDeleted)
{
    answer(quiet_moment());
    auto f = engine();
    // The folder has to exist before the two files can be written into it.
    fs::create_directories(f->engine->clips_dir);
    auto const video = f->engine->clips_dir / "clip.mp4";
    auto const poster = f->engine->clips_dir / "clip.jpg";
    velmarin::testing::write_text(video, "v");
    velmarin::testing::write_text(poster, "p");
    {
        auto state = lock_state(**f);
        // The deadline lies one millisecond before the fixture's time, and no post is running that
        // would protect the clip.
        state->capture = CaptureMachine(CaptureReady { slot_on(today, "h20", t0 - 1), { video, poster, {}, {} } });
        // Sets a preview, so that the check for its removal has something to detect.
        state->capture_flow.show_preview(PreviewInfo { "thumb" });
    }
    auto report = run_moment_poll(**f);
    ASSERT_TRUE(report.expired_notice.has_value());
    EXPECT_EQ(report.expired_notice->first, "Couldn't keep this one");
    EXPECT_EQ(report.expired_notice->second, "Time ran out. Let's catch the next one");
    EXPECT_FALSE(fs::exists(video));
    EXPECT_FALSE(fs::exists(poster));
    auto state = lock_state(**f);
    EXPECT_TRUE(state->capture.holds<CaptureIdle>());
    EXPECT_FALSE(state->capture_flow.preview().has_value());
    EXPECT_EQ(state->message, "Time ran out. Let's catch the next one");
    EXPECT_TRUE(state->message_warn);
}

// The offer is made once: the poll sets first_capture_offered, and the second poll stays silent
// although the service repeats the offer.
TEST_F(MomentLoopTest, TheFirstClipIsOfferedOnce)
{
    Json m = quiet_moment();
    m["first_capture"] = { { "slot", "first" }, { "until", t0 + 3'600'000 } };
    answer(m);
    auto f = engine();
    lock_state(**f)->onboarding.just_connected = true;
    auto report = run_moment_poll(**f);
    ASSERT_TRUE(report.prompt.has_value());
    EXPECT_TRUE(report.prompt->first_offer);
    EXPECT_EQ(report.prompt->title, "Try your first clip 📸");
    EXPECT_EQ(report.prompt->body, "Just press the shutter on the VRChat camera") << "even as the first notice";
    EXPECT_FALSE(report.prompt->until_slot_end);
    {
        auto state = lock_state(**f);
        EXPECT_TRUE(state->settings.first_capture_offered);
        auto const* armed = state->capture.get_if<CaptureArmed>();
        ASSERT_NE(armed, nullptr);
        EXPECT_TRUE(armed->target.first);
        // The offer's "until" time becomes the deadline of the armed target, one hour after t0.
        EXPECT_EQ(armed->target.deadline, t0 + 3'600'000);
        // The start of the automatic range is present and zero, which is earlier than any time on
        // the clock. An absent value would mean no automatic range.
        EXPECT_EQ(armed->target.auto_from, 0u);
        EXPECT_EQ(armed->target.day, today);
    }
    EXPECT_FALSE(run_moment_poll(**f).prompt.has_value());

    // The offer stays while nothing opens, and gives way to a slot of a later day.
    answer(quiet_moment());
    // An ordinary server slot would be dropped by an answer with nothing open; the first-clip
    // target is kept.
    moment_poll(**f);
    EXPECT_TRUE(std::get<CaptureArmed>(lock_state(**f)->capture.state()).target.first);
    answer(now_open_moment("2023-11-16"));
    moment_poll(**f);
    // Takes a copy, since the handle is released at the end of the statement and a reference would
    // point into unguarded state.
    auto const target = std::get<CaptureArmed>(lock_state(**f)->capture.state()).target;
    EXPECT_FALSE(target.first);
    EXPECT_EQ(target.day, "2023-11-16");
}

// The service makes the offer in all cases, and one fact at a time has to hold it back: a clip
// that is kept, being carried over or ready, an earlier offer, or a first slot already posted.
TEST_F(MomentLoopTest, NoFirstClipOfferWhileAClipIsKeptOrPosted)
{
    struct Case {
        char const* name;
        std::function<void(EngineState&)> setup;
        bool posted;
    };
    Case const cases[] = {
        { "kept clip", [](EngineState& s) { s.kept_clip = PendingFirst {}; }, false },
        { "carry pending", [](EngineState& s) { s.kept_carry_pending = true; }, false },
        { "carry running", [](EngineState& s) { s.first_clip_carry_active = true; }, false },
        { "already offered", [](EngineState& s) { s.settings.first_capture_offered = true; }, false },
        { "ready clip held", [](EngineState& s) { s.capture = CaptureMachine(CaptureReady { slot_on(today, "h20", {}), { "v", "p", {}, {} } }); }, false },
        { "first slot posted", [](EngineState&) {}, true },
    };
    for (auto const& c : cases) {
        Json m = quiet_moment();
        m["first_capture"] = { { "slot", "first" }, { "until", t0 + 3'600'000 } };
        // The other cases leave the list empty, so the block comes from the setup alone.
        if (c.posted)
            m["posted_slots"] = Json::array({ "first" });
        answer(m);
        auto f = engine();
        c.setup(*lock_state(**f));
        auto report = run_moment_poll(**f);
        EXPECT_TRUE(report.succeeded) << c.name;
        EXPECT_FALSE(report.prompt.has_value()) << c.name;
    }
}

// The flag must last until the poll that belongs to the login has run. An ordinary poll that
// happens to come first leaves it set; passing true marks the login's own poll.
TEST_F(MomentLoopTest, TheLoginsPollClearsTheJustConnectedFlag)
{
    answer(quiet_moment());
    auto f = engine();
    lock_state(**f)->onboarding.just_connected = true;
    spawn_moment_poll(**f);
    // spawn_moment_poll queues a job, so nothing is sent until the queue is run here.
    f->tasks->run_pending();
    EXPECT_TRUE(lock_state(**f)->onboarding.just_connected);
    spawn_moment_poll(**f, true);
    f->tasks->run_pending();
    EXPECT_FALSE(lock_state(**f)->onboarding.just_connected);
    EXPECT_EQ(service.request_count(), 2u);
}

// The locale and the region offset are adopted independently: account_lang_unset keeps the
// service's locale out, while the offset is taken over in both cases.
TEST_F(MomentLoopTest, TheServiceLocaleIsAdoptedUnlessTheAccountChoseNone)
{
    Json m = quiet_moment();
    m["locale"] = "ko";
    // 60 minutes differs from the +09:00 used elsewhere, which is 540, so an offset that was not
    // adopted would be noticed.
    m["region_offset_min"] = 60;
    answer(m);
    {
        auto f = engine();
        moment_poll(**f);
        auto state = lock_state(**f);
        EXPECT_EQ(state->settings.lang, "ko");
        EXPECT_EQ(state->settings.region_offset_min, 60);
    }
    {
        auto f = engine();
        lock_state(**f)->account_state.account_lang_unset = true;
        moment_poll(**f);
        auto state = lock_state(**f);
        EXPECT_NE(state->settings.lang, "ko");
        EXPECT_EQ(state->settings.region_offset_min, 60);
    }
}

// Puts a Moment straight into the state and calls sync_capture_with_moment, so no request is
// involved. An open slot is armed even when its notices are off; what the notices decide is
// whether the target gets an automatic range.
TEST_F(MomentLoopTest, ArmingFromTheStoredMoment)
{
    struct Case {
        char const* name;
        Json moment;
        std::function<void(EngineState&)> setup;
        std::optional<CaptureSlot> want; // absent: idle
    };
    Json current = quiet_moment();
    // Describes the running hourly slot under "current", with "active" still null. Its notify_at
    // becomes auto_from, one minute after the slot's start, and window_ends_at becomes both
    // window_end and auto_until.
    current["current"] = { { "slot", "h21" }, { "start", t0 }, { "end", t0 + 3'600'000 }, { "deadline", t0 + 1'800'000 }, { "posted", false }, { "notify_at", t0 + 60'000 }, { "window_ends_at", t0 + 600'000 } };
    Json current_quiet = current;
    // The service's own switch for hourly notices. It takes away the automatic range just as the
    // local NOW setting does in the NOW case.
    current_quiet["interval"] = { { "minutes", 60 }, { "notify", false } };
    Json closed_now = quiet_moment();
    // NOW is over but its deadline is still 5 s ahead. Whether it is armed then depends on
    // late_now_day naming the same day as the answer.
    closed_now["now"]["state"] = "closed";
    closed_now["now"]["deadline"] = t0 + 5'000;

    // The automatic range runs from started_at to window_ends_at, t0 - 60 s to t0 + 300 s, while
    // the deadline for a clip lies later at t0 + 900 s.
    CaptureSlot now_auto { .deadline = t0 + 900'000, .window_end = t0 + 300'000, .auto_from = t0 - 60'000, .auto_until = t0 + 300'000, .day = today, .slot = "now", .kind = SlotKind::Now, .first = false, .local = false };
    CaptureSlot now_manual = now_auto;
    // Without the range the target stays armed with the same deadline and window; just the
    // automatic part is gone.
    now_manual.auto_from.reset();
    now_manual.auto_until.reset();
    CaptureSlot hourly_auto { .deadline = t0 + 1'800'000, .window_end = t0 + 600'000, .auto_from = t0 + 60'000, .auto_until = t0 + 600'000, .day = today, .slot = "h21", .kind = SlotKind::Hourly, .first = false, .local = false };
    CaptureSlot hourly_manual = hourly_auto;
    hourly_manual.auto_from.reset();
    hourly_manual.auto_until.reset();
    CaptureSlot late_now = now_manual;
    late_now.deadline = t0 + 5'000;
    // The closed NOW has a null window end in the answer, so the expected target has none either.
    late_now.window_end.reset();

    auto nothing = [](EngineState&) {};
    Case const cases[] = {
        { "NOW open", now_open_moment(), nothing, now_auto },
        { "NOW open, NOW notices off", now_open_moment(), [](EngineState& s) { s.settings.now = false; }, now_manual },
        { "hourly in progress", current, nothing, hourly_auto },
        { "hourly notices off on the service", current_quiet, nothing, hourly_manual },
        { "late NOW of this day", closed_now, [](EngineState& s) { s.world_nudge.late_now_day = today; }, late_now },
        { "late NOW of another day", closed_now, [](EngineState& s) { s.world_nudge.late_now_day = "2023-11-14"; }, std::nullopt },
        { "signed out", now_open_moment(), [](EngineState& s) { s.settings.token.reset(); }, std::nullopt },
        { "VRChat gone", now_open_moment(), [](EngineState& s) { s.session.vrchat_running = false; }, std::nullopt },
        { "nothing open drops a server slot", quiet_moment(), [](EngineState& s) { s.capture = CaptureMachine(CaptureArmed { slot_on(today, "h20", {}), true, false }); }, std::nullopt },
    };
    for (auto const& c : cases) {
        auto f = engine();
        {
            auto state = lock_state(**f);
            state->moment = read_moment(c.moment);
            // Runs after the moment has been stored, so a case can take away the token, VRChat or
            // a setting from an otherwise complete state.
            c.setup(*state);
        }
        sync_capture_with_moment(**f);
        auto state = lock_state(**f);
        // An extra check for this one case: a late_now_day left over from another day is cleared,
        // besides not being used.
        if (std::string_view(c.name) == "late NOW of another day") {
            EXPECT_FALSE(state->world_nudge.late_now_day.has_value());
        }
        if (!c.want) {
            EXPECT_TRUE(state->capture.holds<CaptureIdle>()) << c.name;
            continue;
        }
        auto const* armed = state->capture.get_if<CaptureArmed>();
        ASSERT_NE(armed, nullptr) << c.name;
        // Compares the whole target, so a field filled from the wrong part of the answer is
        // noticed.
        EXPECT_EQ(armed->target, *c.want) << c.name;
        EXPECT_TRUE(armed->auto_allowed) << c.name;
        EXPECT_FALSE(armed->open_prompt) << c.name;
    }
}

TEST_F(MomentLoopTest, ArmingKeepsWhatThePlayerAskedForTheSameSlot)
{
    auto f = engine();
    // Same day and slot as the open NOW but an outdated deadline, which makes it the same target
    // with old fields.
    CaptureSlot old = slot_on(today, "now", t0 + 1);
    {
        auto state = lock_state(**f);
        state->moment = read_moment(now_open_moment());
        // Both flags differ from what a fresh arming gives (allowed, prompt closed), so keeping
        // them can be told from arming anew.
        state->capture = CaptureMachine(CaptureArmed { old, false, true });
    }
    // Pushes go to the window, so the test compares against this count: one for the changed
    // deadline, none for a second call that changes nothing.
    auto const before = f->pushes();
    sync_capture_with_moment(**f);
    {
        auto state = lock_state(**f);
        auto const& armed = std::get<CaptureArmed>(state->capture.state());
        EXPECT_EQ(armed.target.deadline, t0 + 900'000) << "the fields follow the service";
        EXPECT_FALSE(armed.auto_allowed);
        EXPECT_TRUE(armed.open_prompt);
    }
    EXPECT_EQ(f->pushes(), before + 1);
    sync_capture_with_moment(**f);
    EXPECT_EQ(f->pushes(), before + 1) << "no push when nothing changed";

    // A local capture is dropped once a token is stored; recording is never touched.
    lock_state(**f)->capture = CaptureMachine(CaptureArmed { local_slot(), true, false });
    // With no moment there is nothing to arm instead, so idle shows that the local capture was
    // dropped because of the token.
    lock_state(**f)->moment.reset();
    sync_capture_with_moment(**f);
    EXPECT_TRUE(lock_state(**f)->capture.holds<CaptureIdle>());
    lock_state(**f)->capture = CaptureMachine(CaptureRecording { old, true });
    // A missing VRChat would clear an armed capture; the recording has to survive it.
    lock_state(**f)->session.vrchat_running = false;
    sync_capture_with_moment(**f);
    EXPECT_TRUE(lock_state(**f)->capture.holds<CaptureRecording>());
}

// Throwing a clip away frees the slot at once: the stored moment still has NOW open, so the
// capture is armed again without waiting for the next poll.
TEST_F(MomentLoopTest, DiscardingTheStagedClipRearmsFromTheMoment)
{
    auto f = engine();
    {
        auto state = lock_state(**f);
        state->moment = read_moment(now_open_moment());
        // The two files were not created, so this also covers discarding a clip whose files are
        // absent.
        state->capture = CaptureMachine(CaptureReady { slot_on(today, "now", {}), { f->engine->clips_dir / "v.mp4", f->engine->clips_dir / "p.jpg", {}, {} } });
    }
    discard_staged_clip(**f);
    auto const* armed = lock_state(**f)->capture.get_if<CaptureArmed>();
    ASSERT_NE(armed, nullptr);
    EXPECT_EQ(armed->target.slot, "now");
}

// Queued clips are tried every 120 s, and a guest account with an empty queue every 900 s. Nothing
// is due without a token, nor for a full or unknown account with an empty queue. An attempt that
// has not happened yet counts as long ago.
TEST(KeptClipsPostDue, FollowsTheQueueAndTheAccount)
{
    // Larger than the longest interval, so subtracting the age of an attempt stays above zero:
    // 5,000,000 - 900,000 = 4,100,000.
    constexpr std::uint64_t now = 5'000'000;
    struct Case {
        char const* name;
        bool token;
        bool queued;
        // Absent means that the account has not been read yet, which is not the same as knowing
        // that it is no guest.
        std::optional<bool> guest_account;
        std::optional<std::uint64_t> attempt_ago_ms;
        bool due;
    };
    // Both limits are inclusive: 119,999 ms is too early and 120,000 ms is due, and the same goes
    // for 899,999 and 900,000.
    Case const cases[] = {
        { "queue, never tried", true, true, std::nullopt, std::nullopt, true },
        { "queue, 119 s ago", true, true, false, 119'999, false },
        { "queue, 120 s ago", true, true, false, 120'000, true },
        { "guest, 899 s ago", true, false, true, 899'999, false },
        { "guest, 900 s ago", true, false, true, 900'000, true },
        { "full account, empty queue", true, false, false, std::nullopt, false },
        { "account unknown, empty queue", true, false, std::nullopt, std::nullopt, false },
        { "no token", false, true, true, std::nullopt, false },
    };
    for (auto const& c : cases) {
        EngineState state;
        if (c.token)
            state.settings.token = "t";
        if (c.queued)
            state.guest_queue.push_back(queued(today, "h20"));
        if (c.guest_account) {
            state.account_state.account = MeUser {};
            state.account_state.account->is_guest = *c.guest_account;
        }
        if (c.attempt_ago_ms)
            state.kept_post_attempt_at = now - *c.attempt_ago_ms;
        EXPECT_EQ(kept_clips_post_due(state, now), c.due) << c.name;
    }
}

TEST_F(MomentLoopTest, GuestClipsOfAnEarlierDayGoAfterFiveOClock)
{
    // 04:59 at +09:00 on 2023-11-15 is still the service day 2023-11-14.
    auto f = engine(default_settings());
    // 8,060 s before t0, which is 19:59:00 UTC and one minute before the service day changes.
    f->clock->set_wall_ms(1'699'991'940'000);
    auto const day = today_key(**f);
    EXPECT_EQ(day, "2023-11-14");
    fs::create_directories(f->engine->trial_queue_dir);
    std::vector<fs::path> files;
    // Two clips with files on disk, to show that the change of day clears the whole queue and
    // still gives one warning.
    for (char const* slot : { "h04", "h03" }) {
        QueuedClip clip = queued(day, slot);
        clip.files.video = f->engine->trial_queue_dir / (day + "-" + slot + "-v.mp4");
        clip.files.poster = f->engine->trial_queue_dir / (day + "-" + slot + "-p.jpg");
        velmarin::testing::write_text(clip.files.video, "v");
        velmarin::testing::write_text(clip.files.poster, "p");
        files.push_back(clip.files.video);
        files.push_back(clip.files.poster);
        lock_state(**f)->guest_queue.push_back(clip);
    }
    EXPECT_EQ(day_loop_pass(**f), 60'000u);
    EXPECT_EQ(lock_state(**f)->guest_queue.size(), 2u) << "still the same service day";

    // Moves the time from 04:59 to 05:01, across the boundary.
    f->clock->advance(120'000);
    // Taken after the first pass, so that its pushes do not mix with the one expected for the
    // warning.
    auto const pushes = f->pushes();
    EXPECT_EQ(day_loop_pass(**f), 60'000u);
    EXPECT_TRUE(lock_state(**f)->guest_queue.empty());
    for (auto const& file : files)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(lock_state(**f)->message, "The day changed, so clips from the previous day taken before sign-up were discarded");
    EXPECT_EQ(f->pushes(), pushes + 1) << "one warning for both clips";
}

// Runs the loop on the test clock. A start 20 s ahead gives a stored wait of 21,500 ms, so nothing
// may be sent after 21,499 ms and the last millisecond starts the second pass.
TEST_F(MomentLoopTest, TheDayLoopPollsAtOnceThenSleepsTheStoredWaitUntilShutDown)
{
    Json m = quiet_moment();
    m["next_start"] = t0 + 20'000;
    answer(m);
    auto f = engine();
    day_loop(f->engine);
    // Waiting for the sleeper makes sure that the pass is finished before requests are counted and
    // the clock is moved.
    ASSERT_TRUE(f->clock->wait_for_sleepers(1)) << "the first pass ends in its wait";
    EXPECT_EQ(service.request_count(), 1u) << "the first pass starts at once";
    f->clock->advance(21'499);
    EXPECT_EQ(service.request_count(), 1u);
    f->clock->advance(1);
    EXPECT_TRUE(service.wait_for_requests(2)) << "the next pass starts 21.5 s after the poll";
    // The second pass has to reach its wait first, since the shut-down is meant to end a wait and
    // not a request.
    ASSERT_TRUE(f->clock->wait_for_sleepers(1));

    // Its wait ends with the shut-down, without the clock moving.
    EXPECT_EQ(shutdown_engine(**f), ShutdownLeft {});
    EXPECT_EQ(f->engine->loops.running(), 0u);
    // Ending the wait must not start another pass, so the number of requests stays at two.
    EXPECT_EQ(service.request_count(), 2u);
}

// The prompt's deadline is in the service's time, while the reminder is taken down by the local
// clock. Both have to last 600,000 ms whatever the difference between the two clocks.
TEST(NowReminder, WithoutAWindowEndItStaysTenMinutesOfServiceTime)
{
    velmarin::testing::set_env("VELMARIN_LANG", "en");
    // The service's clock runs ahead of or behind this machine's.
    for (std::int64_t skew : { std::int64_t { 123'456 }, std::int64_t { -300'000 } }) {
        SCOPED_TRACE(skew);
        FakeService service;
        auto settings = velmarin::testing::signed_in_settings();
        settings.server_url = service.base_url();
        // Set so that the notice is not treated as the first one of the installation.
        settings.first_notified = true;
        velmarin::testing::NoticeFixture n(settings);
        lock_state(n.engine())->session.vrchat_running = true;

        Json m = now_open_moment();
        m["active"]["window_ends_at"] = nullptr;
        // Added as signed numbers, because the skew may be negative.
        m["server_now"] = static_cast<std::int64_t>(t0) + skew;
        service.on("GET", "/api/moment", FakeAnswer::json(200, m.dump()));
        auto report = run_moment_poll(n.engine());

        ASSERT_TRUE(report.prompt.has_value());
        EXPECT_TRUE(report.prompt->until_slot_end);
        // Ahead by 123,456 the deadline is t0 + 723,456; behind by 300,000 it is t0 + 300,000.
        EXPECT_EQ(report.prompt->deadline, static_cast<std::uint64_t>(static_cast<std::int64_t>(t0) + skew + 600'000));
        // The notice has to have reached the daemon before the clock moves, otherwise there would
        // be nothing to take down.
        auto seen = n.daemon->wait_for_notifications(1);
        ASSERT_EQ(seen.size(), 1u);
        // The resident hint asks the desktop to keep the notification after one of its actions has
        // been used.
        EXPECT_EQ(seen[0].hints.at("resident"), "true");

        // The reminder goes ten minutes later by either clock.
        n.f().clock->advance(599'999);
        EXPECT_TRUE(n.f().tasks->pending_names().empty()) << "not before ten minutes";
        n.f().clock->advance(1);
        // The clock merely queues the expiry job; running it is what sends the close call.
        EXPECT_EQ(n.f().tasks->run_named("toast-expiry"), 1u);
        EXPECT_EQ(n.daemon->wait_for_close_calls(1).size(), 1u);
    }
}

// A try is recognised by its read of /api/me. The passes run at the start, 1 s before the interval
// ends and exactly at its end, so the middle one must not try and the last one must.
TEST_F(MomentLoopTest, EachDayLoopPassPostsTheKeptClipsWhenDue)
{
    // A guest whose trial is used up, with 0 clips remaining, so a try ends after reading the
    // account and no upload answer is needed.
    constexpr char const* guest_me = R"({"user":{"id":"g1","display_name":"Guest","is_guest":true},"trial":{"limit":3,"used":3,"remaining":0}})";
    struct Case {
        char const* name;
        bool clip_queued;
        std::optional<bool> known_guest;
        /// Seconds between tries; none when this loop never tries.
        std::optional<std::int64_t> interval_s;
    };
    for (auto const& c : { Case { "guest clips queued", true, std::nullopt, 120 }, Case { "a guest account with nothing queued", false, true, 900 },
             Case { "a full account with nothing queued", false, false, std::nullopt } }) {
        SCOPED_TRACE(c.name);
        answer(quiet_moment());
        service.on("GET", "/api/me", FakeAnswer::json(200, guest_me));
        auto f = engine();
        // Sets the account as already read. The first case leaves it unknown, so there the queue
        // alone makes the try due.
        if (c.known_guest)
            lock_state(**f)->account_state.account = MeUser { .id = "u", .display_name = "U", .vrc_display_name = std::nullopt, .is_guest = *c.known_guest };
        if (c.clip_queued) {
            QueuedClip clip;
            clip.day = today_key(**f);
            clip.slot = "h21";
            clip.files.video = f->engine->trial_queue_dir / (clip.day + "-h21-v.mp4");
            clip.files.poster = f->engine->trial_queue_dir / (clip.day + "-h21-p.jpg");
            lock_state(**f)->guest_queue.push_back(clip);
        }
        // Counts reads of the account alone, because each pass also asks for the moment.
        auto account_reads = [&] {
            std::size_t n = 0;
            for (auto const& r : service.requests())
                n += r.path == "/api/me";
            return n;
        };
        // The service is shared by the three cases and keeps its requests, so each case counts
        // from here.
        auto const before = account_reads();
        // A case that must not try still moves the clock by 900 s, the longest interval, before it
        // is judged.
        auto const interval_ms = c.interval_s.value_or(900) * 1000;
        std::size_t const per_try = c.interval_s ? 1 : 0;

        EXPECT_EQ(day_loop_pass(**f), 60'000u);
        EXPECT_EQ(account_reads(), before + per_try) << "the first pass tries at once";
        f->clock->advance(interval_ms - 1'000);
        (void)day_loop_pass(**f);
        EXPECT_EQ(account_reads(), before + per_try) << "not again within the interval";
        f->clock->advance(1'000);
        (void)day_loop_pass(**f);
        EXPECT_EQ(account_reads(), before + 2 * per_try) << "again once the interval has passed";
    }
}

// Follows a kept clip to its end: the account is no longer a guest, so the pass uploads the clip,
// takes it out of the queue, deletes its video and thanks the player.
TEST_F(MomentLoopTest, ADayLoopPassPostsTodaysKeptClipsOnceSignedUp)
{
    answer(quiet_moment());
    service.on("GET", "/api/me", FakeAnswer::json(200, R"({"user":{"id":"u1","display_name":"Aki","is_guest":false},"first_clip_at":null})"));
    service.on("POST", "/api/clips", FakeAnswer::json(200, R"({"clip":{"id":"clip_1"}})"));
    velmarin::testing::TempDir small;
    // Replaces the uploader while the engine is being built, so that its queue of small files lies
    // in this test's own folder. That folder is declared before the fixture and so outlives it.
    EngineFixture f(signed_in_settings(), [&](Engine::Parts& parts) {
        auto queue = std::make_shared<SmallQueue>(small / "small_pending.json", small / "small", std::vector<PendingItem> {});
        parts.uploader = std::make_shared<ClipUploader>(std::move(queue), parts.time);
    });
    lock_state(*f)->session.vrchat_running = true;
    // Asked from the engine, because a clip of another service day would be discarded and not
    // sent.
    auto const day = today_key(*f);
    QueuedClip clip;
    clip.day = day;
    clip.slot = "h21";
    clip.recorded_at = t0 - 60'000;
    fs::create_directories(f.engine->trial_queue_dir);
    clip.files.video = f.engine->trial_queue_dir / (day + "-h21-clip.mp4");
    clip.files.poster = f.engine->trial_queue_dir / (day + "-h21-clip.jpg");
    velmarin::testing::write_text(clip.files.video, "video");
    // The poster is a JPEG of 64 by 48 pixels, unlike the one-letter files of the tests that
    // merely delete clips.
    velmarin::testing::write_text(clip.files.poster, velmarin::testing::test_jpeg(64, 48));
    lock_state(*f)->guest_queue.push_back(clip);

    (void)day_loop_pass(*f);

    // Kept in a variable because the iterator found below points into this list.
    auto const requests = service.requests();
    auto const post = std::find_if(requests.begin(), requests.end(), [](auto const& r) { return r.method == "POST" && r.path == "/api/clips"; });
    ASSERT_NE(post, requests.end()) << "the kept clip was posted";
    EXPECT_TRUE(lock_state(*f)->guest_queue.empty());
    EXPECT_FALSE(fs::exists(clip.files.video));
    EXPECT_EQ(lock_state(*f)->message, "Thanks for signing up. The clip you captured today is in your log (not sent to anyone yet)");
}
