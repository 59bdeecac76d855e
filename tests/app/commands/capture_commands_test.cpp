// SPDX-License-Identifier: MIT
// The capture commands through the dispatcher: arming today's NOW late, dropping the
// staged clip, retake and post.
#include "app/commands/command_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmarin {
namespace {

using testing::CommandFixture;
using testing::kept_clip;
using testing::ready_clip;

Moment now_moment(SlotState state, bool posted)
{
    Moment m;
    m.day = "2026-12-16";
    m.now.slot = "now";
    m.now.kind = SlotKind::Now;
    m.now.state = state;
    m.now.posted = posted;
    m.now.window_ends_at = 1'700'000'100'000;
    m.now.deadline = 1'700'000'200'000;
    return m;
}

TEST(ArmLateNow, Refusals)
{
    set_current_lang(Lang::En);
    CommandFixture f;
    struct Case {
        std::optional<Moment> moment;
        char const* refusal;
    };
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
        EXPECT_EQ(lock_state(*f)->world_nudge.late_now_day, "2026-12-16");
    }

    // A staged clip or a running recording stays: the player's clip is never dropped.
    CaptureSlot slot;
    slot.day = "2026-12-16";
    slot.slot = "h10";
    for (CaptureState held : { CaptureState(CaptureRecording { slot, true }), CaptureState(ready_clip(slot, "v.mp4", "p.jpg")) }) {
        lock_state(*f)->capture = CaptureMachine(held);
        auto answer = f.call("arm_late_now");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "Can't capture right now. A recording is in progress or a clip is waiting to be posted");
        EXPECT_EQ(lock_state(*f)->capture.state(), held);
    }
}

TEST(CaptureCommands, CancelDropsTheStagedClip)
{
    CommandFixture f;
    auto clips = f.engine.engine->clips_dir;
    std::filesystem::create_directories(clips);
    std::ofstream(clips / "clip-1.mp4") << "video";
    std::ofstream(clips / "clip-1.jpg") << "poster";
    CaptureSlot slot;
    slot.day = "2026-12-16";
    slot.slot = "h10";
    lock_state(*f)->capture = CaptureMachine(ready_clip(slot, clips / "clip-1.mp4", clips / "clip-1.jpg"));
    auto answer = f.call("cancel_capture");
    ASSERT_TRUE(answer.ok);
    EXPECT_FALSE(lock_state(*f)->capture.holds<CaptureReady>());
    EXPECT_FALSE(std::filesystem::exists(clips / "clip-1.mp4"));
    EXPECT_FALSE(std::filesystem::exists(clips / "clip-1.jpg"));
}

TEST(CaptureCommands, RetakeStartsItsJobAndAnswersAtOnce)
{
    std::vector<bool> retakes;
    CommandFixture f(default_settings(), [&](Engine::Parts& parts) { parts.run_retake = [&](Engine&, bool in_app) { retakes.push_back(in_app); }; });
    auto answer = f.call("retake_capture");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
    EXPECT_TRUE(retakes.empty()) << "the retake runs as its own job";
    f.engine.tasks->run_pending();
    EXPECT_EQ(retakes, std::vector<bool> { true });

    EXPECT_EQ(f.call("post_staged").text, "null") << "nothing staged: still null";
}

// The capture flow answers: signed out and with nothing armed a capture cannot start, and
// with nothing to retake a retake cannot either; each command refuses with the flow's text.
TEST(CaptureCommands, CaptureNowAndRetakeClipAnswerWithTheFlowsRefusal)
{
    set_current_lang(Lang::En);
    CommandFixture f;
    auto captured = f.call("capture_now");
    EXPECT_FALSE(captured.ok);
    EXPECT_EQ(captured.text, "Please log in first, then press again");
    EXPECT_TRUE(lock_state(*f)->capture.holds<CaptureIdle>());

    auto retaken = f.call("retake_clip", R"({"clipId":"abc"})");
    EXPECT_FALSE(retaken.ok);
    EXPECT_EQ(retaken.text, "There's no clip to retake");
}

}
}
