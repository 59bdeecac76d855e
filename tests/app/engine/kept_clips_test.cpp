// SPDX-License-Identifier: MIT
#include "app/engine/guide.h"
#include "app/engine/kept_clips.h"

#include "core/diag.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "scripted_uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace velmarin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velmarin::testing::EngineFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;
using velmarin::testing::read_text;
using velmarin::testing::ScriptedUploader;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// The default /api/me answer: a full account, which lets posting go ahead, with a first_clip_at
// that is present but null. A missing member would mean something else, as
// FirstClipAtTellsMissingFromNull shows.
constexpr std::string_view full_account = R"({"user":{"id":"u1","display_name":"Aki","is_guest":false},"first_clip_at":null})";

// Unix milliseconds of a local time on the fixture's service day (region offset 540).
std::uint64_t at(int hour, int minute)
{
    // The fixture's clock stands at 2023-11-15 07:13:20 in the region; its day began at
    // 2023-11-14T20:00:00Z (05:00 local).
    std::uint64_t const day_start = 1'699'992'000'000;
    // at(21, 5) gives 16 * 60 + 5 = 965 minutes, so the day start plus 57'900'000 ms. Hours below
    // 5 give a time before the day start, not the late end of the same service day, so pass 5 or
    // more.
    int const minutes_from_five = (hour - 5) * 60 + minute;
    return day_start + static_cast<std::uint64_t>(minutes_from_five) * 60'000;
}

// The tests run post_kept_clips on an engine that is signed in to a fake service and posts through
// a scripted uploader. They then compare four things: the queue in memory, the queue file, the
// clip files and the orders the uploader received.
class PostKeptClips : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several tests compare whole English messages, so the language is fixed here and set
        // again in TearDown. Both the language and the log path are shared beyond the fixture
        // object.
        set_current_lang(Lang::En);
        set_diag_log_path(logs / "log.txt");
        service.on("GET", "/api/me", FakeAnswer::json(200, std::string(full_account)));
    }
    void TearDown() override
    {
        testing_hooks::clear_diag_log_path();
        set_current_lang(Lang::En);
    }

    // Static because it is called while the fixture's members are still being built.
    static Settings signed_in_settings(std::string url)
    {
        auto s = default_settings();
        s.server_url = std::move(url);
        s.token = "tok";
        return s;
    }

    Engine& engine() { return *f.engine; }
    std::string today() { return today_key(engine()); }

    /// Queues a guest clip with real files in the queue folder.
    QueuedClip queue_clip(std::string slot, std::uint64_t recorded_at, std::optional<std::string> day = std::nullopt)
    {
        // The clip's day is a string of its own and is not worked out from recorded_at. A test can
        // therefore make a clip of another day by passing only the day, and the recorded time then
        // serves for the posting order.
        QueuedClip clip;
        clip.day = day ? *day : today();
        clip.slot = std::move(slot);
        clip.recorded_at = recorded_at;
        // Day and slot make the file names, such as "2023-11-14-h10-clip.mp4". Two clips with the
        // same day and slot would share their files, so tests give each clip its own slot.
        auto const prefix = clip.day + "-" + clip.slot + "-";
        fs::create_directories(engine().trial_queue_dir);
        clip.files.video = engine().trial_queue_dir / (prefix + "clip.mp4");
        clip.files.poster = engine().trial_queue_dir / (prefix + "clip.jpg");
        write_text(clip.files.video, "v");
        write_text(clip.files.poster, "p");
        // Only the queue in memory gets the clip. The queue file is not written here, so whatever
        // a test later reads from it was saved by the code under test.
        lock_state(engine())->guest_queue.push_back(clip);
        return clip;
    }

    std::vector<std::string> queued_slots()
    {
        std::vector<std::string> slots;
        for (auto const& c : lock_state(engine())->guest_queue)
            slots.push_back(c.slot);
        return slots;
    }

    // An order without a recorded time shows up as 0, so it fails the comparison instead of being
    // left out.
    std::vector<std::uint64_t> posted_times()
    {
        std::vector<std::uint64_t> times;
        for (auto const& o : uploader->orders())
            times.push_back(o.recorded_at.value_or(0));
        return times;
    }

    // This reads the saved queue, where queued_slots reads the one in memory. A change has to
    // reach both, or a restart would bring back clips that were already handled.
    nlohmann::json queue_file() { return nlohmann::json::parse(read_text(engine().trial_queue_path)); }

    std::size_t requests_to(std::string_view path)
    {
        std::size_t n = 0;
        for (auto const& r : service.requests())
            n += r.path == path;
        return n;
    }

    TempDir logs;
    FakeService service;
    std::shared_ptr<ScriptedUploader> uploader = std::make_shared<ScriptedUploader>();
    // Must stay the last member. Its initializer asks service for its address, and the callback
    // hands over uploader, so both have to exist by then. Members are destroyed in reverse order,
    // so the engine also goes away before the service it talks to.
    EngineFixture f { signed_in_settings(service.base_url()), [this](Engine::Parts& parts) { parts.uploader = uploader; } };
};

}

// The token is checked before anything else: no account request goes out, and not even the time of
// the attempt is recorded.
TEST_F(PostKeptClips, WithoutADeviceTokenNothingHappens)
{
    lock_state(engine())->settings.token.reset();
    queue_clip("h21", at(21, 0));
    post_kept_clips(engine());
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_TRUE(uploader->orders().empty());
    EXPECT_FALSE(lock_state(engine())->kept_post_attempt_at);
}

// The clips are queued as 21:10, 21:05, 22:00 and posted as 21:05, 21:10, 22:00, so the order
// comes from recorded_at and not from the place in the queue. Each posted clip leaves the queue,
// has its files deleted and adds one to the number in the message.
TEST_F(PostKeptClips, SignUpPostsTodaysClipsOldestFirstAndEmptiesTheQueue)
{
    auto a = queue_clip("h21a", at(21, 10));
    auto b = queue_clip("h21b", at(21, 5));
    auto c = queue_clip("h22", at(22, 0));
    post_kept_clips(engine());

    EXPECT_EQ(requests_to("/api/me"), 1u);
    EXPECT_THAT(posted_times(), ElementsAre(at(21, 5), at(21, 10), at(22, 0)));
    auto first = uploader->orders().at(0);
    EXPECT_EQ(first.slot, "h21b");
    EXPECT_EQ(first.day, today());
    // Clips from the queue are sent with their day and with neither flag set. The single kept clip
    // goes out differently, with carry set and no day; see the carry test further down.
    EXPECT_FALSE(first.first);
    EXPECT_FALSE(first.carry);
    EXPECT_EQ(first.files.video, b.files.video);

    EXPECT_TRUE(queued_slots().empty());
    EXPECT_EQ(queue_file(), nlohmann::json::parse(R"({"clips": []})"));
    for (auto const& clip : { a, b, c }) {
        EXPECT_FALSE(fs::exists(clip.files.video));
        EXPECT_FALSE(fs::exists(clip.files.poster));
    }
    auto state = lock_state(engine());
    EXPECT_EQ(state->message, "Thanks for signing up. The 3 clips you captured today are in your log (not sent to anyone yet)");
    EXPECT_FALSE(state->message_warn);
    EXPECT_FALSE(state->kept_post_running);
    EXPECT_EQ(state->kept_post_attempt_at, 1'000'000u);
}

// By time h21b comes first and is posted, then h21a gets NotStarted, and h22 is not tried at all.
// The clips that remain keep their queue order, and the message counts only the one that was
// posted.
TEST_F(PostKeptClips, NotStartedStopsThePostingAndKeepsTheRest)
{
    queue_clip("h21a", at(21, 10));
    auto b = queue_clip("h21b", at(21, 5));
    queue_clip("h22", at(22, 0));
    uploader->then(PostOutcome::Posted);
    uploader->then(PostOutcome::NotStarted);
    post_kept_clips(engine());

    EXPECT_EQ(uploader->orders().size(), 2u);
    EXPECT_THAT(queued_slots(), ElementsAre("h21a", "h22"));
    EXPECT_EQ(queue_file()["clips"].size(), 2u);
    EXPECT_FALSE(fs::exists(b.files.video));
    auto state = lock_state(engine());
    EXPECT_EQ(state->message, "Thanks for signing up. The clip you captured today is in your log (not sent to anyone yet)");
    EXPECT_FALSE(state->kept_post_running);
}

// Clips of other days are removed together with their files, without an upload. The trimmed queue
// is saved before the first upload, so a stop during posting would not bring the old clips back.
TEST_F(PostKeptClips, OtherDaysAreDroppedBeforeTodaysClipIsPosted)
{
    auto old1 = queue_clip("h10", at(10, 0), "2023-11-14");
    queue_clip("h21", at(21, 0));
    auto old2 = queue_clip("h11", at(11, 0), "2023-11-13");
    nlohmann::json file_while_posting;
    // The callback runs during the upload, the one moment when the file shows the state between
    // dropping the old clips and removing the posted one. After the call the queue would be empty
    // either way.
    uploader->then(UploadAnswer { PostOutcome::Posted, false, std::nullopt }, std::nullopt,
        [&] { file_while_posting = nlohmann::json::parse(read_text(engine().trial_queue_path)); });
    post_kept_clips(engine());

    ASSERT_EQ(uploader->orders().size(), 1u) << "no request for another day's clip";
    EXPECT_EQ(uploader->orders()[0].slot, "h21");
    ASSERT_EQ(file_while_posting["clips"].size(), 1u) << "the queue was written before posting";
    EXPECT_EQ(file_while_posting["clips"][0]["slot"], "h21");
    EXPECT_FALSE(fs::exists(old1.files.video));
    EXPECT_FALSE(fs::exists(old2.files.poster));
    EXPECT_EQ(lock_state(engine())->message, "Thanks for signing up. The clip you captured today is in your log (not sent to anyone yet)");
}

// AlreadyPosted and Closed are final answers: trying again would not help, so the clip and its
// files go, unlike after NotStarted. Neither counts as posted, and with a count of zero no message
// is set.
TEST_F(PostKeptClips, RefusedClipsLeaveTheQueueUncounted)
{
    auto a = queue_clip("h21", at(21, 0));
    auto b = queue_clip("h22", at(22, 0));
    uploader->then(PostOutcome::AlreadyPosted);
    uploader->then(PostOutcome::Closed);
    post_kept_clips(engine());

    EXPECT_TRUE(queued_slots().empty());
    EXPECT_FALSE(fs::exists(a.files.video));
    EXPECT_FALSE(fs::exists(b.files.video));
    EXPECT_FALSE(lock_state(engine())->message) << "nothing counted, nothing said";
}

// A 401 on the first clip ends the run before the second is tried. The engine signs out, but the
// clips and their files stay. The running flag has to be cleared on this path too, or it would
// block later runs.
TEST_F(PostKeptClips, ARefusedTokenSignsOutAndKeepsTheClips)
{
    auto a = queue_clip("h21", at(21, 0));
    auto b = queue_clip("h22", at(22, 0));
    uploader->then(unexpected(Error::unauthorized("401")));
    post_kept_clips(engine());

    EXPECT_EQ(uploader->orders().size(), 1u);
    EXPECT_THAT(queued_slots(), ElementsAre("h21", "h22"));
    EXPECT_TRUE(fs::exists(a.files.video));
    EXPECT_TRUE(fs::exists(b.files.poster));
    EXPECT_EQ(f.shell->sign_outs(), 1);
    auto state = lock_state(engine());
    EXPECT_FALSE(state->settings.token);
    EXPECT_FALSE(state->kept_post_running);
    EXPECT_THAT(read_text(logs / "log.txt"), HasSubstr("[up] 取ってあった分の投稿に失敗: 401"));
}

// A timeout says nothing about the token, so the user stays signed in and no error is shown. Both
// clips stay queued, and with the running flag cleared a later call can try them again.
TEST_F(PostKeptClips, AnotherErrorStopsQuietly)
{
    queue_clip("h21", at(21, 0));
    queue_clip("h22", at(22, 0));
    uploader->then(unexpected(Error::transport(TransportKind::Timeout, "timeout")));
    post_kept_clips(engine());

    EXPECT_EQ(uploader->orders().size(), 1u);
    EXPECT_EQ(queued_slots().size(), 2u);
    auto state = lock_state(engine());
    EXPECT_FALSE(state->error) << "only a refused token is shown";
    EXPECT_TRUE(state->settings.token);
    EXPECT_FALSE(state->kept_post_running);
}

// One record points at a file in another folder. The other starts with the queue folder's path but
// leaves it through "..", so comparing the start of the path as text would not be enough. Such
// records are dropped, while the files they name are neither uploaded nor deleted.
TEST_F(PostKeptClips, QueuedPathsOutsideTheQueueFolderAreNeitherPostedNorDeleted)
{
    auto mine = logs / "my-video.mp4";
    write_text(mine, "precious");
    auto clip = queue_clip("h21", at(21, 0));
    // The indexes rely on queue_clip appending: the first clip is at 0, the second at 1.
    lock_state(engine())->guest_queue[0].files.video = mine;
    auto sneaky = queue_clip("h22", at(22, 0));
    lock_state(engine())->guest_queue[1].files.poster = engine().trial_queue_dir / ".." / "settings.json";
    write_text(engine().settings_path, "{}");
    post_kept_clips(engine());

    EXPECT_TRUE(uploader->orders().empty());
    EXPECT_TRUE(queued_slots().empty()) << "unusable records leave the queue";
    EXPECT_EQ(read_text(mine), "precious");
    EXPECT_TRUE(fs::exists(engine().settings_path));
    EXPECT_FALSE(lock_state(engine())->kept_post_running);
}

// The flag belongs to the run that set it. If the second call cleared it on the way out, a third
// call could start while the first was still posting, and clips could be sent twice.
TEST_F(PostKeptClips, ARunningPostingIsNotJoined)
{
    queue_clip("h21", at(21, 0));
    lock_state(engine())->kept_post_running = true;
    post_kept_clips(engine());
    EXPECT_TRUE(uploader->orders().empty());
    EXPECT_TRUE(lock_state(engine())->kept_post_running) << "the other run clears it";
    EXPECT_EQ(queued_slots().size(), 1u);
}

// The account answer is stored in full before the guest check ends the run, so the trial,
// analytics and visibility values are updated even though nothing is posted. The queued clip waits
// for a full account.
TEST_F(PostKeptClips, AGuestAccountStoresItsTrialAndPostsNothing)
{
    service.on("GET", "/api/me",
        FakeAnswer::json(200, R"({"user":{"id":"g1","display_name":"Guest","is_guest":true},"trial":{"limit":3,"used":3,"remaining":0},)"
                              R"("analytics_id":"an1","analytics_consent":true,"nearby_visible":true})"));
    queue_clip("h21", at(21, 0));
    post_kept_clips(engine());

    EXPECT_TRUE(uploader->orders().empty());
    EXPECT_EQ(queued_slots().size(), 1u);
    auto state = lock_state(engine());
    ASSERT_TRUE(state->account_state.account);
    EXPECT_TRUE(state->account_state.account->is_guest);
    ASSERT_TRUE(state->account_state.guest_trial);
    EXPECT_EQ(state->account_state.guest_trial->remaining, 0u);
    EXPECT_EQ(state->analytics.analytics_id, "an1");
    EXPECT_EQ(state->analytics.analytics_consent, AnalyticsConsent::Yes);
    EXPECT_TRUE(state->analytics.analytics_consent_known);
    EXPECT_EQ(state->nearby_visible, true);
    EXPECT_FALSE(state->kept_post_running);
}

// This answer has no is_guest member and is taken as a full account. The stored trial is cleared
// even though the answer itself carries one, so the kind of account decides and not the presence
// of the trial.
TEST_F(PostKeptClips, AFullAccountForgetsTheTrial)
{
    lock_state(engine())->account_state.guest_trial = Trial { 3, 3, 0 };
    service.on("GET", "/api/me", FakeAnswer::json(200, R"({"user":{"id":"u1","display_name":"A"},"trial":{"limit":3,"used":3,"remaining":0}})"));
    post_kept_clips(engine());
    EXPECT_FALSE(lock_state(engine())->account_state.guest_trial);
}

TEST_F(PostKeptClips, TheServiceLocaleIsAdoptedOnlyWhenItWasChosen)
{
    struct Case {
        char const* prefs;
        std::optional<std::string> lang;
        bool unset;
    };
    // A locale is adopted when it is present and its source is not "unset"; a missing source does
    // not prevent it. With prefs but no usable choice, the language is marked as unset. With no
    // prefs at all, nothing is known, so neither value changes from its cleared state.
    std::vector<Case> const cases {
        { R"(,"prefs":{"locale":"ko","source":"unset"})", std::nullopt, true },
        { R"(,"prefs":{"source":"user"})", std::nullopt, true },
        { R"(,"prefs":{"locale":"ko","source":"user"})", "ko", false },
        { R"(,"prefs":{"locale":"ko"})", "ko", false },
        { "", std::nullopt, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.prefs);
        // Without this reset, the "ko" adopted in one round would still be there in the next, and
        // the last row, which expects no language, would fail.
        lock_state(engine())->settings.lang.reset();
        service.on("GET", "/api/me", FakeAnswer::json(200, std::string(R"({"user":{"id":"u1","display_name":"A"})") + c.prefs + "}"));
        post_kept_clips(engine());
        auto state = lock_state(engine());
        EXPECT_EQ(state->settings.lang, c.lang);
        EXPECT_EQ(state->account_state.account_lang_unset, c.unset);
    }
}

// A missing member means the service did not say, so even Done falls back to Unknown. Null means
// no clip yet, and a time means done. While the guide is watching a sent clip, a time does not
// finish it, so the guide is not cut off in the middle of that step.
TEST_F(PostKeptClips, FirstClipAtTellsMissingFromNull)
{
    struct Case {
        char const* member;
        GuideDone before;
        bool watching_send;
        GuideDone after;
    };
    std::vector<Case> const cases {
        { "", GuideDone::Done, false, GuideDone::Unknown },
        { R"(,"first_clip_at":null)", GuideDone::Unknown, false, GuideDone::NotDone },
        { R"(,"first_clip_at":1700000000000)", GuideDone::NotDone, false, GuideDone::Done },
        { R"(,"first_clip_at":1700000000000)", GuideDone::NotDone, true, GuideDone::NotDone },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.member);
        {
            // The inner block releases the state before post_kept_clips runs, which needs access
            // to it as well. The watched clip is cleared first so that a row does not depend on
            // the one before it.
            auto state = lock_state(engine());
            state->onboarding.guide_done = c.before;
            state->onboarding.guide_watch_clip.reset();
            if (c.watching_send)
                state->onboarding.watch_send("clip_1", 5);
        }
        service.on("GET", "/api/me", FakeAnswer::json(200, std::string(R"({"user":{"id":"u1","display_name":"A"})") + c.member + "}"));
        post_kept_clips(engine());
        auto state = lock_state(engine());
        EXPECT_EQ(state->onboarding.guide_done, c.after);
        // A returning player (first clip long posted) gets no guide; one not known yet neither.
        state->settings.guide_overlay = true;
        EXPECT_EQ(guide_conditions(*state, monotonic_now_ms(engine())).active, c.after == GuideDone::NotDone);
    }
}

// An account read that fails sets an error the user can see, unlike an upload that fails in
// AnotherErrorStopsQuietly. Without the account it is not known whether posting is allowed, so the
// queue stays as it is.
TEST_F(PostKeptClips, AFailedAccountReadIsShownAndEndsTheRefresh)
{
    service.on("GET", "/api/me", FakeAnswer::json(500, R"({"error":"boom"})"));
    queue_clip("h21", at(21, 0));
    post_kept_clips(engine());

    EXPECT_TRUE(uploader->orders().empty());
    EXPECT_EQ(queued_slots().size(), 1u);
    EXPECT_TRUE(lock_state(engine())->error);
    EXPECT_THAT(read_text(logs / "log.txt"), HasSubstr("[api] /api/me を読めません: "));
}

TEST_F(PostKeptClips, TheKeptClipIsCarriedUnlessTheLoginJoinedAGroup)
{
    // The order of the two rounds matters because the uploader keeps its orders across both. The
    // joined round has to leave zero, and the second then adds one; the other way round, the
    // joined round would still see the earlier order.
    for (bool joined : { true, false }) {
        SCOPED_TRACE(joined);
        fs::create_directories(engine().first_run_dir);
        PendingFirst kept { .recorded_at = at(6, 0),
            .files = { .video = engine().first_run_dir / "first-clip.mp4", .poster = engine().first_run_dir / "first-clip.jpg", .selfie_video = std::nullopt, .selfie_poster = std::nullopt },
            .world_id = std::nullopt,
            .world_name = std::nullopt };
        // The files are written again in each round, so the second does not depend on what the
        // first did with them.
        write_text(kept.files.video, "v");
        write_text(kept.files.poster, "p");
        {
            auto state = lock_state(engine());
            state->kept_clip = kept;
            state->login_joined_group = joined;
        }
        post_kept_clips(engine());
        EXPECT_EQ(uploader->orders().size(), joined ? 0u : 1u);
    }
    auto order = uploader->orders().at(0);
    EXPECT_TRUE(order.carry);
    EXPECT_FALSE(order.first);
    EXPECT_FALSE(order.day);
    EXPECT_FALSE(lock_state(engine())->kept_clip);
}

// The queue is changed in place and the removed clips are returned. For "d2" the queue keeps b and
// d, and a, c and e come back in the order they had, although their days are mixed.
TEST(SplitOffOtherDays, TodaysClipsStayInOrderAndTheOthersComeBackInOrder)
{
    auto clip = [](std::string day, std::string slot) {
        QueuedClip c;
        c.day = std::move(day);
        c.slot = std::move(slot);
        return c;
    };
    std::vector<QueuedClip> queue { clip("d1", "a"), clip("d2", "b"), clip("d3", "c"), clip("d2", "d"), clip("d1", "e") };
    auto others = split_off_other_days(queue, "d2");
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].slot, "b");
    EXPECT_EQ(queue[1].slot, "d");
    ASSERT_EQ(others.size(), 3u);
    EXPECT_EQ(others[0].slot, "a");
    EXPECT_EQ(others[1].slot, "c");
    EXPECT_EQ(others[2].slot, "e");
}

// The exact text is compared, so key order, the two-space indent and the missing final newline are
// all fixed. Values that are not set are written as null instead of being left out. The byte \xff
// cannot occur in UTF-8, and one such clip makes the whole list fail rather than being skipped.
TEST(ClipListFile, EveryClipHasAllTenKeysInOrder)
{
    QueuedClip c;
    c.day = "2023-11-15";
    c.slot = "h21";
    c.kind = SlotKind::Now;
    c.recorded_at = 5;
    c.files.video = "/q/v.mp4";
    c.files.poster = "/q/p.jpg";
    c.files.selfie_video = "/q/s.mp4";
    c.world_name = "Home";
    auto text = MUST(clip_list_json({ c }));
    EXPECT_EQ(text, R"({
  "clips": [
    {
      "day": "2023-11-15",
      "slot": "h21",
      "kind": "now",
      "recorded_at": 5,
      "video": "/q/v.mp4",
      "poster": "/q/p.jpg",
      "selfie_video": "/q/s.mp4",
      "selfie_poster": null,
      "world_id": null,
      "world_name": "Home"
    }
  ]
})");
    c.world_name = std::string("bad \xff byte");
    EXPECT_FALSE(clip_list_json({ c })) << "text that is not UTF-8 fails the whole write";
}

// The list goes to a ".tmp" file that is then renamed over the real one, so a write that breaks
// off cannot leave half a list in its place. After a successful save the temporary file is gone.
TEST(SaveClipList, WritesThroughATemporarySiblingAndLogsFailures)
{
    TempDir logs;
    set_diag_log_path(logs / "log.txt");
    EngineFixture f;
    QueuedClip c;
    c.day = "2023-11-15";
    c.slot = "h21";
    lock_state(*f)->guest_queue.push_back(c);
    save_clip_list(*f);
    auto file = nlohmann::json::parse(read_text(f.engine->trial_queue_path));
    EXPECT_EQ(file["clips"][0]["slot"], "h21");
    EXPECT_FALSE(fs::exists(f.dir / "trial_queue.json.tmp"));

    // A folder in the file's place makes the rename fail; the queue in memory stays.
    fs::remove(f.engine->trial_queue_path);
    // The file has to be removed first, since a folder cannot be created where a file stands. The
    // folder holds another one, "x", so it is not empty and a rename cannot replace it.
    fs::create_directories(f.engine->trial_queue_path / "x");
    save_clip_list(*f);
    EXPECT_EQ(lock_state(*f)->guest_queue.size(), 1u);
    EXPECT_THAT(read_text(logs / "log.txt"), HasSubstr("[trial] お試しの待ち行列を保存できませんでした: "));
    testing_hooks::clear_diag_log_path();
}

// Each of the four paths is judged by itself: the poster outside the folder stays, while the video
// and selfie video of the same clip are deleted. A path inside the folder with no file behind it
// is passed over without trouble.
TEST(RemoveKeptClipFiles, DeletesOnlyInsideTheQueueFolder)
{
    EngineFixture f;
    fs::create_directories(f.engine->trial_queue_dir);
    QueuedClip c;
    c.files.video = f.engine->trial_queue_dir / "d-s-clip.mp4";
    c.files.poster = f.dir / "outside.jpg";
    c.files.selfie_video = f.engine->trial_queue_dir / "d-s-clip-selfie.mp4";
    c.files.selfie_poster = f.engine->trial_queue_dir / "missing.jpg";
    write_text(c.files.video, "v");
    write_text(c.files.poster, "p");
    write_text(*c.files.selfie_video, "s");
    remove_kept_clip_files(*f, { c });
    EXPECT_FALSE(fs::exists(c.files.video));
    EXPECT_FALSE(fs::exists(*c.files.selfie_video));
    EXPECT_TRUE(fs::exists(c.files.poster));
}

// Saving does not check the paths, so the record pointing outside reaches the file and is caught
// on loading. Only the path is checked there: none of these clips has a real file, and the good
// one still loads.
TEST(LoadClipList, ReadsWhatSaveWritesAndDropsUnsafeRecords)
{
    EngineFixture f;
    auto const dir = f.engine->trial_queue_dir;
    EXPECT_TRUE(load_clip_list(f.engine->trial_queue_path, dir).clips.empty()) << "no file, no queue";

    QueuedClip a;
    a.day = "2023-11-15";
    a.slot = "h21";
    a.kind = SlotKind::Now;
    a.recorded_at = 7;
    a.files.video = dir / "a.mp4";
    a.files.poster = dir / "a.jpg";
    a.files.selfie_video = dir / "a-selfie.mp4";
    a.world_id = "wrld_1";
    QueuedClip outside = a;
    outside.slot = "h22";
    outside.files.poster = dir / ".." / "settings.json";
    lock_state(*f)->guest_queue = { a, outside };
    save_clip_list(*f);

    // Loading hands its log lines back to the caller along with the clips, which is why no log
    // file is needed here. The line names the day and slot of the record left out.
    auto [loaded, lines] = load_clip_list(f.engine->trial_queue_path, dir);
    ASSERT_EQ(loaded.size(), 1u) << "a record pointing outside the folder is left out";
    EXPECT_EQ(lines, std::vector<std::string> { "[trial] 置き場所の外のファイルを指す分は読み込みません: 2023-11-15 h22" });
    EXPECT_EQ(loaded[0].slot, "h21");
    EXPECT_EQ(loaded[0].kind, SlotKind::Now);
    EXPECT_EQ(loaded[0].recorded_at, 7u);
    EXPECT_EQ(loaded[0].files.selfie_video, a.files.selfie_video);
    EXPECT_EQ(loaded[0].files.selfie_poster, std::nullopt);
    EXPECT_EQ(loaded[0].world_id, "wrld_1");
    EXPECT_EQ(loaded[0].world_name, std::nullopt);
}

TEST(LoadClipList, AnUnreadableFileIsKeptAsideAndGivesAnEmptyQueue)
{
    EngineFixture f;
    auto const file = f.engine->trial_queue_path;
    auto const clip = [](std::string extra) {
        return R"({"clips":[{"day":"d","slot":"s","kind":"now","recorded_at":1,"video":"v","poster":"p")" + extra + "}]}";
    };
    // One bad record makes the whole file unreadable, even when it is valid JSON. The rows are
    // text that is not JSON, a key given twice, a kind in the wrong case, a negative time, a time
    // with a fraction and a missing video.
    std::vector<std::string> const unreadable {
        "not json",
        clip(R"(,"kind":"now")"),
        R"({"clips":[{"day":"d","slot":"s","kind":"Now","recorded_at":1,"video":"v","poster":"p"}]})",
        R"({"clips":[{"day":"d","slot":"s","kind":"now","recorded_at":-1,"video":"v","poster":"p"}]})",
        R"({"clips":[{"day":"d","slot":"s","kind":"now","recorded_at":1.5,"video":"v","poster":"p"}]})",
        R"({"clips":[{"day":"d","slot":"s","kind":"now","recorded_at":1,"poster":"p"}]})",
    };
    for (auto const& text : unreadable) {
        SCOPED_TRACE(text);
        write_text(file, text);
        auto const loaded = load_clip_list(file, f.engine->trial_queue_dir);
        EXPECT_TRUE(loaded.clips.empty());
        ASSERT_EQ(loaded.log_lines.size(), 1u);
        EXPECT_THAT(loaded.log_lines[0], HasSubstr("[trial] お試しの待ち行列を読めませんでした（空から始めます）: "));
        // The old text is kept word for word beside the original, so the next save cannot destroy
        // it. Each round replaces the copy from the round before.
        EXPECT_EQ(read_text(f.dir / "trial_queue.json.unreadable"), text);
    }

    // Unknown keys are skipped; a later clip of the same day and slot wins.
    auto const dir = f.engine->trial_queue_dir.string();
    // Both records need paths inside the queue folder, or they would be dropped for that reason
    // and the test would prove nothing. Day and slot identify a clip, so of recorded_at 1 and 2
    // the second remains. Optional keys may be null or missing altogether.
    write_text(file, R"({"clips":[{"day":"d","slot":"s","kind":"hourly","recorded_at":1,"video":")" + dir + R"(/v1","poster":")" + dir + R"(/p1","extra":[1]},)"
                                                                                                                                         R"({"day":"d","slot":"s","kind":"hourly","recorded_at":2,"video":")"
            + dir + R"(/v2","poster":")" + dir + R"(/p2","world_name":null}]})");
    auto loaded = load_clip_list(file, f.engine->trial_queue_dir).clips;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].recorded_at, 2u);
}
