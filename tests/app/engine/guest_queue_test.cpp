// SPDX-License-Identifier: MIT
#include "app/engine/guest_queue.h"

#include "core/diag.h"
#include "engine_fixture.h"
#include "scripted_uploader.h"
#include "support/telemetry_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmarin;
using ::testing::HasSubstr;
using velmarin::testing::EngineFixture;
using velmarin::testing::read_text;
using velmarin::testing::ScriptedUploader;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Sets only the day and slot, which identify a clip in the queue, and the video. The tests use the
// video as a label to tell which clip ended up where.
QueuedClip clip(std::string day, std::string slot, std::string video = "v")
{
    QueuedClip c;
    c.day = std::move(day);
    c.slot = std::move(slot);
    c.files.video = std::move(video);
    return c;
}

}

// Day and slot together are the key. Queueing a key that is already there returns the old clip, so
// the caller learns which one was displaced, and puts the new one last.
TEST(GuestQueue, QueueingTheSameDayAndSlotReplacesAndMovesToTheEnd)
{
    std::vector<QueuedClip> queue;
    EXPECT_FALSE(queue_trial_clip(queue, clip("d", "a", "1")));
    EXPECT_FALSE(queue_trial_clip(queue, clip("d", "b", "2")));
    EXPECT_FALSE(queue_trial_clip(queue, clip("e", "a", "3"))) << "another day is another clip";
    // The queue holds 1, 2, 3 at this point. Clip 4 has the key of clip 1, so 1 is handed back and
    // the order becomes 2, 3, 4.
    auto replaced = queue_trial_clip(queue, clip("d", "a", "4"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->files.video, "1");
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].files.video, "2");
    EXPECT_EQ(queue[1].files.video, "3");
    EXPECT_EQ(queue[2].files.video, "4");
}

// Taking moves the match out and keeps the order of the rest: from 1, 2, 3 clip 2 is taken and 1,
// 3 remain. A key that isn't there gives an empty result.
TEST(GuestQueue, TakingRemovesTheFirstMatchOnly)
{
    std::vector<QueuedClip> queue { clip("d", "a", "1"), clip("d", "b", "2"), clip("d", "c", "3") };
    auto taken = take_trial_clip(queue, "d", "b");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->files.video, "2");
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[1].files.video, "3");
    // The slot is compared letter for letter, so "B" does not find a "b".
    EXPECT_FALSE(take_trial_clip(queue, "d", "B")) << "exact text";
    EXPECT_FALSE(take_trial_clip(queue, "x", "a"));
}

namespace {

// Gives each test a signed-in engine whose uploader answers from a script and records its orders.
// Tests call keep() to place a clip, script an answer, run carry_first_clip and then look at the
// files, state, orders and log.
class CarryFirstClip : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_current_lang(Lang::En);
        set_diag_log_path(logs / "log.txt");
        // Without a token nothing is carried, so every test starts signed in.
        lock_state(engine())->settings.token = "tok";
    }
    // The log path outlives the fixture, so it is cleared before the folder it points to goes
    // away.
    void TearDown() override { testing_hooks::clear_diag_log_path(); }

    Engine& engine() { return *f.engine; }

    // Makes real files as well as the record, so a test can see whether they were deleted. They
    // lie in the first-run folder because a record pointing elsewhere is refused. The copy
    // returned keeps the paths after the engine has dropped its own record.
    PendingFirst keep()
    {
        fs::create_directories(engine().first_run_dir);
        PendingFirst kept { .recorded_at = 10,
            .files = { .video = engine().first_run_dir / "first-clip.mp4", .poster = engine().first_run_dir / "first-clip.jpg", .selfie_video = std::nullopt, .selfie_poster = std::nullopt },
            .world_id = "wrld_1",
            .world_name = "Home" };
        write_text(kept.files.video, "v");
        write_text(kept.files.poster, "p");
        lock_state(engine())->kept_clip = kept;
        return kept;
    }

    // Looks at the newest pending event only. An empty string means that it is missing, is some
    // other event or carries no result. The function takes the state lock, so callers must not
    // hold it.
    std::string last_event_result()
    {
        auto state = lock_state(engine());
        auto const& pending = state->analytics.analytics_pending;
        if (pending.empty() || pending.back().name != "first_clip_carry")
            return "";
        return params_json(pending.back()).value("result", "");
    }

    TempDir logs;
    // Must stay above the fixture: members are built in the order they are declared, and the
    // lambda reads this pointer while the fixture is being built.
    std::shared_ptr<ScriptedUploader> uploader = std::make_shared<ScriptedUploader>();
    EngineFixture f { default_settings(), [this](Engine::Parts& parts) { parts.uploader = uploader; } };
};

}

// A final answer, good or bad, removes the clip, its files and its record. Only the connection
// failure keeps them for another try, and it shows no message. A refusal with 400 counts as not
// allowed, because sending the same clip again would not help.
TEST_F(CarryFirstClip, EachOutcomeIsToldAndOnlyATransientFailureKeepsTheClip)
{
    struct Case {
        char const* name;
        UploadResult answer;
        CarryResult result;
        std::optional<std::string> message;
        bool warning;
    };
    std::vector<Case> const cases {
        { "posted", UploadAnswer { PostOutcome::Posted, false, std::nullopt }, CarryResult::Posted, "Your first clip is now in your log", false },
        { "already posted", UploadAnswer { PostOutcome::AlreadyPosted, false, std::nullopt }, CarryResult::AlreadyPosted,
            "The clip from before you logged in couldn't be kept (there is already a clip for that time)", true },
        { "expired", UploadAnswer { PostOutcome::CarryRejectedExpired, false, std::nullopt }, CarryResult::Expired,
            "The clip from before you logged in couldn't be kept (more than 24 hours have passed since it was taken)", true },
        { "not allowed", UploadAnswer { PostOutcome::CarryRejectedNotAllowed, false, std::nullopt }, CarryResult::NotAllowed,
            "The clip from before you logged in couldn't be kept (it was not accepted)", true },
        { "trial limit", UploadAnswer { PostOutcome::TrialLimit, false, std::nullopt }, CarryResult::NotAllowed,
            "The clip from before you logged in couldn't be kept (it was not accepted)", true },
        { "refused with 400", unexpected(Error::http(400, "bad", "bad")), CarryResult::NotAllowed,
            "The clip from before you logged in couldn't be kept (it was not accepted)", true },
        { "network", unexpected(Error::transport(TransportKind::Connect, "connect")), CarryResult::Failed, std::nullopt, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one engine, so the message of the case before is removed. Otherwise the
        // network case, which expects none, would find an old one.
        lock_state(engine())->message.reset();
        auto kept = keep();
        // The answer must be scripted before the carry starts, since the upload happens inside
        // that call.
        uploader->then(c.answer);
        EXPECT_EQ(carry_first_clip(engine()), c.result);

        // Files and record have to agree: both stay after a failure, both go in the other cases.
        bool const keeps = c.result == CarryResult::Failed;
        EXPECT_EQ(fs::exists(kept.files.video), keeps);
        {
            // The block releases the state before last_event_result locks it again.
            auto state = lock_state(engine());
            EXPECT_EQ(state->kept_clip.has_value(), keeps);
            EXPECT_FALSE(state->first_clip_carry_active);
            EXPECT_EQ(state->message, c.message);
            // The warning flag is checked only along with a message, as it says nothing without
            // one.
            if (c.message) {
                EXPECT_EQ(state->message_warn, c.warning);
            }
        }
        EXPECT_EQ(last_event_result(), carry_result_word(c.result));
    }
    // This is the order of the first case. It is marked as a carry, not as a first post, and has
    // no slot.
    auto order = uploader->orders().at(0);
    EXPECT_TRUE(order.carry);
    EXPECT_FALSE(order.first);
    EXPECT_FALSE(order.slot);
    EXPECT_EQ(order.world_id, "wrld_1");
    EXPECT_THAT(read_text(logs / "log.txt"), HasSubstr("[up] ログインの前の 1 本の投稿に失敗（あとでやり直します）: "));
}

// A refused token is final for the clip, unlike a lost connection. The files are deleted, the
// player is signed out once and the log gives the reason.
TEST_F(CarryFirstClip, ARefusedTokenDropsTheClipAndSignsOut)
{
    auto kept = keep();
    uploader->then(unexpected(Error::unauthorized("401")));
    EXPECT_EQ(carry_first_clip(engine()), CarryResult::NotAllowed);
    EXPECT_FALSE(fs::exists(kept.files.video));
    EXPECT_EQ(f.shell->sign_outs(), 1);
    EXPECT_THAT(read_text(logs / "log.txt"), HasSubstr("[up] ログインの前の 1 本: ログインが切れていたので消しました"));
}

// Three conditions each stop the carry before the uploader is asked: no clip, a carry already
// running, and no token.
TEST_F(CarryFirstClip, NothingToCarry)
{
    EXPECT_EQ(carry_first_clip(engine()), CarryResult::Nothing) << "no kept clip";
    keep();
    lock_state(engine())->first_clip_carry_active = true;
    EXPECT_EQ(carry_first_clip(engine()), CarryResult::Nothing) << "a carry is running";
    // Cleared again so that the missing token alone explains the next result.
    lock_state(engine())->first_clip_carry_active = false;
    lock_state(engine())->settings.token.reset();
    EXPECT_EQ(carry_first_clip(engine()), CarryResult::Nothing) << "signed out";
    EXPECT_TRUE(uploader->orders().empty());
}

// The record's path is checked against the first-run folder before anything is sent. A file
// elsewhere is neither uploaded nor deleted, but the record is dropped, so it is not tried again.
TEST_F(CarryFirstClip, AKeptRecordPointingOutsideItsFolderIsNeverPosted)
{
    auto mine = logs / "mine.mp4";
    write_text(mine, "mine");
    keep();
    // Only the video path is changed. The poster still lies in the proper folder, so one path
    // outside is enough for the refusal.
    lock_state(engine())->kept_clip->files.video = mine;
    EXPECT_EQ(carry_first_clip(engine()), CarryResult::NotAllowed);
    EXPECT_TRUE(uploader->orders().empty());
    EXPECT_EQ(read_text(mine), "mine");
    EXPECT_FALSE(lock_state(engine())->kept_clip);
}

// The kept record has a world id and a name, so their absence from the order can come only from
// the setting. The call's result is ignored, because only the order matters here.
TEST_F(CarryFirstClip, TheWorldStaysHomeWhenTheSettingIsOff)
{
    keep();
    lock_state(engine())->settings.include_world = false;
    carry_first_clip(engine());
    auto order = uploader->orders().at(0);
    EXPECT_FALSE(order.world_id);
    EXPECT_FALSE(order.world_name);
}
