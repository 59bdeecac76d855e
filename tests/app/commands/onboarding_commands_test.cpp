// SPDX-License-Identifier: MIT
// The onboarding, guide, chatbox, start-up and analytics commands through the dispatcher,
// with a fake VRChat OSC listener and a fake "steam:" link handler.
#include "app/commands/onboarding_commands.h"

#include "app/commands/command_fixture.h"
#include "app/engine/capture_hooks.h"
#include "app/login/login_completion.h"
#include "fakes/fake_service.h"
#include "fakes/fake_vrchat.h"
#include "fakes/udp_listener.h"
#include "support/eventually.h"
#include "support/telemetry_params.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace velmarin {
namespace {

namespace fs = std::filesystem;
using commands::passphrase_host;
using commands::passphrase_link_words;
using testing::CommandFixture;

// Counts arm_first_capture calls and ignores the other two hooks, so a test can tell whether
// launch_vrchat armed the first capture or tried to open a link. The test hands it over through
// Engine::Parts and keeps its own shared pointer to read the count afterwards.
class RecordingHooks final : public CaptureHooks {
public:
    void on_shutter_line(Engine&, VrcLogEvent const&) override { }
    void arm_first_capture(Engine&) override { ++armed; }
    void track_first_run_view(Engine&) override { }
    // Atomic, so the test can read the count without a lock, whichever thread the hook runs on.
    std::atomic<int> armed { 0 };
};

TEST(Passphrase, Grammar)
{
    struct Case {
        char const* phrase;
        std::optional<std::string> words;
    };
    // The accepted rows have three words. Latin words of 3 to 6 lower-case letters are joined with
    // hyphens, kana words are joined with nothing between them. The refused rows each break one
    // rule: a capital, two words, mixed scripts, a word of 2 or 7 letters, a doubled, leading or
    // trailing space, a single-kana word, a digit.
    Case const cases[] = {
        { "abc def ghi", "abc-def-ghi" },
        { "abcdef xyz qrs", "abcdef-xyz-qrs" },
        { "あい うえお かー", "あいうえおかー" },
        { "Abc def ghi", std::nullopt },
        { "abc def", std::nullopt },
        { "abc あい ghi", std::nullopt },
        { "ab def ghi", std::nullopt },
        { "abcdefg def ghi", std::nullopt },
        { "abc  def ghi", std::nullopt },
        { " abc def ghi", std::nullopt },
        { "abc def ghi ", std::nullopt },
        { "あ いい うう", std::nullopt },
        { "abc de1 ghi", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(passphrase_link_words(c.phrase), c.words) << c.phrase;

    // Surrounding spaces, scheme, path, query and fragment are cut and the rest is lower-cased. A
    // port and the brackets of an IPv6 address stay, as the next check shows.
    EXPECT_EQ(passphrase_host(" https://Example.TEST/x?y#z "), "example.test");
    EXPECT_EQ(passphrase_host("http://[::1]:8080/"), "[::1]:8080");
    // An underscore makes the host unusable, and so does an empty host. Both give nullopt rather
    // than a partial link, which the chatbox command relies on below.
    EXPECT_EQ(passphrase_host("https://bad_host.test"), std::nullopt);
    EXPECT_EQ(passphrase_host("https://"), std::nullopt);
}

TEST(ChatboxPassphrase, SendsTheChatboxLine)
{
    // The expected refusal is compared as English text, so the language is fixed before the first
    // call.
    set_current_lang(Lang::En);
    fakes::UdpListener osc;
    Settings settings = default_settings();
    // The listener has to exist first, because its port goes into the settings that the engine is
    // built with.
    settings.osc_port = osc.port();
    settings.server_url = "https://Example.TEST/x";
    CommandFixture f(settings);

    // The phrase is valid here, so the refusal can only come from VRChat not running.
    EXPECT_EQ(f.call("chatbox_passphrase", R"({"phrase":"abc def ghi"})").text, "Please start VRChat");
    // The temporary lock ends with this statement, so the state is free again when the next
    // command runs.
    lock_state(*f)->session.vrchat_running = true;
    // With VRChat now running, the doubled space is the one thing left to refuse.
    EXPECT_EQ(f.call("chatbox_passphrase", R"({"phrase":"abc  def ghi"})").text, "invalid_passphrase");

    ASSERT_TRUE(f.call("chatbox_passphrase", R"({"phrase":"abc def ghi"})").ok);
    // Changed between two sends to show that the command reads the server address anew for each
    // call.
    lock_state(*f)->settings.server_url = "https://bad_host.test";
    ASSERT_TRUE(f.call("chatbox_passphrase", R"({"phrase":"あい うえ おか"})").ok);
    // Exactly two datagrams are expected for four calls: the two refused ones must send nothing.
    auto received = osc.wait_for(2);
    ASSERT_EQ(received.size(), 2u);
    std::vector<std::string> texts;
    for (auto const& datagram : received) {
        auto message = fakes::decode_osc_message(datagram);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->address, "/chatbox/input");
        // A missing or non-string first argument throws here and fails the test, so the text
        // compared below is really the OSC string.
        texts.push_back(std::get<osc_arg::Str>(message->args.at(0)).value);
    }
    EXPECT_EQ(texts[0], "Velmarin passphrase: abc def ghi\nexample.test/j/abc-def-ghi");
    EXPECT_EQ(texts[1], "Velmarin passphrase: あい うえ おか") << "a host that cannot be used leaves the phrase line alone";
}

TEST(LaunchVrchat, OpensSteamOrArmsTheFirstCapture)
{
    set_current_lang(Lang::En);
    // A "steam:" handler of our own, found the way the desktop finds the real one.
    testing::TempDir home;
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    fs::create_directories(home / "data" / "applications");
    fs::create_directories(home / "config");
    auto const out = home / "opened.txt";
    // The script writes its first argument without a newline, so the file can be compared with the
    // link character for character.
    testing::write_text(home / "steam.sh", "#!/bin/sh\nprintf '%s' \"$1\" > '" + out.string() + "'\n");
    // The desktop entry runs the script directly, which needs the execute permission.
    fs::permissions(home / "steam.sh", fs::perms::owner_all);
    // The MimeType line claims "steam:" links, and %u in Exec is where the link is passed to the
    // script.
    testing::write_text(home / "data" / "applications" / "fake-steam.desktop",
        "[Desktop Entry]\nType=Application\nName=Steam\nExec=" + (home / "steam.sh").string() + " %u\nMimeType=x-scheme-handler/steam;\n");
    // Makes the entry the default for the scheme, so that no other installed handler is picked.
    testing::write_text(home / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/steam=fake-steam.desktop\n");

    auto hooks = std::make_shared<RecordingHooks>();
    CommandFixture f(default_settings(), [&](Engine::Parts& parts) { parts.capture_hooks = hooks; });

    EXPECT_EQ(f.call("launch_vrchat").text, "Please start VRChat") << "Steam is not known to be there";
    // The refused call still changes state: the wish for the event is recorded before or despite
    // the failure.
    EXPECT_TRUE(lock_state(*f)->onboarding.want_event) << "kept although nothing opened";

    // Set by hand in place of detecting Steam, so the same command now takes the opening path.
    lock_state(*f)->onboarding.can_launch_vrchat = true;
    ASSERT_TRUE(f.call("launch_vrchat").ok);
    // The handler is a separate process that finishes some time after the command has answered, so
    // its output is polled for.
    EXPECT_TRUE(testing::eventually([&] { return testing::read_text(out) == "steam://rungameid/438100"; }))
        << "the handler got: " << testing::read_text(out);

    // The old output must go, or the last check could not tell a new opening from the earlier one.
    fs::remove(out);
    lock_state(*f)->session.vrchat_running = true;
    ASSERT_TRUE(f.call("launch_vrchat").ok);
    // The count covers all three calls, so exactly 1 also shows that neither of the two calls
    // without VRChat running armed anything.
    EXPECT_EQ(hooks->armed.load(), 1) << "VRChat already runs: the first capture is armed";
    EXPECT_FALSE(fs::exists(out)) << "nothing is opened";
}

TEST(Onboarding, SkipLandingAndGuide)
{
    CommandFixture f;
    // A local slot held by an armed capture, the state that skipping the first run has to clear.
    CaptureSlot local;
    local.slot = "first";
    local.local = true;
    {
        // The block ends the lock before the commands run, since they work on the same state.
        auto state = lock_state(*f);
        state->capture = CaptureMachine(CaptureArmed { local, true, false });
        state->onboarding.want_event = true;
        state->onboarding.landing = LandingInfo {};
    }
    // The two commands are checked together: afterwards the capture is idle, the first run is
    // done, and neither the event wish nor the landing is left.
    ASSERT_TRUE(f.call("skip_first_run").ok);
    ASSERT_TRUE(f.call("ack_landing").ok);
    {
        auto state = lock_state(*f);
        EXPECT_TRUE(state->capture.holds<CaptureIdle>()) << "the first-capture slot is dropped";
        EXPECT_EQ(state->settings.first_run, FirstRun::Done);
        EXPECT_FALSE(state->onboarding.want_event);
        EXPECT_FALSE(state->onboarding.landing);
    }

    {
        // Just enough live state for the guide to get as far as its camera step: VRChat runs and
        // OSC is usable, but nothing is known of the camera.
        auto state = lock_state(*f);
        state->session.vrchat_running = true;
        state->session.osc.judgement = OscJudgement::Usable;
        state->session.oscquery.effective = 9001;
        state->session.camera.state = CameraState::Unknown;
    }
    auto guide = f.call("guide_state");
    ASSERT_TRUE(guide.ok);
    // Compared as exact text, so key order counts too. The unknown camera must appear as null, not
    // false, and the usable OSC judgement as "on".
    EXPECT_EQ(guide.text, R"({"active":false,"enabled":true,"step":"camera","vrchat_running":true,"osc":"on","in_world":false,"camera_open":null,"capturing":false,"awaiting_send":false,"vr_worn":false,"mode":"desktop"})");
}

// The browser login "login-1", waiting for its code long past the fixture's clock.
PendingOAuth waiting_login()
{
    PendingOAuth pending;
    // The late redeem_login call in the cancel test names this same id.
    pending.id = "login-1";
    pending.verifier = std::string(43, 'v');
    // Well above 1700000000000, the service time used further down, so the login does not run out
    // during a test.
    pending.until = 4'000'000'000'000;
    pending.auth_url = "https://auth.example/";
    return pending;
}

// Cancelling has to do three things: clear the login in memory and on disk, raise the login
// generation so that work begun earlier can be recognised as stale, and decide whether the kept
// link survives.
TEST(CancelOauth, EndsTheLoginAndItsLateAnswer)
{
    // A link kept for the login stays while that login still runs, and goes with one that
    // has already ended.
    struct Case {
        char const* what;
        LoginState state;
        bool link_kept;
    };
    Case const cases[] = {
        { "waiting", LoginState::Waiting, true },
        { "failed", LoginState::Failed, false },
        { "expired", LoginState::Expired, false },
    };
    // Each case gets its own service and engine, so the request list and the state start empty.
    for (auto const& c : cases) {
        testing::FakeService service;
        // The service would hand out a token if asked. Without this answer, the missing token at
        // the end would prove nothing.
        service.on("POST", "/api/app-auth/redeem", testing::FakeAnswer::json(200, R"({"token":"late-token","new_user":false})"));
        Settings settings = default_settings();
        settings.server_url = service.base_url();
        CommandFixture f(settings);
        PendingOAuth const pending = waiting_login();
        std::uint64_t generation = 0;
        {
            auto state = lock_state(*f);
            state->settings.pending_oauth = pending;
            state->login_session.login = LoginProgress { .state = c.state, .reason = {} };
            state->onboarding.invite_code = "ABCD";
            state->onboarding.pending_open_target = "/log/abc";
            // Remembered before the cancel, both to check the step of one and to play the late
            // answer with the generation it started under.
            generation = state->login_session.login_generation;
        }
        ASSERT_TRUE(f.call("cancel_oauth").ok) << c.what;
        {
            auto state = lock_state(*f);
            EXPECT_FALSE(state->login_session.login) << c.what;
            EXPECT_FALSE(state->settings.pending_oauth) << c.what;
            EXPECT_EQ(state->login_session.login_generation, generation + 1) << c.what;
            // The invite code and the open target share one fate: both stay for a waiting login,
            // and both go for a failed or expired one.
            EXPECT_EQ(state->onboarding.invite_code.has_value(), c.link_kept) << c.what;
            EXPECT_EQ(state->onboarding.pending_open_target.has_value(), c.link_kept) << c.what;
        }
        // Looks for the key in the raw file, because a login left on disk would come back at the
        // next start.
        EXPECT_EQ(testing::read_text(f.engine.settings_path()).find("pending_oauth"), std::string::npos) << c.what << ": saved without it";

        // The browser's return of the abandoned login comes late: nothing is redeemed.
        redeem_login(*f, "login-1", "abcd-1234", generation, LoginVia::Loopback);
        // No request at all: the stale answer is turned away before the network, not after the
        // service has replied.
        EXPECT_TRUE(service.requests().empty()) << c.what;
        EXPECT_FALSE(lock_state(*f)->settings.token) << c.what;
    }
}

// Submitting a code redeems it and queues a first poll. That poll finds a first clip on offer
// until 1700003600000, one hour after the service's 1700000000000, arms it, and reports
// "connected" as the occasion because just_connected is still set when it runs.
TEST(SubmitOauthCode, TheLoginsOwnPollOffersTheFirstClipAsJustConnected)
{
    testing::FakeService service;
    service.on("POST", "/api/app-auth/redeem", testing::FakeAnswer::json(200, R"({"token":"new-token","new_user":true})"));
    // The service day of the fixture's clock, with the first clip on offer.
    service.on("GET", "/api/moment",
        testing::FakeAnswer::json(200, R"({"day":"2023-11-15","active":null,"posted_slots":[],"server_now":1700000000000,)"
                                       R"("now":{"slot":"now","kind":"now","state":"waiting","started_at":null,"window_ends_at":null,"deadline":null,"posted":false},)"
                                       R"("first_capture":{"slot":"first","until":1700003600000}})"));
    Settings settings = default_settings();
    settings.server_url = service.base_url();
    CommandFixture f(settings);
    PendingOAuth const pending = waiting_login();
    {
        auto state = lock_state(*f);
        state->settings.pending_oauth = pending;
        // VRChat is marked as running so that the poll can arm the offered clip.
        state->session.vrchat_running = true;
    }

    auto const answer = f.call("submit_oauth_code", R"({"code":"ABCD-1234"})");
    ASSERT_TRUE(answer.ok) << answer.text;
    // Has to be read before the queued tasks run, since the poll clears the flag.
    EXPECT_TRUE(lock_state(*f)->onboarding.just_connected) << "until the login's own poll has run";
    // Runs the queued poll here, so the test needs no waiting. The state is locked for the checks
    // only afterwards.
    f.engine.tasks->run_pending();

    auto state = lock_state(*f);
    EXPECT_EQ(state->settings.token, "new-token");
    EXPECT_FALSE(state->onboarding.just_connected);
    EXPECT_TRUE(state->capture.holds<CaptureArmed>());
    // A reference into the locked state, valid for as long as the guard above is held.
    auto const& held = state->analytics.analytics_pending;
    // Searched by name because other events may be held beside it.
    auto const armed = std::find_if(held.begin(), held.end(), [](auto const& event) { return event.name == "first_capture_armed"; });
    // Stops the test before the end iterator could be dereferenced below.
    ASSERT_NE(armed, held.end());
    // A missing "when" reads as an empty string and fails the comparison instead of throwing.
    EXPECT_EQ(params_json(*armed).value("when", ""), "connected");
}

TEST(Telemetry, TrackAndTake)
{
    CommandFixture f;
    // An event that is not recorded is still answered with success, so the page need not handle an
    // error.
    ASSERT_TRUE(f.call("track_event", R"({"name":"tool_preview_play"})").ok);
    EXPECT_TRUE(lock_state(*f)->analytics.analytics_pending.empty()) << "no last clip: nothing recorded";
    // From here on there is a last clip, the condition the event depends on.
    lock_state(*f)->capture_flow.note_last_clip_kept(1, true, false, false, false);
    ASSERT_TRUE(f.call("track_event", R"({"name":"tool_preview_play "})").ok);
    EXPECT_TRUE(lock_state(*f)->analytics.analytics_pending.empty()) << "only the exact name counts";
    ASSERT_TRUE(f.call("track_event", R"({"name":"tool_preview_play"})").ok);
    // One event after three calls: only the exact name sent after the clip was noted has been
    // recorded.
    EXPECT_EQ(lock_state(*f)->analytics.analytics_pending.size(), 1u);

    // Placed directly in the outbox, the list that take_telemetry empties, which is separate from
    // the pending list checked above.
    lock_state(*f)->analytics.analytics_outbox.push_back(TelemetryEvent { "x", AnalyticsParams {} });
    EXPECT_EQ(f.call("take_telemetry").text, "[]") << "no consent: nothing handed over";
    // Without consent the event is dropped, not kept for a later call that might have consent.
    EXPECT_TRUE(lock_state(*f)->analytics.analytics_outbox.empty());
    EXPECT_EQ(f.call("take_telemetry").text, "[]");
}

}
}
