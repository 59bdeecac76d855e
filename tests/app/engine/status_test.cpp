// SPDX-License-Identifier: MIT
#include "app/engine/status.h"

#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace velmarin;
using velmarin::testing::EngineFixture;

namespace {

// Pins the status snapshot, from the engine's state through build_status and status_json to the
// exact JSON text, including key order, nulls and what must stay out of it. Tests of the whole
// snapshot use an EngineFixture, change its state under lock_state and let go of the lock before
// building; this helper then parses the text, falling back to an empty object when there is none.
// The rules behind single members, such as the onboarding screen or the retake offer, are checked
// with tables of cases, mostly on a bare EngineState that needs no engine.
nlohmann::ordered_json snapshot_json(Engine& engine)
{
    auto text = status_json(build_status(engine));
    EXPECT_TRUE(text.has_value());
    return nlohmann::ordered_json::parse(text.value_or("{}"));
}

// Relies on ordered_json, which keeps the order of the text; the plain json type would sort the
// keys and hide a change of order.
std::vector<std::string> keys_of(nlohmann::ordered_json const& object)
{
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

LoginProgress login(LoginState state)
{
    LoginProgress progress;
    progress.state = state;
    return progress;
}

// The id and the verifier are distinct strings, so the secrets test can search the whole snapshot
// for them.
PendingOAuth pending_login()
{
    PendingOAuth login;
    login.id = "login-id";
    login.verifier = "secret-verifier";
    login.auth_url = "https://example.invalid/auth";
    login.until = 1'700'000'900'000;
    return login;
}

}

TEST(Status, FreshInstallSnapshot)
{
    EngineFixture f;
    auto text = status_json(build_status(*f));
    ASSERT_TRUE(text.has_value());
    // No value in a fresh snapshot holds a colon followed by a space, so finding one would mean
    // indented output.
    EXPECT_EQ(text->find(": "), std::string::npos) << "compact";
    EXPECT_EQ(text->find('\n'), std::string::npos);
    auto const json = nlohmann::ordered_json::parse(*text);
    // Names and order are both compared, so a new or moved member has to be entered here at the
    // same place.
    EXPECT_EQ(keys_of(json),
        (std::vector<std::string> { "settings", "paired", "account", "osc_hint", "vrchat_running", "vrchat", "moment",
            "capture", "preview", "last_clip", "retake_clip", "busy", "message", "message_warn", "error", "lens_fail",
            "analytics", "guest", "clock", "lang", "app_name", "capture_now", "osc", "update", "vr", "onboarding",
            "capture_trigger", "features", "hotkey" }));
    EXPECT_EQ(json["paired"], false);
    EXPECT_TRUE(json["account"].is_null());
    EXPECT_TRUE(json["moment"].is_null());
    EXPECT_EQ(json["capture"].dump(), R"({"state":"idle"})");
    // With no token the reason is "unpaired", whatever VRChat or the camera is doing.
    EXPECT_EQ(json["capture_now"].dump(), R"({"enabled":false,"reason":"unpaired","next_start":null,"camera":"unknown","quick_wait":false})");
    // Neither start-up check has run yet, so no other screen can be chosen.
    EXPECT_EQ(json["onboarding"]["screen"], "loading");
    EXPECT_EQ(json["features"].size(), 9u);
    for (auto const& [name, value] : json["features"].items())
        EXPECT_EQ(value, true) << name;
    EXPECT_EQ(json["analytics"].dump(), R"({"supported":true,"enabled":false,"consent":null,"id":null})");
    EXPECT_EQ(json["guest"].dump(), R"({"supported":true,"is_guest":false,"trial":null,"queued":0})");
    EXPECT_EQ(json["update"].dump(), R"({"state":"none","version":null})");
    EXPECT_EQ(json["hotkey"].dump(), R"({"supported":true,"state":"ok","default":"Ctrl+Alt+K"})");
    EXPECT_EQ(json["capture_trigger"], "shutter");
    EXPECT_EQ(json["osc"].dump(), R"({"state":"unknown","start_failed":false,"likely_off":false})");
    EXPECT_EQ(keys_of(json["onboarding"]),
        (std::vector<std::string> { "supported", "first_run", "first_session", "vrchat_checked", "pending_first", "oauth",
            "invite", "landing", "can_launch_vrchat", "screen", "want_event", "event_expired", "server_ready" }));
    EXPECT_EQ(keys_of(json["vr"]),
        (std::vector<std::string> { "supported", "state", "reason", "window_panel", "capture_shortcut", "phone", "panel",
            "spatial", "input_priority", "panel_button_toggles" }));
}

TEST(Status, SettingsMemberHasTheSixtyTwoKeysAndNeverTheSecrets)
{
    Settings settings = default_settings();
    // Each secret gets a value of its own, so a leak shows wherever in the snapshot it turns up.
    settings.token = "device-token-secret";
    settings.token_dpapi = "wrapped-secret";
    settings.pending_oauth = pending_login();
    // Only one of the four slots is set, to show that the others are written as null instead of
    // being left out.
    settings.vr_panel_slots.head = PanelSlot { 1, 2, 3, 4, 5, 6, 7 };
    settings.vr_popup_place = BoardPlace { -1, 0, 1 };
    EngineFixture f(settings);
    {
        auto state = lock_state(*f);
        state->login_session.login = login(LoginState::Waiting);
        state->login_session.login->until = 5;
        state->login_session.login->via = LoginVia::Deeplink;
    }

    auto text = status_json(build_status(*f));
    ASSERT_TRUE(text.has_value());
    // The last two are key names. "token" is searched as a plain substring, so no other key or
    // value in the snapshot may contain that word either.
    for (auto secret : { "device-token-secret", "wrapped-secret", "secret-verifier", "login-id", "pending_oauth", "token" })
        EXPECT_EQ(text->find(secret), std::string::npos) << secret;

    auto const json = nlohmann::ordered_json::parse(*text);
    auto const keys = keys_of(json["settings"]);
    // The count is fixed by hand while the names come from `settings_keys`, so adding a setting
    // means raising this number.
    ASSERT_EQ(keys.size(), 62u);
    std::vector<std::string> expected;
    for (auto key : settings_keys) {
        if (key != "token" && key != "token_dpapi" && key != "pending_oauth")
            expected.emplace_back(key);
    }
    EXPECT_EQ(keys, expected) << "declaration order";
    // Whole floating-point values are written without a fraction, 1 and not 1.0.
    EXPECT_EQ(json["settings"]["vr_panel_slots"].dump(),
        R"({"fixed":null,"head":{"x":1,"y":2,"z":3,"yaw":4,"pitch":5,"roll":6,"width":7},"right":null,"left":null})");
    EXPECT_EQ(json["settings"]["vr_popup_place"].dump(), "[-1,0,1]");
    EXPECT_EQ(json["settings"]["first_run"], "pending");
    EXPECT_EQ(json["onboarding"]["oauth"].dump(),
        R"({"provider":"discord","state":"waiting","until":5,"via":"deeplink","reason":null})");
    // The token wins over the login that is still waiting; without it the screen would be
    // "waiting".
    EXPECT_EQ(json["onboarding"]["screen"], "home");
    // The secrets are left out of the snapshot only, so building one must not clear them in the
    // engine.
    EXPECT_EQ(lock_state(*f)->settings.token, "device-token-secret") << "the engine's own record keeps its token";
}

TEST(Status, SkewMinutesStartBeyondTwoMinutes)
{
    struct Case {
        std::int64_t offset;
        // Empty when the offset is too small to mention.
        std::optional<std::uint64_t> minutes;
    };
    // Exactly two minutes either way gives nothing. Beyond that the size of the offset is rounded
    // to the nearest minute: 149'999 + 30'000 is 179'999, which divided by 60'000 gives 2, while
    // 150'000 reaches 180'000 and gives 3. The size of INT64_MIN does not fit a signed 64-bit
    // number, so the last row computes it unsigned.
    std::vector<Case> const cases {
        { 0, std::nullopt },
        { 120'000, std::nullopt },
        { -120'000, std::nullopt },
        { 120'001, 2 },
        { -150'000, 3 },
        { 149'999, 2 },
        { 150'000, 3 },
        { INT64_MIN, (static_cast<std::uint64_t>(INT64_MAX) + 1 + 30'000) / 60'000 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(skew_minutes(c.offset), c.minutes) << c.offset;

    EngineFixture f;
    // With a single measurement the clock's offset is that measurement, sign included; the minutes
    // drop the sign.
    lock_state(*f)->clock.push(-150'000);
    EXPECT_EQ(snapshot_json(*f)["clock"].dump(), R"({"offset_ms":-150000,"skew_minutes":3})");
}

TEST(Status, EveryEmitBumpsTheCounter)
{
    EngineFixture f;
    emit_status(*f);
    emit_status(*f);
    EXPECT_EQ(f.pushes(), 2u);
    EXPECT_EQ(f.shell->count("status"), 2u);

    // The byte 0xff is never valid in UTF-8, so the JSON writer refuses the whole snapshot. The
    // counter still goes up to 3 while the shell stays at 2 events, so the two must not be taken
    // for the same number.
    lock_state(*f)->settings.log_dir = std::string("bad\xff");
    emit_status(*f);
    EXPECT_EQ(f.pushes(), 3u);
    EXPECT_EQ(f.shell->count("status"), 2u) << "a snapshot that cannot be written is dropped";
    EXPECT_FALSE(status_json(build_status(*f)).has_value());
}

TEST(Status, LensFailShowsOnlyForItsOwnText)
{
    EngineFixture f;
    {
        auto state = lock_state(*f);
        // The failure carries the error text it belongs to and is shown only while `error` is that
        // same text. A later, different error therefore hides it without anyone clearing it.
        state->lens_fail = LensFail { LensFailKind::CameraNotOpen, "camera text" };
        state->error = "another text";
    }
    EXPECT_TRUE(snapshot_json(*f)["lens_fail"].is_null());
    // Only the error changes here; the stored failure was kept all along and shows again.
    lock_state(*f)->error = "camera text";
    EXPECT_EQ(snapshot_json(*f)["lens_fail"], "camera_not_open");
}

TEST(Status, CaptureNowWords)
{
    // A local slot can be captured without signing in, so it is the one case where a missing token
    // does not give "unpaired".
    CaptureSlot local;
    local.local = true;
    CaptureSlot remote;
    struct Case {
        char const* name;
        bool token;
        bool running;
        CaptureState capture;
        char const* reason;
        bool enabled;
    };
    // A missing token is looked at first, unless a local slot is armed. VRChat comes next, so
    // "vrchat_off" wins even over an armed slot. Only then does the capture state choose the word,
    // and idle reads as "posted". Among these rows only "ready" enables the button.
    std::vector<Case> const cases {
        { "signed out, armed local slot", false, true, CaptureArmed { local }, "ready", true },
        { "signed out, armed remote slot", false, true, CaptureArmed { remote }, "unpaired", false },
        { "signed out, idle", false, true, CaptureIdle {}, "unpaired", false },
        { "signed out, local slot, VRChat off", false, false, CaptureArmed { local }, "vrchat_off", false },
        { "signed in, VRChat off", true, false, CaptureArmed { remote }, "vrchat_off", false },
        { "signed in, idle", true, true, CaptureIdle {}, "posted", false },
        { "signed in, recording", true, true, CaptureRecording { remote }, "recording", false },
        { "signed in, staged", true, true, CaptureReady { remote, { {}, {}, std::nullopt, std::nullopt } }, "staged", false },
    };
    for (auto const& c : cases) {
        // A bare state is enough here, since the rule reads nothing else from the engine and takes
        // no lock.
        EngineState state;
        if (c.token)
            state.settings.token = "t";
        state.session.vrchat_running = c.running;
        state.capture = CaptureMachine(c.capture);
        auto words = capture_state_words(state);
        EXPECT_EQ(words.reason, c.reason) << c.name;
        EXPECT_EQ(words.enabled, c.enabled) << c.name;
    }
}

TEST(Status, OnboardingScreenRules)
{
    struct Case {
        char const* name;
        std::function<void(EngineState&)> setup;
        char const* screen;
    };
    // Both checks have to be done before the screen leaves "loading"; the second case sets only
    // one of them.
    auto checked = [](EngineState& s) {
        s.onboarding.vrchat_looked = true;
        s.onboarding.desktop_checked = true;
    };
    // Everything the event screen needs except a reason to show it, so a case adds just that
    // reason.
    auto ready_for_event = [checked](EngineState& s) {
        checked(s);
        s.onboarding.server_ready = true;
        s.session.vrchat_running = true;
    };
    // The early cases run without the checks, which shows that a token, a running login, an invite
    // and a kept clip all come before them. A landing that is still being resolved holds back even
    // a signed-in user. After the checks "login" is the fallback. "event" needs the server ready,
    // VRChat running and either a wish for the event or a first session, and a failed login turns
    // that first session back to "login".
    std::vector<Case> const cases {
        { "fresh", [](EngineState&) {}, "loading" },
        { "only one check", [](EngineState& s) { s.onboarding.vrchat_looked = true; }, "loading" },
        { "paired", [](EngineState& s) { s.settings.token = "t"; }, "home" },
        { "token while the landing resolves", [](EngineState& s) { s.settings.token = "t"; s.onboarding.landing_pending = true; }, "loading" },
        { "login waiting", [](EngineState& s) { s.login_session.login = login(LoginState::Exchanging); }, "waiting" },
        { "invite", [](EngineState& s) { s.onboarding.invite_code = "c"; }, "invite" },
        { "kept clip", [](EngineState& s) { s.kept_clip = PendingFirst {}; }, "done" },
        { "checked, first run done", [checked](EngineState& s) { checked(s); s.settings.first_run = FirstRun::Done; }, "login" },
        { "checked, server not ready", checked, "login" },
        { "VRChat not running", [checked](EngineState& s) { checked(s); s.onboarding.server_ready = true; }, "login" },
        { "wants the event", [ready_for_event](EngineState& s) { ready_for_event(s); s.onboarding.want_event = true; }, "event" },
        { "not a first session", ready_for_event, "login" },
        { "first session", [ready_for_event](EngineState& s) { ready_for_event(s); s.onboarding.first_session = true; }, "event" },
        { "first session after a failed login", [ready_for_event](EngineState& s) { ready_for_event(s); s.onboarding.first_session = true; s.login_session.login = login(LoginState::Failed); }, "login" },
    };
    for (auto const& c : cases) {
        EngineState state;
        c.setup(state);
        // Compares the characters, because EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(onboarding_screen(onboarding_flags(state), state), c.screen) << c.name;
    }
}

TEST(Status, OscStatusRules)
{
    // The off window is open while `off_until` is later than this: 50'001 still counts as off and
    // 50'000 is over.
    std::uint64_t const now = 50'000;
    struct Case {
        char const* name;
        std::function<void(EngineState&)> setup;
        // In the order of the JSON: the state word, whether OSC failed to start, and whether it is
        // likely off.
        OscStatus expected;
    };
    // A known port that is judged usable gives "on" even when an old start failure text is still
    // stored. Without a port the failure makes it "off", yet it is not reported as a failed start
    // while OSC is judged usable. The likely-off mark alone is enough for "off".
    std::vector<Case> const cases {
        { "nothing known", [](EngineState&) {}, { "unknown", false, false } },
        { "off window running", [](EngineState& s) { s.session.osc.off_until = 50'001; s.session.oscquery.osc_start_failed = true; }, { "off", true, false } },
        { "off window over", [](EngineState& s) { s.session.osc.off_until = 50'000; }, { "unknown", false, false } },
        { "port known and usable", [](EngineState& s) { s.session.oscquery.effective = 9001; s.session.osc.judgement = OscJudgement::Usable; s.session.osc.start_failure_text = "x"; }, { "on", false, false } },
        { "start failure text", [](EngineState& s) { s.session.osc.start_failure_text = "Could not Start OSC"; }, { "off", true, false } },
        { "start failure while usable without a port", [](EngineState& s) { s.session.oscquery.osc_start_failed = true; s.session.osc.judgement = OscJudgement::Usable; }, { "off", false, false } },
        { "port known and judged off", [](EngineState& s) { s.session.oscquery.effective = 9001; s.session.osc.judgement = OscJudgement::Off; }, { "off", false, false } },
        { "likely off", [](EngineState& s) { s.session.osc.likely_off = true; }, { "off", false, true } },
    };
    for (auto const& c : cases) {
        EngineState state;
        c.setup(state);
        EXPECT_EQ(osc_status(state, now), c.expected) << c.name;
    }
}

TEST(Status, OscHintLastsUntilTheRegionsMidnight)
{
    // 2023-11-14 14:59:59.999 UTC is 23:59:59.999 at UTC+9.
    std::uint64_t const before_midnight = 1'699'973'999'999;
    Settings settings = default_settings();
    // With no region offset the day is counted at UTC+9. Adding nine hours, 32'400'000 ms, gives
    // 1'700'006'399'999, one millisecond short of day 19676, so the text is "19675".
    settings.osc_hint_day = osc_hint_day_text(before_midnight, std::nullopt);
    EXPECT_EQ(*settings.osc_hint_day, "19675");
    EXPECT_TRUE(osc_hint_active(settings, before_midnight));
    // One millisecond later the region is in day 19676, which no longer matches the stored day.
    EXPECT_FALSE(osc_hint_active(settings, before_midnight + 1));
    // Dismissing hides the hint at once, even though its day is not over.
    settings.osc_hint_dismissed = true;
    EXPECT_FALSE(osc_hint_active(settings, before_midnight));
    // An hour before 1970 is -3'600'000 ms. Plain integer division would round that to day 0 and
    // merge it with the day after, so the division has to round down.
    EXPECT_EQ(osc_hint_day_text(0, -60), "-1") << "days before 1970 round down";
    // The same instant at UTC is only 15:00, so it is still day 19675 there; the offset decides
    // the day.
    EXPECT_EQ(osc_hint_day_text(before_midnight + 1, 0), "19675");
}

TEST(Status, RetakeRecordRules)
{
    // One slot ends at a time and the other only names its day, because a retake without a
    // deadline follows a different rule.
    CaptureSlot with_deadline;
    with_deadline.deadline = 1'000;
    CaptureSlot without_deadline;
    without_deadline.day = "2026-12-16";
    struct Case {
        char const* name;
        CaptureSlot slot;
        CaptureState capture;
        bool busy;
        std::uint64_t now;
        bool offered;
    };
    // The deadline itself is already too late: 999 is offered and 1'000 is not. An armed capture
    // does not stand in the way, but recording, a staged clip or a running post does. With no
    // deadline and no moment to compare the day with, the offer has no end, so even the largest
    // time passes.
    std::vector<Case> const cases {
        { "before the deadline", with_deadline, CaptureIdle {}, false, 999, true },
        { "at the deadline", with_deadline, CaptureIdle {}, false, 1'000, false },
        { "while armed", with_deadline, CaptureArmed {}, false, 0, true },
        { "while recording", with_deadline, CaptureRecording {}, false, 0, false },
        { "while staged", with_deadline, CaptureReady {}, false, 0, false },
        { "while busy", with_deadline, CaptureIdle {}, true, 0, false },
        { "no deadline and no moment", without_deadline, CaptureIdle {}, false, UINT64_MAX, true },
    };
    for (auto const& c : cases) {
        EngineState state;
        state.slot = RetakeRecord { c.slot, "clip-1" };
        state.capture = CaptureMachine(c.capture);
        // The branch for "not busy" ends a post that never began, which leaves the flow idle.
        c.busy ? state.capture_flow.begin_post_or_retake() : state.capture_flow.end_post_or_retake();
        EXPECT_EQ(retake_slot(state, c.now).has_value(), c.offered) << c.name;
    }
    // Without a stored record there is nothing to take again.
    EngineState none;
    EXPECT_FALSE(retake_slot(none, 0).has_value());
}

TEST(Status, SnapshotCopiesTheStateGroups)
{
    EngineFixture f;
    {
        auto state = lock_state(*f);
        state->settings.token = "t";
        state->account_state.account = MeUser { "acc", "Name", std::nullopt, true };
        state->account_state.guest_trial = Trial { 3, 1, 2 };
        // Only the length of the queue reaches the snapshot, so empty entries will do.
        state->guest_queue.resize(2);
        state->analytics.analytics_id = "aid";
        // A "no" is written as false, unlike null for a question not answered yet. `enabled` is
        // still true here, with an id set.
        state->analytics.analytics_consent = AnalyticsConsent::No;
        state->kept_clip = PendingFirst {};
        // The expiry is a later time computed from this one and would pass the largest 64-bit
        // value. It has to stop there, since wrapping round would give a tiny time that looks long
        // past.
        state->kept_clip->recorded_at = UINT64_MAX - 5;
        // Empty optional members of a running update are left out, unlike the null that `version`
        // keeps when there is no update.
        state->update = UpdateStatus { "downloading", "1.2.3", true, 10, std::nullopt, std::nullopt };
        // A quote and a line break both need escaping, so this checks that the text comes back
        // unchanged.
        state->message = "m\"\n";
        // The values go, in this order, to the sequence number, the selfie, the missed OSC, the
        // first clip and VR.
        state->capture_flow.note_last_clip_kept(4, true, false, true, false);
        state->slot = RetakeRecord { CaptureSlot {}, "clip-9" };
    }
    set_vr_state(*f.engine->vr, true);
    auto const json = snapshot_json(*f);
    EXPECT_EQ(json["paired"], true);
    EXPECT_EQ(json["account"].dump(), R"({"id":"acc","display_name":"Name","vrc_display_name":null,"is_guest":true})");
    EXPECT_EQ(json["guest"].dump(), R"({"supported":true,"is_guest":true,"trial":{"limit":3,"used":1,"remaining":2},"queued":2})");
    EXPECT_EQ(json["analytics"].dump(), R"({"supported":true,"enabled":true,"consent":false,"id":"aid"})");
    EXPECT_EQ(json["onboarding"]["pending_first"]["expires_at"], UINT64_MAX) << "saturates";
    EXPECT_EQ(json["update"].dump(), R"({"state":"downloading","version":"1.2.3","requested":true,"done":10})");
    EXPECT_EQ(json["message"], "m\"\n");
    EXPECT_EQ(json["last_clip"].dump(), R"({"seq":4,"has_selfie":true,"osc_missed":false,"first":true,"in_vr":false})");
    EXPECT_EQ(json["retake_clip"], "clip-9");
    EXPECT_EQ(json["vr"]["panel"], true);
    // The token wins over the kept clip, which would give "done" when signed out.
    EXPECT_EQ(json["onboarding"]["screen"], "home");
}

TEST(Status, MomentIsWrittenInItsFixedForm)
{
    EngineFixture f;
    // Fields left unset here are written as null and not dropped, so the text below always has the
    // same keys.
    Moment moment;
    moment.day = "2026-12-16";
    moment.now = SlotStatus { "now", SlotKind::Now, SlotState::Waiting, std::nullopt, std::nullopt, 5, false };
    moment.posted_slots = { "h20", "h21" };
    moment.first_capture = FirstCaptureSlot { "first", 9 };
    moment.region_offset_min = -300;
    moment.interval = IntervalInfo { 60, true };
    // Start, end and deadline are 1, 2 and 3, and the window's end is 4, so a mix-up between them
    // would show in the text.
    moment.current = CurrentSlot { "h21", 1, 2, 3, false, std::nullopt, 4 };
    lock_state(*f)->moment = moment;
    auto const json = snapshot_json(*f);
    EXPECT_EQ(json["moment"].dump(),
        R"({"day":"2026-12-16","active":null,)"
        R"("now":{"slot":"now","kind":"now","state":"waiting","started_at":null,"window_ends_at":null,"deadline":5,"posted":false},)"
        R"("posted_slots":["h20","h21"],"server_now":null,"first_capture":{"slot":"first","until":9},"region":null,)"
        R"("region_offset_min":-300,"now_window":null,"locale":null,"interval":{"minutes":60,"notify":true},)"
        R"("current":{"slot":"h21","start":1,"end":2,"deadline":3,"posted":false,"notify_at":null,"window_ends_at":4},)"
        R"("next_start":null,"now_starts_at":null})");
    // No next start is known yet, so the end of the current slot, 2, stands in for it.
    EXPECT_EQ(json["capture_now"]["next_start"], 2) << "the current slot's end without a next start";
    // Once the moment names a next start, that value is used and the slot's end no longer counts.
    lock_state(*f)->moment->next_start = 77;
    EXPECT_EQ(snapshot_json(*f)["capture_now"]["next_start"], 77);
}

TEST(Status, RetakeWithoutDeadlineEndsWithTheMomentsDay)
{
    EngineState state;
    CaptureSlot slot;
    // The slot has a day and no deadline, so the offer depends on the moment still being on that
    // day.
    slot.day = "2026-12-16";
    state.slot = RetakeRecord { slot, "clip" };
    state.moment = Moment {};
    state.moment->day = "2026-12-16";
    EXPECT_TRUE(retake_slot(state, 0).has_value());
    // The time passed in stays 0 and only the day changes, so it is the day that ends the offer
    // and not the clock.
    state.moment->day = "2026-12-17";
    EXPECT_FALSE(retake_slot(state, 0).has_value());
}
