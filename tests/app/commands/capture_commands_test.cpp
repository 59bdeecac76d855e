// SPDX-License-Identifier: MIT
// The capture commands through the dispatcher: arming today's NOW late, dropping the
// staged clip, retake and post.
#include "app/commands/command_fixture.h"
#include "fakes/fake_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

namespace velmarin {
namespace {

using testing::Caller;
using testing::CommandFixture;
using testing::FakeAnswer;
using testing::FakeService;
using testing::kept_clip;
using testing::ready_clip;

// Sends the capture commands as a page would and compares their answers with what the engine's
// locked state, the clip folder and a fake service show afterwards. The state is set up first: by
// assigning a moment, by staging a clip with stage_clip, or by building a SheetRetake that is
// signed in to the fake service. CommandFixture::call then runs the command's own jobs, while jobs
// started by the engine wait in f.engine.tasks until the test runs them. Refusal tests check for
// an untouched state as well as the right words. now_moment supplies the NOW slot for the arming
// tests and for SheetRetake.
Moment now_moment(SlotState state, bool posted)
{
    Moment m;
    m.day = "2026-12-16";
    m.now.slot = "now";
    m.now.kind = SlotKind::Now;
    m.now.state = state;
    m.now.posted = posted;
    // The window ends 100 000 ms before the deadline, so a test that reads both back notices if
    // they are swapped. SheetRetake replaces the deadline and leaves this value as it is.
    m.now.window_ends_at = 1'700'000'100'000;
    m.now.deadline = 1'700'000'200'000;
    return m;
}

TEST(ArmLateNow, Refusals)
{
    set_current_lang(Lang::En);
    CommandFixture f;
    struct Case {
        // No value stands for a day whose data has not arrived, which is refused in different
        // words from a NOW that is still waiting.
        std::optional<Moment> moment;
        char const* refusal;
    };
    // The last row has a closed NOW, just like the arming test below. The two differ in `posted`
    // alone, so that flag is what causes the refusal here.
    Case const cases[] = {
        { std::nullopt, "Today's information hasn't been loaded yet" },
        { now_moment(SlotState::Waiting, false), "Today's NOW! hasn't started yet" },
        { now_moment(SlotState::Closed, true), "Today's NOW! has already been posted" },
    };
    for (auto const& c : cases) {
        lock_state(*f)->moment = c.moment;
        auto answer = f.call("arm_late_now");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.refusal);
        EXPECT_TRUE(lock_state(*f)->capture.holds<CaptureIdle>()) << "nothing armed";
    }
    // The refusal is worded when the command is called, so the same engine answers in Korean
    // without being rebuilt. English is put back at the end because the language is not part of
    // the fixture and would outlive it.
    set_current_lang(Lang::Ko);
    lock_state(*f)->moment.reset();
    EXPECT_EQ(f.call("arm_late_now").text, "아직 오늘의 정보를 가져오지 못했어요");
    set_current_lang(Lang::En);
}

TEST(ArmLateNow, ArmsTheClosedNowButNeverReplacesAClip)
{
    set_current_lang(Lang::En);
    CommandFixture f;
    lock_state(*f)->moment = now_moment(SlotState::Closed, false);
    // The second round starts from the armed state the first one left. Arming again must succeed
    // and give the same target, so a repeated press is not an error.
    for (int round = 0; round < 2; ++round) {
        auto answer = f.call("arm_late_now");
        ASSERT_TRUE(answer.ok) << answer.text;
        auto status = f.call("get_status").json();
        auto const* capture = status.find("capture");
        EXPECT_EQ(capture->find("state")->text(), "armed");
        EXPECT_TRUE(capture->find("auto_allowed")->boolean());
        EXPECT_FALSE(capture->find("open_prompt")->boolean());
        auto const* target = capture->find("target");
        EXPECT_EQ(target->find("slot")->text(), "now");
        EXPECT_EQ(target->find("kind")->text(), "now");
        EXPECT_EQ(target->find("deadline")->text(), "1700000200000");
        EXPECT_EQ(target->find("window_end")->text(), "1700000100000");
        // Arming also records the moment's day under world_nudge, outside the capture state that
        // get_status reported above.
        EXPECT_EQ(lock_state(*f)->world_nudge.late_now_day, "2026-12-16");
    }

    // A staged clip or a running recording stays: the player's clip is never dropped.
    CaptureSlot slot;
    // The held clip belongs to h10, while the moment still offers a closed, unposted NOW. Arming
    // succeeded with that moment a few lines earlier, so the refusals below come from the held
    // state.
    slot.day = "2026-12-16";
    slot.slot = "h10";
    for (CaptureState held : { CaptureState(CaptureRecording { slot, true }), CaptureState(ready_clip(slot, "v.mp4", "p.jpg")) }) {
        // The machine is built directly in the held state. No recording has to run, and v.mp4 and
        // p.jpg are names without files, because the refusal is decided from the state.
        lock_state(*f)->capture = CaptureMachine(held);
        auto answer = f.call("arm_late_now");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "Can't capture right now. A recording is in progress or a clip is waiting to be posted");
        // Comparing with the state that was put in catches a changed clip as well as a dropped
        // one.
        EXPECT_EQ(lock_state(*f)->capture.state(), held);
    }
}

/// Stages clip-1 with its two files in the clip folder for h10 of 2026-12-16, open until
/// `deadline` when given; gives its slot.
CaptureSlot stage_clip(CommandFixture& f, std::optional<std::uint64_t> deadline = std::nullopt)
{
    auto clips = f.engine.engine->clips_dir;
    std::filesystem::create_directories(clips);
    // Each stream is a temporary, so its file is written and closed by the end of the statement
    // and is complete before a command looks for it.
    std::ofstream(clips / "clip-1.mp4") << "video";
    std::ofstream(clips / "clip-1.jpg") << "poster";
    CaptureSlot slot;
    slot.day = "2026-12-16";
    slot.slot = "h10";
    // Left without a value when the caller gives none, which is enough for cancelling. The retake
    // test passes a time that is still ahead.
    slot.deadline = deadline;
    // The staged state points at the two real files, so a test can check on disk that dropping the
    // clip removed them.
    lock_state(*f)->capture = CaptureMachine(ready_clip(slot, clips / "clip-1.mp4", clips / "clip-1.jpg"));
    return slot;
}

TEST(CaptureCommands, CancelDropsTheStagedClip)
{
    CommandFixture f;
    stage_clip(f);
    auto clips = f.engine.engine->clips_dir;
    auto answer = f.call("cancel_capture");
    ASSERT_TRUE(answer.ok);
    // This rules out a staged clip without fixing which state follows the cancel.
    EXPECT_FALSE(lock_state(*f)->capture.holds<CaptureReady>());
    EXPECT_FALSE(std::filesystem::exists(clips / "clip-1.mp4"));
    EXPECT_FALSE(std::filesystem::exists(clips / "clip-1.jpg"));
}

// The page's retake runs the retake flow as its own job and answers at once: with nothing to
// retake the flow's refusal becomes the status warning; a staged clip is thrown away and
// its slot armed again, and the guidance follows in the app.
TEST(CaptureCommands, RetakeCaptureRetakesTheStagedClipOrWarnsThatThereIsNone)
{
    set_current_lang(Lang::En);
    // Declared before the fixture because the task below keeps a reference to it, so it must
    // outlive the engine.
    std::vector<bool> guided;
    // The guidance step is replaced by a recorder of its in_app argument, which shows how often it
    // ran and for which side.
    CommandFixture f(default_settings(), [&](Engine::Parts& parts) { parts.run_retake_task = [&](Engine&, bool in_app) { guided.push_back(in_app); }; });
    auto answer = f.call("retake_capture");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
    EXPECT_FALSE(lock_state(*f)->message) << "the retake runs as its own job";
    // CommandFixture::call has already run f.tasks, the queue of command jobs. The retake waits in
    // the engine's own queue, f.engine.tasks, so neither the message nor the state changes until
    // this line.
    f.engine.tasks->run_pending();
    {
        // The guard sits in its own block so that the state is unlocked again before the next
        // command needs it.
        auto state = lock_state(*f);
        EXPECT_EQ(state->message, "There's no clip to retake");
        EXPECT_TRUE(state->message_warn);
    }
    EXPECT_TRUE(guided.empty());

    // The deadline lies 600 000 ms, ten minutes, ahead of the server's time, so the slot is still
    // open when it is armed again.
    auto const slot = stage_clip(f, server_now_ms(*f) + 600'000);
    auto clips = f.engine.engine->clips_dir;
    EXPECT_EQ(f.call("retake_capture").text, "null");
    f.engine.tasks->run_pending();
    EXPECT_FALSE(std::filesystem::exists(clips / "clip-1.mp4"));
    EXPECT_FALSE(std::filesystem::exists(clips / "clip-1.jpg"));
    {
        auto state = lock_state(*f);
        auto const* armed = state->capture.get_if<CaptureArmed>();
        ASSERT_NE(armed, nullptr) << "the same slot is armed again";
        EXPECT_EQ(armed->target, slot);
        // A retake arms the slot with auto_allowed false, whereas arm_late_now arms its slot with
        // true.
        EXPECT_FALSE(armed->auto_allowed);
    }
    EXPECT_EQ(guided, std::vector<bool> { true }) << "the guidance goes to the app";

    // The slot is armed but its clip is gone, so there is nothing to post. The command answers
    // null here instead of refusing.
    EXPECT_EQ(f.call("post_staged").text, "null") << "nothing staged: still null";
}

// The capture flow answers: signed out and with nothing armed a capture cannot start, and
// a clip of the send sheet cannot be looked up; each command refuses with its text.
TEST(CaptureCommands, CaptureNowAndRetakeClipAnswerWithTheFlowsRefusal)
{
    set_current_lang(Lang::En);
    CommandFixture f;
    auto captured = f.call("capture_now");
    EXPECT_FALSE(captured.ok);
    EXPECT_EQ(captured.text, "Please log in first, then press again");
    EXPECT_TRUE(lock_state(*f)->capture.holds<CaptureIdle>());

    // The sheet's clip is looked up among the unsent clips first: a device that is not
    // signed in cannot ask.
    auto retaken = f.call("retake_clip", R"({"clipId":"abc"})");
    EXPECT_FALSE(retaken.ok);
    EXPECT_EQ(retaken.text, "Couldn't retake (network)");
}

// The send sheet's retake of one of the player's unsent clips, against the fake service's
// unsent list and DELETE. The device posted clip-7 into today's NOW slot (the clip a retake
// replaces); clip-8 waits unsent in the current hourly slot.
struct SheetRetake {
    // Declared before the fixture so that it is destroyed after it. The engine's settings hold
    // this server's address.
    FakeService service;
    testing::LogCapture log;
    // Held by pointer because the fixture can be built only after the constructor has put the
    // service's address and the token into the settings.
    std::unique_ptr<CommandFixture> f;

    SheetRetake()
    {
        Settings settings = default_settings();
        settings.token = "device-token";
        settings.server_url = service.base_url();
        f = std::make_unique<CommandFixture>(settings);
        service.on("GET", "/api/clips/unsent",
            FakeAnswer::json(200, fmt::format(R"({{"clips":[{},{}],"count":2}})", clip("clip-7", "2026-12-16", "now"), clip("clip-8", "2026-12-16", "h12"))));
        service.on("DELETE", "/api/clips/clip-7", FakeAnswer::json(204, ""));
        service.on("DELETE", "/api/clips/clip-8", FakeAnswer::json(204, ""));
        // Both slots share one deadline ten minutes ahead, so neither has closed when a retake is
        // pressed.
        std::uint64_t const deadline = server_now_ms(**f) + 600'000;
        Moment moment = now_moment(SlotState::Active, true);
        moment.now.deadline = deadline;
        CurrentSlot hourly;
        hourly.slot = "h12";
        hourly.deadline = deadline;
        // Marked as posted so that a retake of clip-8 can be seen to free the slot.
        hourly.posted = true;
        // One second before the deadline, so the two times of an armed target can be told apart.
        hourly.window_ends_at = deadline - 1000;
        moment.current = hourly;
        auto state = lock_state(**f);
        state->session.vrchat_running = true;
        state->moment = moment;
        CaptureSlot now;
        now.day = "2026-12-16";
        now.slot = "now";
        now.kind = SlotKind::Now;
        now.deadline = deadline;
        // Makes clip-7 the posted clip the state remembers in `slot`. Pressing that clip or a
        // different one takes different paths through retake_clip, and the tests below cover both.
        note_posted_clip(*state, now, "clip-7");
    }
    // Static, so the refusal table can build its lists before a SheetRetake exists. A doubled
    // brace in the format string gives a single brace in the JSON.
    static std::string clip(std::string_view id, std::string_view day, std::string_view slot)
    {
        return fmt::format(R"({{"id":"{}","user":{{"id":"u"}},"posted_at":1,"day":"{}","slot":"{}","main":{{"url":"/media/c/main"}}}})", id, day, slot);
    }
    std::vector<std::string> requests() const
    {
        // The order of arrival is kept, because the tests check that the list is read before a
        // clip is deleted.
        std::vector<std::string> out;
        for (auto const& request : service.requests())
            out.push_back(request.method + " " + request.path);
        return out;
    }
};

TEST(RetakeClip, ThePressedClipIsTheOneDeleted)
{
    set_current_lang(Lang::En);
    SheetRetake r;
    auto answer = r.f->call("retake_clip", R"({"clipId":"clip-8"})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // clip-8 is not the remembered clip, so the first GET looks it up. The second GET is the
    // retake's own check before the DELETE.
    EXPECT_EQ(r.requests(), (std::vector<std::string> { "GET /api/clips/unsent", "GET /api/clips/unsent", "DELETE /api/clips/clip-8" }));
    EXPECT_EQ(r.log.count("[retake] Web のシートの［撮り直す］: シートの 1 本 clip-8…・ツールの撮り直せる 1 本 clip-7…（App）"), 1u);
    EXPECT_EQ(r.log.count("[retake] シートの 1 本（2026-12-16/h12）を、撮り直せる 1 本にします"), 1u);
    EXPECT_EQ(r.log.count("[retake] 上げた 1 本（まだ送っていない）を消して、同じ枠で撮り直します（2026-12-16/h12）"), 1u);
    auto state = lock_state(**r.f);
    auto const* armed = state->capture.get_if<CaptureArmed>();
    ASSERT_NE(armed, nullptr);
    EXPECT_EQ(armed->target.slot, "h12");
    // The listed clip carries a slot name but no kind, deadline or window end. Those come from the
    // moment's current slot, which matches on h12.
    EXPECT_EQ(armed->target.kind, SlotKind::Hourly);
    EXPECT_EQ(armed->target.deadline, state->moment->current->deadline);
    EXPECT_EQ(armed->target.window_end, state->moment->current->window_ends_at);
    EXPECT_FALSE(state->moment->current->posted) << "the hourly slot is free again";
    EXPECT_TRUE(state->moment->now.posted) << "the NOW clip stays";
    // Once the DELETE has gone through, no posted clip is remembered, neither clip-8 nor the
    // earlier clip-7.
    EXPECT_FALSE(state->slot);
}

TEST(RetakeClip, TheClipTheToolOffersIsRetakenWithoutLookingItUp)
{
    SheetRetake r;
    // The caller's label decides the side named in the log: vrpanel gives Vr, while the default
    // label main gives App.
    auto answer = r.f->call("retake_clip", R"({"clipId":"clip-7"})", Caller { .label = "vrpanel" });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(r.requests(), (std::vector<std::string> { "GET /api/clips/unsent", "DELETE /api/clips/clip-7" })) << "only the retake's own check";
    EXPECT_EQ(r.log.count("[retake] Web のシートの［撮り直す］: シートの 1 本 clip-7…・ツールの撮り直せる 1 本 clip-7…（Vr）"), 1u);
    // Messages about a looked-up clip begin with this text. The line counted just above continues
    // differently after its tag, so it does not match, and zero shows that no lookup took place.
    EXPECT_EQ(r.log.count("[retake] シートの 1 本"), 0u);
}

TEST(RetakeClip, RefusalsChangeNothing)
{
    struct Case {
        char const* name;
        std::string unsent;
        bool with_moment;
        Lang lang;
        char const* text;
        char const* log_line;
    };
    auto const list = [](std::string const& clip) { return fmt::format(R"({{"clips":[{}],"count":1}})", clip); };
    // clip-8 is pressed in every row. The first two lists do not contain it. The next rows list it
    // under a day or slot that the moment does not offer, such as h12 on the 15th when the moment
    // is for the 16th. One row has a matching day and slot but no moment to match them against.
    Case const cases[] = {
        { "sent meanwhile", list(SheetRetake::clip("clip-7", "2026-12-16", "now")), true, Lang::En, "It's already sent, so it can't be retaken",
            "[retake] シートの 1 本は未送信の一覧にありません（もう送った・消した）" },
        { "sent meanwhile, in Korean", R"({"clips":[],"count":0})", true, Lang::Ko, "이미 보내서 다시 촬영할 수 없어요",
            "[retake] シートの 1 本は未送信の一覧にありません" },
        { "another day", list(SheetRetake::clip("clip-8", "2026-12-15", "h12")), true, Lang::En,
            "The deadline passed, so it could not be posted. Please wait for the next notification",
            "[retake] シートの 1 本（2026-12-15/h12）の枠は、いまの時間割にありません（締め切りを過ぎた・別の日）" },
        { "a slot the moment does not offer", list(SheetRetake::clip("clip-8", "2026-12-16", "h09")), true, Lang::En,
            "The deadline passed, so it could not be posted. Please wait for the next notification", "（2026-12-16/h09）の枠は" },
        { "no day", list(SheetRetake::clip("clip-8", "", "now")), true, Lang::En,
            "The deadline passed, so it could not be posted. Please wait for the next notification", "（/now）の枠は" },
        { "no moment known", list(SheetRetake::clip("clip-8", "2026-12-16", "now")), false, Lang::Ja,
            "締め切りを過ぎたため投稿できませんでした。次の通知を待ってください", "（2026-12-16/now）の枠は" },
        { "the list cannot be read", "", true, Lang::En, "Couldn't retake (network)", "[retake] 未送信の一覧を読めません: " },
    };
    for (auto const& c : cases) {
        // Built anew for each row, so the request list and the log counts start from nothing.
        SheetRetake r;
        set_current_lang(c.lang);
        // Either branch registers the same path again after the constructor did, and the row
        // relies on the later answer being the one served.
        if (c.unsent.empty())
            r.service.on("GET", "/api/clips/unsent", FakeAnswer::json(503, "{}"));
        else
            r.service.on("GET", "/api/clips/unsent", FakeAnswer::json(200, c.unsent));
        if (!c.with_moment)
            lock_state(**r.f)->moment.reset();
        auto answer = r.f->call("retake_clip", R"({"clipId":"clip-8"})");
        // English is restored before the ASSERT below can leave the test early and pass the row's
        // language on to other tests.
        set_current_lang(Lang::En);
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.text, c.text) << c.name;
        // Some rows give only a fragment, such as the day and slot, since count also matches
        // inside a longer line.
        EXPECT_EQ(r.log.count(c.log_line), 1u) << c.name;
        // One GET and no DELETE: the refusal falls at the lookup, before the retake's own check of
        // the list.
        EXPECT_EQ(r.requests(), std::vector<std::string> { "GET /api/clips/unsent" }) << c.name;
        auto state = lock_state(**r.f);
        ASSERT_TRUE(state->slot) << c.name;
        EXPECT_EQ(state->slot->clip_id, "clip-7") << c.name << ": the tool's clip stays the one a retake replaces";
        EXPECT_TRUE(state->capture.holds<CaptureIdle>()) << c.name;
    }
}

}
}
