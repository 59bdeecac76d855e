// SPDX-License-Identifier: MIT
// The board buttons that reach into the engine: the settings switches written to
// settings.json with their log line, stopping the camera wait, the capture and post tasks
// and where a refusal goes, and the codes that do nothing here.
#include "app/vr/engine_link/panel_actions.h"

#include "app/engine/engine_fixture.h"
#include "app/engine/engine_state.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

using namespace velmarin;
using namespace velmarin::testing;
using vr::PanelActionCode;

namespace {

// run_panel_action takes the raw byte, which lets the tests mix named actions with codes that have
// no name here, such as 48 or 255.
constexpr auto code(PanelActionCode action) { return static_cast<std::uint8_t>(action); }

// Reads the file back from disk, so a value that changed only in memory does not pass. Parsing
// throws on broken JSON, which fails the test.
nlohmann::json saved_settings(EngineFixture const& f) { return nlohmann::json::parse(read_text(f.dir / "settings.json")); }

}

// Only an exact "right" turns into "left". Every other text, including an empty or unknown one,
// becomes "right", so one press repairs a bad setting.
TEST(RunPanelAction, TheWristHandSwitchesToLeftOnlyFromRight)
{
    struct Case {
        char const* before;
        char const* after;
    };
    Case const cases[] = { { "right", "left" }, { "left", "right" }, { "", "right" }, { "up", "right" } };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.before);
        LogCapture log;
        EngineFixture f;
        // The lock lives only for this statement and is released before the action needs the same
        // state.
        lock_state(*f.engine)->settings.vr_wrist_hand = test.before;
        vr::run_panel_action(*f.engine, code(PanelActionCode::ToggleWristHand));
        EXPECT_EQ(lock_state(*f.engine)->settings.vr_wrist_hand, test.after);
        EXPECT_EQ(saved_settings(f)["vr_wrist_hand"], test.after);
        // The line lists all the switches, not just the changed one, so the other values here are
        // the fixture's starting settings.
        EXPECT_EQ(log.count(fmt::format("[vr] 設定を切り替えました: sound=true auto_post=true haptics=true popup_front=true wrist_hand={} "
                                        "hand_notify=true",
                      test.after)),
            1U);
        EXPECT_EQ(f.shell->count("status"), 1U);
    }
}

TEST(RunPanelAction, EachSwitchFlipsItsOwnSetting)
{
    struct Case {
        PanelActionCode action;
        char const* key;
        bool Settings::*field;
    };
    // Pairs each action with its JSON key and its member. The two names are checked separately, so
    // a value saved under the wrong key is caught.
    Case const cases[] = {
        { PanelActionCode::ToggleSound, "sound", &Settings::sound },
        { PanelActionCode::ToggleAutoPost, "auto_post", &Settings::auto_post },
        { PanelActionCode::ToggleHaptics, "vr_haptics", &Settings::vr_haptics },
        { PanelActionCode::ToggleHandNotify, "vr_hand_notify", &Settings::vr_hand_notify },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.key);
        EngineFixture f;
        // Read first so that the test holds whatever the setting's default is.
        bool const before = lock_state(*f.engine)->settings.*test.field;
        vr::run_panel_action(*f.engine, code(test.action));
        EXPECT_EQ(lock_state(*f.engine)->settings.*test.field, !before);
        EXPECT_EQ(saved_settings(f)[test.key], !before);
        // The second press starts from the value the first one left, so an action that sets a
        // fixed value instead of flipping fails here.
        vr::run_panel_action(*f.engine, code(test.action));
        EXPECT_EQ(saved_settings(f)[test.key], before) << "and back";
    }
}

TEST(RunPanelAction, CodesWithNothingToDoHereWriteLogAndPushNothing)
{
    // Named actions and bare numbers are treated alike: each must return without a log line, a
    // save, a status push or a queued task.
    for (std::uint8_t nothing : { code(PanelActionCode::ToggleNotifyFront), code(PanelActionCode::Later), std::uint8_t { 48 },
             code(PanelActionCode::TryWristCard), code(PanelActionCode::ResizePanel), std::uint8_t { 12 }, std::uint8_t { 255 } }) {
        // Cast to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(nothing));
        LogCapture log;
        EngineFixture f;
        vr::run_panel_action(*f.engine, nothing);
        EXPECT_TRUE(log.lines().empty());
        // A new fixture has no settings file, so its mere existence would show that a save took
        // place.
        EXPECT_FALSE(std::filesystem::exists(f.dir / "settings.json"));
        EXPECT_EQ(f.shell->count("status"), 0U);
        EXPECT_TRUE(f.tasks->pending_names().empty());
    }
}

// The switch is made in memory, and neither the log line nor the status push depends on the save.
// The failure adds its own log line and does not roll the value back.
TEST(RunPanelAction, AFailedSaveDuringASwitchKeepsTheValueInMemory)
{
    LogCapture log;
    EngineFixture f;
    // A folder where settings.json should be: the write fails, also for root.
    std::filesystem::create_directories(f.dir / "settings.json" / "x");
    vr::run_panel_action(*f.engine, code(PanelActionCode::ToggleSound));
    EXPECT_FALSE(lock_state(*f.engine)->settings.sound);
    // Only the start of the line is given; the remaining switches follow it in the same line.
    EXPECT_EQ(log.count("[vr] 設定を切り替えました: sound=false"), 1U);
    EXPECT_EQ(log.count("[settings] 設定を保存できませんでした: "), 1U);
    EXPECT_EQ(f.shell->count("status"), 1U) << "the switched value is still shown";
}

TEST(RunPanelAction, CancelStopsTheCameraWaitAndAlwaysPushesTheStatus)
{
    constexpr char const* stopped = "[vr] すぐ撮る: ［やめる］で、カメラが開くのを待つのをやめました";
    CaptureSlot slot;
    slot.day = "2026-12-18";
    slot.slot = "now";
    // Without a wait the prompt is still closed and the status pushed; only the log line depends
    // on a wait having been stopped.
    for (bool waiting : { false, true }) {
        SCOPED_TRACE(waiting);
        LogCapture log;
        EngineFixture f;
        {
            // The inner block gives the state back before the action runs, because the action has
            // to change that same state.
            auto state = lock_state(*f.engine);
            state->capture = CaptureMachine(CaptureArmed { slot, true, true });
            if (waiting)
                (void)state->capture_flow.begin_camera_wait(CaptureTrigger::Vr, PromptSource::Vr, 1'000, 2'000);
        }
        vr::run_panel_action(*f.engine, code(PanelActionCode::CancelPrompt));
        auto state = lock_state(*f.engine);
        // Cancelling closes the prompt but leaves the capture armed. get_if gives null for another
        // state, so this has to stop the test before the next line reads through it.
        ASSERT_NE(state->capture.get_if<CaptureArmed>(), nullptr);
        EXPECT_FALSE(state->capture.get_if<CaptureArmed>()->open_prompt);
        EXPECT_FALSE(state->capture_flow.camera_wait());
        EXPECT_EQ(log.count(stopped), waiting ? 1U : 0U);
        EXPECT_EQ(f.shell->count("status"), 1U);
    }
}

TEST(RunPanelAction, ACaptureThatCannotStartTellsTheSmallWindowAndAPostQueuesNothing)
{
    LogCapture log;
    EngineFixture f;
    vr::run_panel_action(*f.engine, code(PanelActionCode::CaptureNow));
    EXPECT_EQ(log.count("[vr] 板の［撮る］を押しました"), 1U);
    // The press only queues the task. Nothing is refused until run_pending runs it, so the queues
    // are worth checking only after that.
    EXPECT_EQ(f.tasks->pending_names(), std::vector<std::string> { "vr-panel-capture" }) << "the loop does not wait for it";
    f.tasks->run_pending();
    {
        auto main = f.engine->vr->main.lock();
        // Stops the test on an empty queue before its first entry is read. The block around it
        // releases the lock before the next action and its task run.
        ASSERT_EQ(main->vr_message_queue.size(), 1U) << "the refusal goes to the small window's hints";
        EXPECT_FALSE(main->vr_message_queue[0].empty());
        EXPECT_TRUE(main->capture_reply_queue.empty()) << "not to the shortcut's refusals";
        // Emptied so that anything found after the post can only come from the post.
        main->vr_message_queue.clear();
    }

    vr::run_panel_action(*f.engine, code(PanelActionCode::PostStaged));
    // Being the only name also shows that the capture task has left the queue.
    EXPECT_EQ(f.tasks->pending_names(), std::vector<std::string> { "vr-panel-post" });
    f.tasks->run_pending();
    auto main = f.engine->vr->main.lock();
    EXPECT_TRUE(main->vr_message_queue.empty());
    EXPECT_TRUE(main->capture_reply_queue.empty());
}

TEST(RunPanelAction, ForgettingTheSmallWindowsPlace)
{
    LogCapture log;
    EngineFixture f;
    // Gives the action a place to forget; otherwise the check for an empty value could pass
    // without any work.
    lock_state(*f.engine)->settings.vr_popup_place = BoardPlace { 10, -200, -600 };
    vr::run_panel_action(*f.engine, code(PanelActionCode::ResetPopupPlace));
    EXPECT_FALSE(lock_state(*f.engine)->settings.vr_popup_place);
    EXPECT_EQ(log.count("[vr] 小窓の位置を元に戻しました"), 1U);
    auto const saved = saved_settings(f);
    // A forgotten place may be saved as a missing key or as null. The contains check must come
    // first, because reading a missing key from a const json object is not allowed.
    EXPECT_TRUE(!saved.contains("vr_popup_place") || saved["vr_popup_place"].is_null());
}
