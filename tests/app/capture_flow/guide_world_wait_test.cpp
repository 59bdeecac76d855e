// SPDX-License-Identifier: MIT
// The guide's world wait on the engine's manual clock: the OSC toast once per run on the
// fake notification server, the navigation log, and the check of the watched clip against
// the fake service's unsent list.
#include "app/capture_flow/guide_world_wait.h"

#include "app/capture_flow/camera_watch.h"
#include "app/capture_flow/capture_flow_fixture.h"
#include "fakes/fake_service.h"
#include "fakes/fake_vrchat.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;

namespace {

// A signed-in player with the guide switched on and not finished. The service is declared before
// the fixture so that its address is known when the engine's settings are made, and so that it
// outlives the engine.
struct GuidedPlayer {
    FakeService service;
    std::unique_ptr<CaptureFlowFixture> f;

    /// VRChat's OSC judged off by hand, unless `by_hand` is false (the camera watch judges).
    explicit GuidedPlayer(bool by_hand = true)
    {
        Settings s = default_settings();
        s.token = "device-token";
        s.guide_overlay = true;
        s.server_url = service.base_url();
        f = std::make_unique<CaptureFlowFixture>(s);
        auto state = lock_state(f->engine());
        state->session.vrchat_running = true;
        state->onboarding.guide_done = GuideDone::NotDone;
        if (by_hand) {
            state->session.osc.judgement = OscJudgement::Off;
            // An hour ahead, far beyond the longest run in these tests (690 s), so the judgement
            // set by hand does not run out in the middle of one.
            state->session.osc.off_until = monotonic_now_ms(f->engine()) + 3'600'000;
        }
    }
    // Advances the clock before each tick, so the first tick runs at 1 s and not at 0. One large
    // advance would not do the same, as the guide would see a single tick.
    void tick_seconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            f->clock().advance(guide_tick_ms);
            guide_world_tick(f->engine());
        }
    }
    // Compares the path without its query, so a request counts whatever parameters it carries.
    std::size_t unsent_requests() const
    {
        std::size_t n = 0;
        for (auto const& request : service.requests())
            n += request.path == "/api/clips/unsent" ? 1 : 0;
        return n;
    }
};

}

// Follows the toast through three stages: waiting outside a world, the count inside it, and a
// return to a world after the toast was shown.
TEST(GuideWorldWait, TheOscToastComesOnceAfterFifteenSecondsInAWorld)
{
    GuidedPlayer p;
    // Three ticks but one log line of each kind: a step is logged when it is reached, not on each
    // tick.
    p.tick_seconds(3);
    EXPECT_EQ(p.f->log().count("[guide] 鳥のナビ: ② OSC をオン"), 1u);
    EXPECT_EQ(p.f->log().count("[guide] ワールドに入りきるまで、鳥のナビを VRChat の窓・VR に出さずに待ちます"), 1u);

    lock_state(p.f->engine())->session.vrc.world_ready = true;
    // The first of these ticks starts the count at zero, so the fifteenth is only 14 s in. The
    // single tick further down makes it 15 s and brings the toast.
    p.tick_seconds(15);
    EXPECT_EQ(p.f->log().count("[guide] ワールドに入りきりました（鳥のナビを出せます）"), 1u);
    EXPECT_TRUE(p.f->n->daemon->notifications().empty()) << "not yet: the first tick in the world starts the count";
    p.tick_seconds(1);
    auto const notes = p.f->n->daemon->wait_for_notifications(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].summary, "First, turn on OSC!");
    EXPECT_EQ(notes[0].body, "Velmarin uses it to capture. Takes 30 seconds\nPress R (Action Menu) → Options → OSC → Enabled");
    EXPECT_EQ(p.f->event("guide_toast"), nlohmann::json({ { "step", "osc" } }));
    EXPECT_TRUE(lock_state(p.f->engine())->guide.osc_step_shown) << "the turn-OSC-on step was reached in a world";

    // Leaving and coming back, even signed out and in again, never shows it twice.
    lock_state(p.f->engine())->session.vrc.world_ready = false;
    p.tick_seconds(2);
    lock_state(p.f->engine())->session.vrc.world_ready = true;
    // Twice the 15 s the toast needs, so a count that started again on the return would show up as
    // a second toast.
    p.tick_seconds(30);
    EXPECT_EQ(p.f->n->daemon->wait_for_notifications(2, std::chrono::milliseconds(200)).size(), 1u);
    EXPECT_EQ(std::ranges::count(p.f->events(), "guide_toast"), 1);
}

// What the camera watch reads from the fake VRChat decides: an OSC that answers brings
// the bird to the camera step and no toast; one whose reads are refused gets the toast.
TEST(GuideWorldWait, TheCameraWatchsJudgementDecidesTheOscStepAndTheToast)
{
    struct Case {
        char const* name;
        bool refused;
        char const* step;
        std::size_t toasts;
    };
    for (auto const& c : { Case { "OSC answers", false, "[guide] 鳥のナビ: ③ カメラを開く", 0 },
             Case { "OSCQuery refuses the reads", true, "[guide] 鳥のナビ: ② OSC をオン", 1 } }) {
        SCOPED_TRACE(c.name);
        fakes::FakeVrchat vrchat;
        vrchat.set_camera(0, false, false);
        if (c.refused)
            vrchat.script("/usercamera/Mode", velmarin::testing::http_answer(500));
        // Nothing is judged by hand here; the judgement has to come from the camera watch below.
        GuidedPlayer p(false);
        p.f->set_port(vrchat.oscquery_port());
        lock_state(p.f->engine())->session.vrc.world_ready = true;
        // Kept outside the loop because the watch carries its record from one pass to the next.
        CameraWatchRecord record;
        auto const devices = real_capture_devices();
        // Twenty seconds leave room beyond the 16 ticks that the toast takes once OSC is judged
        // off.
        for (int second = 0; second < 20; ++second) {
            // The watch runs before the tick, so the guide decides each second on the newest
            // judgement.
            camera_watch_pass(p.f->engine(), record, devices);
            p.tick_seconds(1);
        }
        EXPECT_EQ(p.f->log().count(c.step), 1u);
        EXPECT_EQ(std::ranges::count(p.f->events(), "guide_toast"), static_cast<std::ptrdiff_t>(c.toasts));
        if (c.toasts) {
            EXPECT_EQ(p.f->n->daemon->wait_for_notifications(1).at(0).summary, "First, turn on OSC!");
        }
    }
}

// The toast's button reads "Show me how" in the player's language.
TEST(GuideWorldWait, TheOscToastsButtonIsInThePlayersLanguage)
{
    struct Case {
        Lang lang;
        char const* label;
    };
    for (auto const& c : { Case { Lang::En, "Show me how" }, Case { Lang::Ja, "やり方を見る" }, Case { Lang::Ko, "방법 보기" } }) {
        GuidedPlayer p;
        set_current_lang(c.lang);
        lock_state(p.f->engine())->session.vrc.world_ready = true;
        // Fifteen seconds of waiting plus the tick that starts the count.
        p.tick_seconds(16);
        auto const notes = p.f->n->daemon->wait_for_notifications(1);
        // Put back before the first ASSERT: a failed one returns from the test at once and would
        // leave the language changed for the tests that follow.
        set_current_lang(Lang::En);
        ASSERT_EQ(notes.size(), 1u);
        auto const& actions = notes[0].actions;
        // Desktop notifications send their actions as one flat list of key and label in turn, so
        // the label is the entry after "capture". The check below makes sure that both exist
        // before the label is read.
        auto const button = std::ranges::find(actions, "capture");
        ASSERT_TRUE(button != actions.end() && button + 1 != actions.end());
        EXPECT_EQ(*(button + 1), c.label);
    }
}

// Checks the pace of the lookups in both phases, then that the guide ends once the clip is no
// longer in the unsent list.
TEST(GuideWorldWait, AWatchedClipIsLookedUpEveryFiveSecondsThenEveryThirtyUntilItIsSent)
{
    GuidedPlayer p;
    p.service.on("GET", "/api/clips/unsent",
        FakeAnswer::json(200, R"({"clips":[{"id":"clip-1","user":{"id":"u"},"posted_at":1,"main":{"url":"/media/c/main"}}],"count":1})"));
    // Posted, as the upload result records it: the bird asks the player to send it.
    lock_state(p.f->engine())->onboarding.watch_send("clip-1", monotonic_now_ms(p.f->engine()));

    p.tick_seconds(20);
    EXPECT_EQ(p.f->log().count("[guide] 鳥のナビ: ⑤ 送る"), 1u);
    EXPECT_EQ(lock_state(p.f->engine())->unsent_count, 1u) << "the diagnostic report tells it";
    EXPECT_EQ(p.unsent_requests(), 4u) << "at 1, 6, 11 and 16 s";
    // Brings the total to 600 s. A lookup every 5 s from second 1 has its last at 596 s, which
    // makes 120.
    p.tick_seconds(580);
    std::size_t const fast = p.unsent_requests();
    EXPECT_EQ(fast, 120u);
    // At 30 s apart, 60 more seconds hold two lookups; the 5 s pace would have given twelve.
    p.tick_seconds(60);
    EXPECT_EQ(p.unsent_requests(), fast + 2) << "every 30 s after ten minutes";

    // The watched clip is missing from the list from now on, which the guide takes as sent.
    p.service.on("GET", "/api/clips/unsent", FakeAnswer::json(200, R"({"clips":[],"count":0})"));
    // A full slow interval, so at least one lookup is sure to see the empty list.
    p.tick_seconds(30);
    EXPECT_EQ(p.f->log().count("[guide] 最初の 1 本を送ったので、鳥のナビを終えます（できた！）"), 1u);
    EXPECT_EQ(p.f->event("guide_done"), nlohmann::json({ { "via", "sent" } }));
    auto state = lock_state(p.f->engine());
    // With the watch cleared and guide_done set, the guide has nothing left to look up.
    EXPECT_FALSE(state->onboarding.guide_watch_clip);
    EXPECT_EQ(state->unsent_count, 0u);
    EXPECT_EQ(state->onboarding.guide_done, GuideDone::Done);
    EXPECT_TRUE(state->onboarding.guide_done_at);
}
