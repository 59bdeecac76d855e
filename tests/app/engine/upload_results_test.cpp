// SPDX-License-Identifier: MIT
#include "app/engine/upload_results.h"

#include "app/engine/clip_upload.h"
#include "app/engine/clip_uploader.h"
#include "app/engine/guest_queue.h"
#include "app/engine/kept_clips.h"
#include "app/engine/notice_fixture.h"
#include "app/engine/user_messages.h"
#include "app/vr/engine_link/vr_engine_view.h"
#include "core/diag.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"
#include "scripted_uploader.h"
#include "support/media.h"
#include "support/telemetry_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace velmarin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velmarin::testing::EngineFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;
using velmarin::testing::NoticeFixture;
using velmarin::testing::read_text;
using velmarin::testing::ScriptedUploader;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Tests here put a clip straight into the ready state, script what the uploader will answer, call
// post_staged_clip and then look at the state, the files on disk, the pending analytics events and
// the queued tasks. Tasks do not run on their own, so a test can check which ones a post has
// queued.
class PostStagedClip : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_current_lang(Lang::En);
        // The log goes to a temporary folder so that tests can read it back. TearDown clears the
        // path again before that folder is removed with the fixture's members.
        set_diag_log_path(logs / "log.txt");
    }
    void TearDown() override
    {
        // The polls and refreshes the posts started hold the engine; let them end (against
        // a port where nothing listens).
        f.tasks->run_pending();
        testing_hooks::clear_diag_log_path();
        set_current_lang(Lang::En);
    }

    Engine& engine() { return *f.engine; }
    // The day comes from the engine's own clock, not the machine's. A guest's clip is kept only if
    // its day equals this one, so a fixed date in target() would end up in the dropped case.
    std::string today() { return today_key(engine()); }

    CaptureSlot target(std::string slot = "h21", SlotKind kind = SlotKind::Hourly)
    {
        CaptureSlot t;
        t.day = today();
        t.slot = std::move(slot);
        t.kind = kind;
        return t;
    }

    /// Puts a recorded clip with real files into the ready state.
    CaptureReady stage(CaptureSlot t, bool selfie = false, std::string base = "clip-1", ClipNotes notes = {})
    {
        fs::create_directories(engine().clips_dir);
        CaptureReady ready { .target = std::move(t),
            .files = { .video = engine().clips_dir / (base + ".mp4"), .poster = engine().clips_dir / (base + ".jpg"), .selfie_video = std::nullopt, .selfie_poster = std::nullopt } };
        write_text(ready.files.video, "video " + base);
        write_text(ready.files.poster, "poster " + base);
        if (selfie) {
            ready.files.selfie_video = engine().clips_dir / (base + "-selfie.mp4");
            ready.files.selfie_poster = engine().clips_dir / (base + "-selfie.jpg");
            write_text(*ready.files.selfie_video, "selfie " + base);
            write_text(*ready.files.selfie_poster, "selfie poster " + base);
        }
        lock_state(engine())->capture = CaptureMachine(ready, notes);
        return ready;
    }

    // The trial is 3 clips in total, so a remaining of 1 gives 2 used. The argument must lie
    // between 0 and 3, because the subtraction is unsigned and would wrap above that. With 0 left
    // the post is not sent at all; with 1 left it goes to the uploader.
    void be_guest_with_trial(std::uint32_t remaining)
    {
        auto state = lock_state(engine());
        state->settings.token = "tok";
        state->account_state.account = MeUser { .id = "g", .display_name = "Guest", .vrc_display_name = std::nullopt, .is_guest = true };
        state->account_state.guest_trial = Trial { .limit = 3, .used = 3 - remaining, .remaining = remaining };
    }

    // Returns a copy, so the events can be looked through after the state lock is released.
    std::vector<TelemetryEvent> events() { return lock_state(engine())->analytics.analytics_pending; }
    std::vector<std::string> event_names()
    {
        std::vector<std::string> names;
        for (auto const& e : events())
            names.push_back(e.name);
        return names;
    }

    // Searches from the newest emission backwards, since a post may push its status more than
    // once. Without any status it returns a JSON null, on which contains() is false, so the
    // caller's check fails with a readable dump.
    nlohmann::json last_status()
    {
        auto emitted = f.shell->emitted();
        for (auto it = emitted.rbegin(); it != emitted.rend(); ++it) {
            if (it->name == "status")
                return nlohmann::json::parse(it->payload);
        }
        return {};
    }

    bool is_ready() { return lock_state(engine())->capture.holds<CaptureReady>(); }
    bool is_idle() { return lock_state(engine())->capture.holds<CaptureIdle>(); }
    std::string msg(MessageId id) { return std::string(message_text(Lang::En, id)); }

    TempDir logs;
    std::shared_ptr<ScriptedUploader> uploader = std::make_shared<ScriptedUploader>();
    // The port is closed, so the polls and refreshes that a post queues fail on connecting and
    // can't reach a real server.
    static Settings offline_settings()
    {
        auto s = default_settings();
        s.server_url = "http://127.0.0.1:" + std::to_string(velmarin::testing::closed_local_port());
        return s;
    }

    // Must stay below the uploader and the log folder. Members are built in order, and the lambda
    // hands over the uploader while the engine is being built; they are destroyed in reverse, so
    // the engine is gone before the log folder is.
    EngineFixture f { offline_settings(), [this](Engine::Parts& parts) { parts.uploader = uploader; } };
};

}

TEST_F(PostStagedClip, NothingHappensWithoutAReadyClipOrForASignedOutCapture)
{
    auto slot = target();
    // None of these three states holds a finished clip. The loop only has to show that the post
    // returns; the checks for all of them and for the local clip come together at the end.
    std::vector<CaptureState> const states {
        CaptureIdle {},
        CaptureArmed { .target = slot },
        CaptureRecording { .target = slot },
    };
    for (auto const& state : states) {
        lock_state(engine())->capture = CaptureMachine(state);
        post_staged_clip(engine());
    }
    auto local = target();
    // This clip is ready, with real files, so only the local flag can hold the post back. It stays
    // staged, which the last check confirms.
    local.local = true;
    stage(local);
    post_staged_clip(engine());

    EXPECT_TRUE(uploader->orders().empty());
    EXPECT_EQ(f.pushes(), 0u) << "a silent return pushes no status";
    EXPECT_TRUE(f.tasks->pending_names().empty()) << "a silent return spawns no poll";
    EXPECT_TRUE(is_ready());
}

TEST_F(PostStagedClip, ASecondPostWhileTheFirstRunsReturnsAtOnce)
{
    stage(target());
    bool busy_seen = false;
    // The third argument runs inside the first upload. The clip is still ready at that moment, so
    // the capture state would let the nested post through and only the busy flag turns it away.
    // NotStarted also leaves the clip ready, so the later check shows that the flag is released
    // after a refusal and not just after a success.
    uploader->then(UploadAnswer { PostOutcome::NotStarted, false, std::nullopt }, std::nullopt, [&] {
        busy_seen = lock_state(engine())->capture_flow.busy();
        post_staged_clip(engine());
    });
    post_staged_clip(engine());

    EXPECT_TRUE(busy_seen);
    EXPECT_EQ(uploader->orders().size(), 1u) << "the second post sent nothing";
    EXPECT_FALSE(lock_state(engine())->capture_flow.busy());
    EXPECT_THAT(f.tasks->pending_names(), ElementsAre("moment-poll-after-post")) << "only the first post polls";
}

TEST_F(PostStagedClip, TheOrderCarriesTheTargetAndTheWorldOnlyWhenAllowed)
{
    // The world is known in both rounds and only the setting changes, so a missing id in the
    // second round can come from nothing but the setting.
    for (bool include : { true, false }) {
        {
            auto state = lock_state(engine());
            state->settings.include_world = include;
            state->session.vrc.world_id = "wrld_1";
            state->session.vrc.world_name = "Home";
        }
        auto t = target("h09", SlotKind::Now);
        t.first = true;
        auto ready = stage(t, true);
        uploader->then(PostOutcome::NotStarted);
        post_staged_clip(engine());

        // The orders of both rounds pile up in the uploader, so the last one is the order of this
        // round.
        auto order = uploader->orders().back();
        EXPECT_EQ(order.day, today());
        EXPECT_EQ(order.slot, "h09");
        EXPECT_TRUE(order.first);
        // A staged clip is sent as an ordinary post: the carry flag and the recording time stay
        // unset.
        EXPECT_FALSE(order.carry);
        EXPECT_EQ(order.recorded_at, std::nullopt);
        EXPECT_EQ(order.files.video, ready.files.video);
        EXPECT_EQ(order.files.selfie_poster, ready.files.selfie_poster);
        EXPECT_EQ(order.world_id, include ? std::optional<std::string>("wrld_1") : std::nullopt);
        EXPECT_EQ(order.world_name, include ? std::optional<std::string>("Home") : std::nullopt);
    }
}

TEST_F(PostStagedClip, RefusalsAndErrorsFollowTheOutcomeTable)
{
    struct Case {
        char const* name;
        UploadResult result;
        bool stays_ready;
        std::optional<MessageId> error;
        std::optional<MessageId> message;
        std::optional<std::string> fail_reason;
        /// 1 post failed, 2 deadline passed, 0 none.
        int notice;
    };
    // The outcomes fall into three groups. A closed slot and both carry refusals drop the clip and
    // share message 317, the reason "slot_closed" and the deadline notice. An already posted slot
    // drops the clip too, but tells the player with a plain message. "Not started" and a network
    // failure keep the clip ready, so it can be posted again later, and only the network failure
    // raises the post-failed notice.
    std::vector<Case> const cases {
        { "closed", UploadAnswer { PostOutcome::Closed, false, std::nullopt }, false, 317, std::nullopt, "slot_closed", 2 },
        { "carry not allowed", UploadAnswer { PostOutcome::CarryRejectedNotAllowed, false, std::nullopt }, false, 317, std::nullopt, "slot_closed", 2 },
        { "carry expired", UploadAnswer { PostOutcome::CarryRejectedExpired, false, std::nullopt }, false, 317, std::nullopt, "slot_closed", 2 },
        { "already posted", UploadAnswer { PostOutcome::AlreadyPosted, false, std::nullopt }, false, std::nullopt, 316, "already_posted", 0 },
        { "not started", UploadAnswer { PostOutcome::NotStarted, false, std::nullopt }, true, 318, std::nullopt, "not_started", 0 },
        { "network", unexpected(Error::transport(TransportKind::Connect, "connect")), true, std::nullopt, std::nullopt, "network", 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each case must show its own effect. Clearing the notice also restarts its numbering,
            // which is why every case that raises one expects sequence 1.
            auto state = lock_state(engine());
            state->message.reset();
            state->error.reset();
            state->vr_result_notice.reset();
            state->analytics.analytics_pending.clear();
        }
        auto ready = stage(target());
        uploader->then(c.result);
        post_staged_clip(engine());

        EXPECT_EQ(is_ready(), c.stays_ready);
        EXPECT_EQ(fs::exists(ready.files.video), c.stays_ready) << "the files go with the staged clip";
        EXPECT_EQ(fs::exists(ready.files.poster), c.stays_ready);
        auto state = lock_state(engine());
        if (c.error) {
            EXPECT_EQ(state->error, msg(*c.error));
        } else if (!c.message) {
            // Only the network case gets here: its text depends on the transport error, so the
            // test asks for some error and leaves the wording open.
            EXPECT_TRUE(state->error) << "an error is shown as an error";
        }
        if (c.message) {
            EXPECT_EQ(state->message, msg(*c.message)) << "shown as a message, not an error";
            EXPECT_FALSE(state->message_warn);
            EXPECT_FALSE(state->error);
        }
        ASSERT_EQ(state->analytics.analytics_pending.size(), 1u);
        auto const& event = state->analytics.analytics_pending.front();
        EXPECT_EQ(event.name, "upload_fail");
        EXPECT_EQ(params_json(event).value("kind", ""), "hourly");
        EXPECT_EQ(params_json(event).value("reason", ""), *c.fail_reason);
        if (c.notice == 0) {
            EXPECT_FALSE(state->vr_result_notice);
        } else {
            ASSERT_TRUE(state->vr_result_notice);
            EXPECT_EQ(state->vr_result_notice->seq, 1u);
            if (c.notice == 1)
                EXPECT_TRUE(std::holds_alternative<VrResultNotice::PostFailed>(state->vr_result_notice->notice));
            else
                EXPECT_TRUE(std::holds_alternative<VrResultNotice::DeadlinePassed>(state->vr_result_notice->notice));
        }
        // Two of the outcomes leave the clip staged, so the state is put back to idle before the
        // next case.
        state->capture = CaptureMachine(CaptureIdle {});
    }
    // The tasks are never run inside the loop, so the six polls are all still queued.
    EXPECT_EQ(f.tasks->pending_names().size(), cases.size()) << "every outcome polls the moment once more";
}

TEST_F(PostStagedClip, APostedClipIsKeptAsLastWithTheRetakeRecord)
{
    auto t = target();
    auto ready = stage(t);
    // The arguments are the outcome, whether the selfie was sent, and the clip id the service
    // gave. The id is what the retake record needs.
    uploader->then(PostOutcome::Posted, false, "clip_abc");
    post_staged_clip(engine());

    auto const last = engine().clips_dir / "last";
    EXPECT_EQ(read_text(last / "last.mp4"), "video clip-1");
    EXPECT_FALSE(fs::exists(ready.files.video)) << "moved, not copied";
    EXPECT_FALSE(fs::exists(ready.files.poster)) << "the rest of the clip is deleted";
    EXPECT_TRUE(is_idle());

    // The status pushed to the page must already contain the kept clip, so this reads the emitted
    // payload rather than the state.
    auto status = last_status();
    ASSERT_TRUE(status.contains("last_clip")) << status.dump();
    EXPECT_EQ(status["last_clip"]["seq"], 1);
    EXPECT_EQ(status["last_clip"]["has_selfie"], false);
    EXPECT_EQ(status["last_clip"]["first"], false);
    {
        auto state = lock_state(engine());
        EXPECT_EQ(state->message, msg(59));
        ASSERT_TRUE(state->slot);
        EXPECT_EQ(state->slot->clip_id, "clip_abc");
        EXPECT_EQ(state->slot->slot, t);
        EXPECT_EQ(state->post_count, 1u);
    }
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].name, "upload_success");
    EXPECT_EQ(params_json(e[0])["kind"], "hourly");
    EXPECT_EQ(params_json(e[0])["has_selfie"], false);
    EXPECT_EQ(params_json(e[0])["late"], false);

    // The next post empties "last" first.
    stage(target("h22"), false, "clip-2");
    // The stray file proves that the whole folder is emptied; overwriting last.mp4 alone would
    // leave it. No answer is scripted for this second post, so the uploader gives its default,
    // which counts as posted but brings no clip id.
    write_text(last / "stray.mp4", "x");
    post_staged_clip(engine());
    EXPECT_EQ(read_text(last / "last.mp4"), "video clip-2");
    EXPECT_FALSE(fs::exists(last / "stray.mp4"));
    EXPECT_EQ(lock_state(engine())->capture_flow.last_clip()->seq, 2u);
    EXPECT_FALSE(lock_state(engine())->slot) << "no id came back, so no retake record";
}

TEST_F(PostStagedClip, ASelfieGoesToLastOnlyWhenItWasSent)
{
    struct Case {
        bool sent;
        bool osc_missed;
    };
    // The last case follows one with the OSC trouble: the note went with its own clip.
    for (auto c : { Case { true, true }, Case { false, true }, Case { false, false } }) {
        auto ready = stage(target(), true, "clip-1", ClipNotes { .selfie_missing = false, .osc_missed = c.osc_missed });
        uploader->then(PostOutcome::Posted, c.sent);
        post_staged_clip(engine());

        auto const selfie = engine().clips_dir / "last" / "last-selfie.mp4";
        EXPECT_EQ(fs::exists(selfie), c.sent);
        auto state = lock_state(engine());
        ASSERT_TRUE(state->capture_flow.last_clip());
        EXPECT_EQ(state->capture_flow.last_clip()->has_selfie, c.sent);
        // Traced through the cases: sent with trouble gives false, not sent with trouble gives
        // true, and not sent without trouble gives false. The second case also shows that the
        // selfie kept by the first one is gone from "last".
        EXPECT_EQ(state->capture_flow.last_clip()->osc_missed, !c.sent && c.osc_missed) << "OSC-missed shows only without a selfie";
        EXPECT_FALSE(fs::exists(*ready.files.selfie_video) && c.sent);
    }
}

TEST_F(PostStagedClip, AVideoOutsideTheWorkFolderIsNotKeptButThePostCounts)
{
    auto t = target();
    auto outside = logs / "elsewhere.mp4";
    write_text(outside, "mine");
    stage(t);
    // stage() provides a real poster in the work folder; then the video path alone is swapped for
    // one outside it.
    lock_state(engine())->capture = CaptureMachine(CaptureReady { .target = t, .files = { .video = outside, .poster = engine().clips_dir / "clip-1.jpg", .selfie_video = std::nullopt, .selfie_poster = std::nullopt } });
    // An earlier kept clip is noted first, so the test can tell that this post clears it.
    // Otherwise the page would go on offering the previous clip as if it were the one just posted.
    lock_state(engine())->capture_flow.note_last_clip_kept(4, false, false, false, false);
    vr::VrEngineView before;
    // The lock taken in the argument lasts until the call returns, so the view is filled from a
    // state that can't change meanwhile.
    vr::fill_engine_view(before, *lock_state(engine()), 0, 0);
    post_staged_clip(engine());

    EXPECT_TRUE(fs::exists(outside)) << "files outside the work folder are never moved or deleted";
    auto state = lock_state(engine());
    EXPECT_FALSE(state->capture_flow.last_clip());
    EXPECT_EQ(state->message, msg(59));
    EXPECT_EQ(state->post_count, 1u);
    vr::VrEngineView after;
    vr::fill_engine_view(after, *state, 0, 0);
    // The counter can't depend on the kept clip alone: here the post leaves none behind, and the
    // headset still has to notice that something was posted.
    EXPECT_NE(after.clip_counter, before.clip_counter) << "the headset sees the post although no copy was kept";
    EXPECT_THAT(read_text(logs / "log.txt"), HasSubstr("[clip] 直前の 1 本を取っておけませんでした: 作業フォルダの外のファイルは取っておけません"));
}

TEST_F(PostStagedClip, AFirstClipPostEndsTheGuide)
{
    // The guide has to be open at the start, or its end and the "guide_done" event would have
    // nothing to show.
    lock_state(engine())->onboarding.guide_done = GuideDone::NotDone;
    auto t = target("first", SlotKind::Now);
    t.first = true;
    stage(t, true);
    uploader->then(PostOutcome::Posted, true, "clip_first");
    post_staged_clip(engine());

    {
        auto state = lock_state(engine());
        EXPECT_EQ(state->message, msg(61));
        EXPECT_FALSE(state->slot) << "a first clip sets no retake record";
        EXPECT_EQ(state->onboarding.guide_done, GuideDone::Done);
        EXPECT_EQ(state->onboarding.guide_done_at, 1'000'000u);
        // The post did bring back an id, but a finished guide has no clip left to watch. The
        // ordinary post in the next test takes the other way and stores its id here.
        EXPECT_FALSE(state->onboarding.guide_watch_clip);
        EXPECT_FALSE(state->capture_flow.last_clip()->in_vr);
        EXPECT_TRUE(state->capture_flow.last_clip()->first);
    }
    // The order matters to the lines below, which read each event's parameters by its position.
    EXPECT_THAT(event_names(), ElementsAre("upload_success", "first_capture_done", "guide_done"));
    auto e = events();
    EXPECT_EQ(params_json(e[0])["kind"], "now");
    EXPECT_EQ(params_json(e[1])["before_login"], false);
    EXPECT_EQ(params_json(e[1])["has_selfie"], true);
    EXPECT_EQ(params_json(e[2])["via"], "first_slot");
    EXPECT_THAT(read_text(logs / "log.txt"), HasSubstr("[guide] 最初の 1 本（初回の枠）を上げたので、鳥のナビを終えます（できた！）"));
}

// An ordinary clip does not finish the guide by being posted. The post only stores the clip's id
// and the time, so that a later step can recognise the send of this very clip.
TEST_F(PostStagedClip, AnOrdinaryPostWithAnIdWatchesForTheGuidesSend)
{
    lock_state(engine())->onboarding.guide_done = GuideDone::NotDone;
    stage(target());
    uploader->then(PostOutcome::Posted, false, "clip_9");
    post_staged_clip(engine());
    auto state = lock_state(engine());
    EXPECT_EQ(state->onboarding.guide_done, GuideDone::NotDone);
    EXPECT_EQ(state->onboarding.guide_watch_clip, "clip_9");
    EXPECT_EQ(state->onboarding.guide_watch_since, 1'000'000u);
}

TEST_F(PostStagedClip, LateSelfieFailedAndGuestPostsAreToldApart)
{
    be_guest_with_trial(1);
    auto t = target();
    // The engine's clock reads 1'700'000'000'000 ms here, so a window that ended 1 ms earlier
    // makes this post late by the smallest possible margin.
    t.window_end = 1'700'000'000'000 - 1;
    stage(t, false, "clip-1", ClipNotes { .selfie_missing = true, .osc_missed = false });
    post_staged_clip(engine());

    auto state = lock_state(engine());
    // The text is put together from two parts: the guest's wording for a posted clip and the
    // remark about the missing selfie. That remark is also what turns the message into a warning,
    // although the post succeeded.
    EXPECT_EQ(state->message, "Clip captured. Choose where to send it. The selfie could not be captured");
    EXPECT_TRUE(state->message_warn);
    ASSERT_FALSE(state->analytics.analytics_pending.empty());
    EXPECT_EQ(params_json(state->analytics.analytics_pending[0])["late"], true);
    // A guest's post queues the work on kept clips ahead of the usual poll.
    EXPECT_THAT(f.tasks->pending_names(), ElementsAre("post-kept-clips", "moment-poll-after-post"));
}

TEST_F(PostStagedClip, AGuestWithoutTrialKeepsTodaysClipOnThisPc)
{
    // With no trial left the engine decides on its own, without asking the service. The clip moves
    // from the work folder to the trial queue instead of being uploaded.
    be_guest_with_trial(0);
    {
        auto state = lock_state(engine());
        state->session.vrc.world_id = "wrld_1";
        state->session.vrc.world_name = "Home";
    }
    auto ready = stage(target("h21"), true);
    post_staged_clip(engine());

    EXPECT_TRUE(uploader->orders().empty()) << "no request for a used-up trial";
    auto const day = today();
    auto const dir = engine().trial_queue_dir;
    // Day and slot go in front of the old file name, giving "<day>-h21-clip-1.mp4" and so on, so
    // clips of different days or slots can't collide in the one folder.
    for (auto name : { "clip-1.mp4", "clip-1.jpg", "clip-1-selfie.mp4", "clip-1-selfie.jpg" })
        EXPECT_TRUE(fs::exists(dir / (day + "-h21-" + name))) << name;
    EXPECT_FALSE(fs::exists(ready.files.video));
    EXPECT_TRUE(is_idle());
    {
        auto state = lock_state(engine());
        ASSERT_EQ(state->guest_queue.size(), 1u);
        auto const& q = state->guest_queue[0];
        EXPECT_EQ(q.day, day);
        EXPECT_EQ(q.slot, "h21");
        EXPECT_EQ(q.files.video, dir / (day + "-h21-clip-1.mp4"));
        EXPECT_EQ(q.files.selfie_poster, dir / (day + "-h21-clip-1-selfie.jpg"));
        // The time and the world are stored when the clip is kept, because a post on a later
        // occasion could no longer find them out.
        EXPECT_EQ(q.recorded_at, 1'700'000'000'000u);
        EXPECT_EQ(q.world_id, "wrld_1");
        EXPECT_EQ(state->message, msg(304));
        EXPECT_EQ(state->onboarding.trial_notice_day, day);
    }
    // The queue is written to disk as well as held in memory, and the two must agree: the file is
    // what remains when the program ends.
    auto file = nlohmann::json::parse(read_text(engine().trial_queue_path));
    ASSERT_EQ(file["clips"].size(), 1u);
    EXPECT_EQ(file["clips"][0]["slot"], "h21");
    EXPECT_THAT(event_names(), ElementsAre("trial_limit_reached"));

    // The notice comes once a day; the message every time.
    lock_state(engine())->message.reset();
    stage(target("h22"), false, "clip-2");
    post_staged_clip(engine());
    EXPECT_THAT(event_names(), ElementsAre("trial_limit_reached"));
    EXPECT_EQ(lock_state(engine())->message, msg(304));
    EXPECT_EQ(lock_state(engine())->guest_queue.size(), 2u);
}

TEST_F(PostStagedClip, ASecondGuestClipOfTheSameSlotReplacesTheFirst)
{
    be_guest_with_trial(0);
    stage(target("h21"));
    post_staged_clip(engine());
    // Copies the entry before the second post removes it from the queue; its paths are needed
    // afterwards to look for the old files.
    auto first = lock_state(engine())->guest_queue.at(0);
    stage(target("h21"), false, "clip-2");
    post_staged_clip(engine());

    auto const day = today();
    auto state = lock_state(engine());
    ASSERT_EQ(state->guest_queue.size(), 1u);
    // The two clips have different base names, so the new files do not overwrite the old ones. The
    // old ones have to be deleted explicitly, or they would stay in the folder with no entry
    // pointing to them.
    EXPECT_EQ(state->guest_queue[0].files.video.filename(), day + "-h21-clip-2.mp4");
    EXPECT_FALSE(fs::exists(first.files.video)) << "the replaced clip's files are deleted";
    EXPECT_FALSE(fs::exists(first.files.poster));
    EXPECT_TRUE(fs::exists(state->guest_queue[0].files.video));
}

TEST_F(PostStagedClip, AGuestClipOfAnEarlierDayIsDropped)
{
    be_guest_with_trial(0);
    auto t = target();
    // The engine's day is a different one, so keeping the clip is pointless. Its files are deleted
    // and the player gets a warning, 305, instead of the usual message 304 about a kept clip.
    t.day = "2000-01-01";
    auto ready = stage(t);
    post_staged_clip(engine());

    EXPECT_FALSE(fs::exists(ready.files.video));
    EXPECT_FALSE(fs::exists(ready.files.poster));
    EXPECT_TRUE(is_idle());
    auto state = lock_state(engine());
    EXPECT_TRUE(state->guest_queue.empty());
    EXPECT_EQ(state->message, msg(305));
    EXPECT_TRUE(state->message_warn);
}

TEST_F(PostStagedClip, ServiceNamesThatCannotBeFileNamesMoveNothing)
{
    be_guest_with_trial(0);
    // The slot becomes part of a file name, so it is checked before any file is touched. The list
    // covers path separators of both kinds, a parent folder, an empty name, a space and a name of
    // 65 characters. A refused clip stays staged with error 347.
    for (std::string slot : std::vector<std::string> { "../x", "a/b", "", std::string(65, 'a'), "x y", "..", "h\\1" }) {
        SCOPED_TRACE(slot);
        // The same error is expected each time, so the one left by the previous name has to go
        // first.
        lock_state(engine())->error.reset();
        auto ready = stage(target(slot));
        post_staged_clip(engine());

        EXPECT_TRUE(fs::exists(ready.files.video)) << "nothing moved";
        EXPECT_TRUE(fs::exists(ready.files.poster));
        EXPECT_TRUE(is_ready());
        EXPECT_EQ(lock_state(engine())->error, msg(347));
        EXPECT_TRUE(lock_state(engine())->guest_queue.empty());
    }
    EXPECT_FALSE(fs::exists(engine().trial_queue_dir / ".." / "x")) << "nothing outside the queue folder";
    // The queue's index is not written either: a refusal leaves no trace besides the error and the
    // log.
    EXPECT_FALSE(fs::exists(engine().trial_queue_path));
    EXPECT_THAT(read_text(logs / "log.txt"), HasSubstr("[trial] 撮った分を取っておけません: "));
}

TEST_F(PostStagedClip, AFailedMoveIntoTheQueueLeavesTheStagedClipWhole)
{
    be_guest_with_trial(0);
    auto ready = stage(target("h21"));
    // The poster's place in the queue folder is taken by a folder, so its copy fails after
    // the video's copy succeeded.
    fs::create_directories(engine().trial_queue_dir / (today() + "-h21-clip-1.jpg") / "x");
    post_staged_clip(engine());

    // Both originals are whole, so the sources may be deleted only after every copy has succeeded.
    // Deleting each one right after its own copy would lose the video here, since the failure
    // comes with the poster.
    EXPECT_EQ(read_text(ready.files.video), "video clip-1");
    EXPECT_EQ(read_text(ready.files.poster), "poster clip-1");
    EXPECT_FALSE(fs::exists(engine().trial_queue_dir / (today() + "-h21-clip-1.mp4"))) << "the video's copy is rolled back";
    EXPECT_TRUE(is_ready()) << "the player can still post or discard it";
    EXPECT_EQ(lock_state(engine())->error, msg(347));
    EXPECT_TRUE(lock_state(engine())->guest_queue.empty());
}

namespace velmarin {

// GoogleTest finds this function through the type's own namespace, so it has to stand in velmarin.
// The conversion to int makes narrow fields print as numbers.
void PrintTo(VrCue const& cue, std::ostream* out) { *out << "cue (" << int { cue.kind } << ", " << int { cue.value } << ")"; }

}

namespace {

// Posts through the real uploader to the fake service; notifications reach the fake
// notification server, cues go to the desk-cue channel or to the headset's queue.
class PostToTheService : public ::testing::Test {
protected:
    // The service picks its address when it starts, so the settings can be made only from a
    // running one.
    static Settings settings_for(FakeService const& service)
    {
        auto s = velmarin::testing::signed_in_settings();
        s.server_url = service.base_url();
        return s;
    }

    Engine& engine() { return n.engine(); }

    CaptureSlot target(SlotKind kind, bool first = false, std::string slot = "h21")
    {
        CaptureSlot t;
        t.day = today_key(engine());
        t.slot = std::move(slot);
        t.kind = kind;
        t.first = first;
        return t;
    }

    // The file names are fixed, so each call overwrites the files of the one before. The poster is
    // a real JPEG because it passes through the real uploader here.
    void stage(CaptureSlot t)
    {
        auto const dir = engine().clips_dir;
        fs::create_directories(dir);
        CaptureReady ready { .target = std::move(t), .files = { .video = dir / "clip.mp4", .poster = dir / "clip.jpg", .selfie_video = std::nullopt, .selfie_poster = std::nullopt } };
        write_text(ready.files.video, "video");
        write_text(ready.files.poster, velmarin::testing::test_jpeg(64, 48));
        lock_state(engine())->capture = CaptureMachine(ready);
    }

    /// The headset worn with VRChat running and the spatial panel up, or taken off.
    void wear(bool worn)
    {
        engine().vr->headset_worn = worn;
        engine().vr->vrchat_running = worn;
        lock_vr_status(*engine().vr)->panel = worn ? std::optional<bool>(true) : std::nullopt;
    }
    // Taking the intake empties it, so a test that loops over cases sees just the cues of the
    // current one.
    std::vector<VrCue> headset_cues() { return take_vr_tick_intake(*engine().vr).cues; }

    /// Holds the next post at its first analytics event, which comes right after the
    /// service's answer, while `while_held` runs; then lets it finish.
    void hold_post_after_its_answer(std::function<void()> const& while_held)
    {
        // With consent given, the events go out as "telemetry" emissions; without it they would
        // only pile up as pending, and the wait below would run into its time limit.
        take_analytics_answer(lock_state(engine())->analytics, "analytics-id", AnalyticsConsent::Yes);
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        // This hook runs on the thread that emits. The first "telemetry" blocks the post there,
        // and later ones pass at once. That exception is needed, as while_held may post too: its
        // own events arrive on the test's thread, the very one that has to set "released". The
        // state lock must not be held while emitting, or while_held could not take it.
        n.f().shell->on_emit([&](std::string_view name) {
            std::unique_lock guard(lock);
            if (name != "telemetry" || held)
                return;
            held = true;
            changed.notify_all();
            // Waiting gives the mutex back, so the test's thread can see "held" and set
            // "released". The limit of 20 seconds makes a broken test end instead of hanging.
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return released; });
        });
        // The post needs a thread of its own, because it blocks in the hook until this thread
        // releases it.
        auto post = std::async(std::launch::async, [&] { post_staged_clip(engine()); });
        {
            std::unique_lock guard(lock);
            EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return held; })) << "the post was answered";
        }
        while_held();
        {
            std::lock_guard guard(lock);
            released = true;
            changed.notify_all();
        }
        // Waits for the post to end before the function returns: the thread and the hook both use
        // local variables by reference. For the same reason the hook is removed right after.
        post.get();
        n.f().shell->on_emit({});
    }

    std::size_t clip_posts()
    {
        std::size_t count = 0;
        // Adds one for each matching request and skips the others, such as the polls that follow a
        // post.
        for (auto const& r : service.requests())
            count += r.method == "POST" && r.path == "/api/clips";
        return count;
    }

    static std::string en(MessageId id) { return std::string(message_text(Lang::En, id)); }

    // The order of these members counts. The service supplies the address for the settings, the
    // folder holds the queue's files, and the queue goes into the uploader that the last member
    // builds. The engine, being last, is also the first to be destroyed.
    FakeService service;
    TempDir small;
    std::shared_ptr<SmallQueue> queue = std::make_shared<SmallQueue>(small / "small_pending.json", small / "small", std::vector<PendingItem> {});
    NoticeFixture n { settings_for(service), {}, [this](Engine::Parts& parts) {
                         parts.uploader = std::make_shared<ClipUploader>(queue, parts.time);
                     } };
};

}

TEST_F(PostToTheService, EachAnswerGivesItsCueAndOnlyAPostIsNotified)
{
    std::string const posted = R"({"clip":{"id":"clip_1"}})";
    struct Case {
        char const* name;
        FakeAnswer answer;
        SlotKind kind;
        bool first;
        bool worn;
        std::optional<VrCue> cue;
        /// The body of the "clip captured" notification; none when nothing is notified.
        std::optional<MessageId> body;
    };
    // A posted clip gives kind 2, a service failure kind 4, and the three refusals no cue at all.
    // In the second case the NOW clip gives value 1 and body 60. In the third the clip is hourly
    // but also the first, and the first clip's body, 61, wins over the hourly one, 59.
    std::vector<Case> const cases {
        { "hourly clip posted at the desk", FakeAnswer::json(200, posted), SlotKind::Hourly, false, false, VrCue { 2, 0 }, 59 },
        { "NOW clip posted, the headset's panel picks the target", FakeAnswer::json(200, posted), SlotKind::Now, false, true, VrCue { 2, 1 }, 60 },
        { "first clip posted in the headset", FakeAnswer::json(200, posted), SlotKind::Hourly, true, true, VrCue { 2, 0 }, 61 },
        { "service failure at the desk", FakeAnswer::json(503, R"({"error":"busy"})"), SlotKind::Hourly, false, false, VrCue { 4, 1 }, std::nullopt },
        { "service failure in the headset", FakeAnswer::json(503, R"({"error":"busy"})"), SlotKind::Hourly, false, true, VrCue { 4, 1 }, std::nullopt },
        { "slot closed", FakeAnswer::json(409, R"({"error":"slot_closed"})"), SlotKind::Hourly, false, false, std::nullopt, std::nullopt },
        { "already posted", FakeAnswer::json(409, R"({"error":"already_posted"})"), SlotKind::Hourly, false, false, std::nullopt, std::nullopt },
        { "not started", FakeAnswer::json(409, R"({"error":"not_started"})"), SlotKind::Now, false, true, std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        wear(c.worn);
        service.on("POST", "/api/clips", c.answer);
        // The service and the daemon remember everything from earlier cases, so each case compares
        // with the counts taken just before it.
        auto const posts = clip_posts();
        auto const shown = n.daemon->notifications().size();
        stage(target(c.kind, c.first));
        post_staged_clip(engine());
        ASSERT_EQ(clip_posts(), posts + 1) << "the post reached the service";

        std::vector<VrCue> const want = c.cue ? std::vector<VrCue> { *c.cue } : std::vector<VrCue> {};
        // The cue goes to exactly one side. Both are checked each time, so a cue shown twice fails
        // as well as a missing one.
        EXPECT_EQ(n.desk_cues(), c.worn ? std::vector<VrCue> {} : want) << "without the headset the desk cue shows it";
        EXPECT_EQ(headset_cues(), c.worn ? want : std::vector<VrCue> {});
        auto const notes = n.daemon->notifications();
        if (c.body) {
            ASSERT_EQ(notes.size(), shown + 1);
            EXPECT_EQ(notes.back().summary, en(58));
            EXPECT_EQ(notes.back().body, en(*c.body));
            EXPECT_EQ(lock_state(engine())->message, en(*c.body));
        } else {
            EXPECT_EQ(notes.size(), shown) << "only a posted clip is notified";
        }
        // A clip that was refused or failed may still be staged; the next case starts from idle.
        lock_state(engine())->capture = CaptureMachine(CaptureIdle {});
    }
}

// The staged post and the carry of the clip kept from before login post at the same time;
// the carry's answer comes back between the staged post's answer and its use of the id.
TEST_F(PostToTheService, TwoPostsAtOnceEachKeepTheirOwnClipId)
{
    // Both requests use the same path, so the service tells them apart by the multipart field
    // "carry", which only the kept clip sends. Each gets its own id.
    service.on("POST", "/api/clips", [](velmarin::testing::FakeRequest const& request) {
        bool const carry = std::ranges::any_of(request.parts, [](auto const& part) { return part.name == "carry"; });
        return FakeAnswer::json(200, carry ? R"({"clip":{"id":"clip_kept"}})" : R"({"clip":{"id":"clip_staged"}})");
    });
    auto const kept_dir = engine().first_run_dir;
    fs::create_directories(kept_dir);
    // The text differs from the "video" that stage() writes, so the check at the end can tell
    // whose file was handed on under which id.
    write_text(kept_dir / "first.mp4", "video kept");
    write_text(kept_dir / "first.jpg", velmarin::testing::test_jpeg(64, 48));
    {
        auto state = lock_state(engine());
        state->kept_clip = PendingFirst { .recorded_at = 1, .files = { .video = kept_dir / "first.mp4", .poster = kept_dir / "first.jpg", .selfie_video = std::nullopt, .selfie_poster = std::nullopt }, .world_id = std::nullopt, .world_name = std::nullopt };
    }
    stage(target(SlotKind::Hourly));

    // The carry posts while the staged post's answer is held before its use of the id.
    hold_post_after_its_answer([&] { EXPECT_EQ(carry_first_clip(engine()), CarryResult::Posted); });

    ASSERT_EQ(clip_posts(), 2u);
    {
        auto state = lock_state(engine());
        ASSERT_TRUE(state->slot);
        // If the id were kept in a place shared by both posts, the carry's answer would have
        // replaced it by now and this would read "clip_kept".
        EXPECT_EQ(state->slot->clip_id, "clip_staged") << "the staged post keeps its own clip for a retake";
        EXPECT_FALSE(state->kept_clip) << "the carry took the kept clip";
    }
    // Each post handed its own files to the small versions under its own id.
    auto const staged_copy = small_source_path(*queue, "clip_staged");
    auto const kept_copy = small_source_path(*queue, "clip_kept");
    ASSERT_TRUE(staged_copy && kept_copy);
    EXPECT_EQ(read_text(*staged_copy), "video");
    EXPECT_EQ(read_text(*kept_copy), "video kept");
}

// Between the answer and its handling the clip is still "ready": a second request then
// (the panel's post beside the page's) must not send it again.
TEST_F(PostToTheService, APostAskedForWhileTheFirstAnswerIsHandledSendsNothing)
{
    service.on("POST", "/api/clips", FakeAnswer::json(200, R"({"clip":{"id":"clip_1"}})"));
    stage(target(SlotKind::Hourly));
    // The second request comes from another thread while the first one is held. The first must
    // therefore stay busy until the answer is dealt with, not only until the upload returns.
    hold_post_after_its_answer([&] { post_staged_clip(engine()); });
    EXPECT_EQ(clip_posts(), 1u);
    auto state = lock_state(engine());
    EXPECT_TRUE(state->capture.holds<CaptureIdle>());
    EXPECT_FALSE(state->capture_flow.busy());
}

// A sign-out while the answer of a post is handled: the post brings back no last clip, no
// retake record and no file in the folder "last".
TEST_F(PostToTheService, ASignOutWhileAPostIsAnsweredKeepsNothingOfIt)
{
    service.on("POST", "/api/clips", FakeAnswer::json(200, R"({"clip":{"id":"clip_1"}})"));
    stage(target(SlotKind::Hourly));
    // The service has already accepted the clip, so the sign-out can't stop the post. What it must
    // stop is the local part that follows, so the post has to notice the change before it stores
    // anything.
    hold_post_after_its_answer([&] { sign_out_locally(engine()); });
    EXPECT_EQ(clip_posts(), 1u);
    EXPECT_FALSE(fs::exists(engine().clips_dir / "last" / "last.mp4"));
    auto state = lock_state(engine());
    EXPECT_FALSE(state->capture_flow.last_clip());
    EXPECT_FALSE(state->slot);
    // The finishing post must not write the old sign-in back either.
    EXPECT_FALSE(state->settings.token);
}

TEST_F(PostToTheService, TheTrialUsedUpNoticeComesOncePerServiceDay)
{
    {
        auto state = lock_state(engine());
        state->account_state.account = MeUser { .id = "g", .display_name = "Guest", .vrc_display_name = std::nullopt, .is_guest = true };
        // One clip is left by the engine's count, so the request is sent and the refusal comes
        // from the service. This reaches the same queue as a trial known to be used up, by another
        // way.
        state->account_state.guest_trial = Trial { .limit = 3, .used = 2, .remaining = 1 };
    }
    service.on("POST", "/api/clips", FakeAnswer::json(403, R"({"error":"trial_limit"})"));
    for (char const* slot : { "h21", "h22" }) {
        SCOPED_TRACE(slot);
        stage(target(SlotKind::Hourly, false, slot));
        post_staged_clip(engine());
        EXPECT_EQ(lock_state(engine())->message, en(304)) << "the message comes every time";
    }
    // Both clips reached the service: the first refusal does not make the second one skip its
    // request.
    EXPECT_EQ(clip_posts(), 2u);
    EXPECT_EQ(lock_state(engine())->guest_queue.size(), 2u);
    auto const notes = n.daemon->notifications();
    ASSERT_EQ(notes.size(), 1u) << "the second clip of the day notifies nothing";
    EXPECT_EQ(notes[0].summary, en(302));
    EXPECT_EQ(notes[0].body, en(303));

    // The next service day notifies again.
    n.f().clock->advance(24 * 3'600'000);
    stage(target(SlotKind::Hourly, false, "h21"));
    post_staged_clip(engine());
    ASSERT_EQ(n.daemon->notifications().size(), 2u);
    EXPECT_EQ(n.daemon->notifications().back().summary, en(302));
}

TEST(UploadFailReason, TheFirstMatchingRuleNamesTheReason)
{
    // The interface is Japanese while the too-large texts are English and Korean, which shows that
    // the text is recognised in any of these languages, whatever the current one is.
    set_current_lang(Lang::Ja);
    struct Case {
        char const* name;
        Error error;
        char const* reason;
    };
    // The rules look through the whole error: a too-large text is found in a cause, and a
    // transport error is still "network" under an added context. The reason names are not the
    // service's codes: "media_too_large" gives "too_large", but a service code "too_large" matches
    // no rule and gives "other".
    std::vector<Case> const cases {
        { "English too-large text under a Japanese UI", Error::message("The clip is too large (13 MB)"), "too_large" },
        { "Korean too-large text as a cause", Error::message("投稿の準備に失敗").caused_by(Error::message("클립이 너무 커요(20 MB)")), "too_large" },
        { "slot_closed", Error::http(409, "slot_closed", "x"), "slot_closed" },
        { "not_started", Error::http(409, "not_started", "x"), "not_started" },
        { "already_posted", Error::http(409, "already_posted", "x"), "already_posted" },
        { "media_too_large", Error::http(413, "media_too_large", "x"), "too_large" },
        { "payload_too_large", Error::http(413, "payload_too_large", "x"), "too_large" },
        { "the code too_large itself", Error::http(413, "too_large", "x"), "other" },
        { "unsupported_codec", Error::http(400, "unsupported_codec", "x"), "unsupported_codec" },
        { "invalid_video", Error::http(400, "invalid_video", "x"), "invalid_video" },
        { "invalid_poster", Error::http(400, "invalid_poster", "x"), "invalid_media" },
        { "video_required", Error::http(400, "video_required", "x"), "invalid_media" },
        { "unsupported_media", Error::http(400, "unsupported_media", "x"), "invalid_media" },
        { "missing_media", Error::http(400, "missing_media", "x"), "invalid_media" },
        { "another code", Error::http(400, "bad", "x"), "other" },
        { "a refusal without code", Error::http(500, std::nullopt, "x"), "other" },
        { "timeout", Error::transport(TransportKind::Timeout, "t").context("送れません"), "network" },
        { "anything else", Error::message("disk full"), "other" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(upload_fail_reason(c.error), c.reason) << c.name;
    set_current_lang(Lang::En);
}

// Two equal failures in a row differ only in their number, so without the increase the second
// would look like the first one seen again.
TEST(NoteUploadFailure, EachNoticeRaisesTheSequence)
{
    EngineFixture f;
    note_upload_failure(*f, VrResultNotice::PostFailed {});
    EXPECT_EQ(lock_state(*f)->vr_result_notice->seq, 1u);
    note_upload_failure(*f, VrResultNotice::PostFailed {});
    EXPECT_EQ(lock_state(*f)->vr_result_notice->seq, 2u);
    // The number belongs to the state, not to a kind of notice: after a lens failure with 7, the
    // next upload notice gets 8 and replaces it.
    lock_state(*f)->vr_result_notice = VrResultNotice { .seq = 7, .notice = LensFailKind::NoSender };
    note_upload_failure(*f, VrResultNotice::DeadlinePassed {});
    auto state = lock_state(*f);
    EXPECT_EQ(state->vr_result_notice->seq, 8u);
    EXPECT_TRUE(std::holds_alternative<VrResultNotice::DeadlinePassed>(state->vr_result_notice->notice));
}

// This fixture supplies no uploader. The missing part must come back as an ordinary error result,
// which callers handle like any failed post.
TEST(UploadClip, WithoutAnUploaderEveryPostFails)
{
    EngineFixture f;
    auto result = upload_clip(*f, UploadOrder {});
    EXPECT_FALSE(result);
}
