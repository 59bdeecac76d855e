// SPDX-License-Identifier: MIT
// The desktop meta against the fake service, the first launch, the first capture of a new
// player and its lapse, on the engine's manual clock.
#include "app/capture_flow/desktop_meta.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/capture_flow/first_capture.h"
#include "app/engine/status.h"
#include "fakes/fake_service.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::eventually;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;

namespace {

// A player on a first run whose engine talks to a service of its own. The service is declared
// before the fixture, so it starts first, can give its address to the settings, and is destroyed
// after the engine that sends requests to it.
struct NewPlayer {
    FakeService service;
    std::unique_ptr<CaptureFlowFixture> f;

    // Settings come in by value and their server_url is overwritten, so settings saved by an
    // earlier player can be passed on and still point at this player's service. VRChat is marked
    // as running and already looked for, so the tests need no real process.
    explicit NewPlayer(Settings settings = default_settings())
    {
        settings.server_url = service.base_url();
        f = std::make_unique<CaptureFlowFixture>(settings);
        auto state = lock_state(f->engine());
        state->session.vrchat_running = true;
        state->onboarding.vrchat_looked = true;
    }
    // The answer's text is built here, once: the doubled braces are fmt's escape for literal ones,
    // and server_now is the engine's local time at this call. A later clock advance does not
    // change it, so a request made a minute on still receives the older time.
    void meta_with_time() { service.on("GET", "/api/desktop/meta", FakeAnswer::json(200, fmt::format(R"({{"server_now":{}}})", local_now_ms(f->engine())))); }
    // Compares the whole target, query included. A request for
    // "/api/desktop/meta?launch=first&game=1" is therefore not counted under "/api/desktop/meta",
    // which keeps the launch report apart from the plain request.
    std::size_t meta_requests(std::string_view target) const
    {
        std::size_t n = 0;
        for (auto const& request : service.requests())
            n += request.target == target ? 1 : 0;
        return n;
    }
};

}

// Goes through the two halves of readiness in order: first an answer without server_now, which
// must leave the state idle, then one with it, which must arm the capture.
TEST(DesktopMeta, TheServersTimeArmsTheFirstCaptureOnceWithOnePrompt)
{
    NewPlayer p;
    // The service answers without its time: VRChat is checked, the server is not ready.
    p.service.on("GET", "/api/desktop/meta", FakeAnswer::json(200, R"({"latest_version":"1.0.0"})"));
    note_first_launch(p.f->engine());
    desktop_meta_task(p.f->engine());
    auto const status = nlohmann::json::parse(MUST(status_json(build_status(p.f->engine()))));
    EXPECT_EQ(status.at("onboarding").at("vrchat_checked"), true) << status.dump();
    EXPECT_EQ(status.at("onboarding").at("server_ready"), false) << status.dump();
    EXPECT_EQ(p.f->state_word(), "idle") << "the server's time is not known yet";
    EXPECT_EQ(p.f->event("first_run_view"), nlohmann::json({ { "screen", "login" }, { "game_running", true } }));

    // A minute later the answer carries the time: the first capture is armed for 15 minutes.
    p.meta_with_time();
    // A full 60'000 ms has to pass, because first_run_pass does not repeat the request any
    // earlier.
    p.f->clock().advance(60'000);
    first_run_pass(p.f->engine());
    // Read after the pass that armed the capture. The manual clock stands still in between, so the
    // deadlines below can be compared exactly: now + 900'000 ms is 15 minutes.
    std::uint64_t const now = server_now_ms(p.f->engine());
    {
        // The inner block gives the state lock back before the engine is called again.
        auto state = lock_state(p.f->engine());
        EXPECT_TRUE(state->onboarding.server_ready);
        EXPECT_TRUE(state->onboarding.first_session);
        auto const* armed = state->capture.get_if<CaptureArmed>();
        ASSERT_NE(armed, nullptr);
        EXPECT_EQ(armed->target.slot, "first");
        EXPECT_TRUE(armed->target.local);
        EXPECT_TRUE(armed->target.first);
        EXPECT_EQ(armed->target.deadline, now + 900'000);
        EXPECT_EQ(armed->target.auto_until, now + 900'000);
    }
    // Arming a second time by hand must change nothing: the event count stays at one and no second
    // prompt follows.
    arm_first_capture(p.f->engine());
    auto const events = p.f->events();
    EXPECT_EQ(std::ranges::count(events, "first_capture_armed"), 1);
    EXPECT_EQ(p.f->event("first_capture_armed"), nlohmann::json({ { "when", "first_run" } }));
    auto const notes = p.f->n->daemon->wait_for_notifications(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].summary, "Try your first clip 📸");
    EXPECT_EQ(notes[0].body.find("Just press the shutter on the VRChat camera"), 0u);
    // Asks for two notifications but waits at most 200 ms; a size of one shows that the second
    // never came in that time.
    EXPECT_EQ(p.f->n->daemon->wait_for_notifications(2, std::chrono::milliseconds(200)).size(), 1u);
}

// Covers both guards against a repeated report: a second call within the same run, and a new run
// that starts from the saved settings.
TEST(DesktopMeta, TheFirstLaunchIsReportedOnceEver)
{
    NewPlayer p;
    p.service.on("GET", "/api/desktop/meta", FakeAnswer::json(200, "{}"));
    note_first_launch(p.f->engine());
    note_first_launch(p.f->engine());
    // Polled, because the report need not have reached the service when note_first_launch returns.
    ASSERT_TRUE(eventually([&] { return p.meta_requests("/api/desktop/meta?launch=first&game=1") == 1; }));
    // A copy, not a reference, so it stays valid after the temporary lock ends with this statement
    // and can seed the next player.
    auto const saved = lock_state(p.f->engine())->settings;
    ASSERT_TRUE(saved.first_launch_at);

    // The next run starts with the launch time stored.
    NewPlayer next(saved);
    next.service.on("GET", "/api/desktop/meta", FakeAnswer::json(200, "{}"));
    note_first_launch(next.f->engine());
    EXPECT_FALSE(lock_state(next.f->engine())->onboarding.first_session);
    EXPECT_EQ(next.service.request_count(), 0u);
}

TEST(DesktopMeta, WithoutTheServersTimeTheRequestComesBackAMinuteLater)
{
    NewPlayer p;
    p.service.on("GET", "/api/desktop/meta", FakeAnswer::json(200, R"({"latest_version":"1.0.0"})"));
    desktop_meta_task(p.f->engine());
    EXPECT_FALSE(lock_state(p.f->engine())->onboarding.server_ready);
    EXPECT_EQ(p.meta_requests("/api/desktop/meta"), 1u);

    // One millisecond short of the minute, so the count must stay at 1; the next advance makes it
    // exactly 60'000 ms and the second request goes out.
    p.f->clock().advance(59'999);
    first_run_pass(p.f->engine());
    EXPECT_EQ(p.meta_requests("/api/desktop/meta"), 1u);
    p.f->clock().advance(1);
    first_run_pass(p.f->engine());
    EXPECT_EQ(p.meta_requests("/api/desktop/meta"), 2u);
    EXPECT_FALSE(lock_state(p.f->engine())->onboarding.server_ready);
    EXPECT_EQ(p.f->state_word(), "idle");
}

// The window is inclusive at its end: the capture is armed at 899'999 ms and gone at 900'000 ms.
TEST(DesktopMeta, AFirstCaptureLapsesAtTheEndOfItsWindowAndIsNotArmedAgain)
{
    NewPlayer p;
    p.meta_with_time();
    note_first_launch(p.f->engine());
    desktop_meta_task(p.f->engine());
    ASSERT_EQ(p.f->state_word(), "armed");

    // From here the service fails, so no later answer can bring a fresh time while the window runs
    // out.
    p.service.on("GET", "/api/desktop/meta", FakeAnswer::json(500, "{}"));
    p.f->clock().advance(899'999);
    first_run_pass(p.f->engine());
    EXPECT_EQ(p.f->state_word(), "armed");
    p.f->clock().advance(1);
    first_run_pass(p.f->engine());
    EXPECT_EQ(p.f->state_word(), "idle");
    EXPECT_TRUE(lock_state(p.f->engine())->onboarding.event_expired);
    // One more pass after the lapse: event_expired is set by now, and the capture must not be
    // armed a second time.
    first_run_pass(p.f->engine());
    EXPECT_EQ(p.f->state_word(), "idle");
    EXPECT_EQ(std::ranges::count(p.f->events(), "first_capture_armed"), 1);
}

// Starts from settings that contradict each other, a token beside an unfinished first run. The
// answer with the time must settle them as done and leave the capture idle, where a player without
// a token would have been armed.
TEST(DesktopMeta, ASignedInStartRepairsTheFirstRunSettings)
{
    Settings settings = default_settings();
    settings.token = "device-token";
    settings.onboarded = false;
    settings.first_run = FirstRun::Pending;
    NewPlayer p(settings);
    p.meta_with_time();
    desktop_meta_task(p.f->engine());
    auto state = lock_state(p.f->engine());
    EXPECT_TRUE(state->settings.onboarded);
    EXPECT_TRUE(state->settings.first_notified);
    EXPECT_EQ(state->settings.first_run, FirstRun::Done);
    EXPECT_TRUE(state->capture.holds<CaptureIdle>());
}
