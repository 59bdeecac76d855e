// SPDX-License-Identifier: MIT
#include "app/engine/notifications.h"

#include "app/engine/notice_fixture.h"
#include "core/osc.h"
#include "support/eventually.h"
#include "support/telemetry_params.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

using testing::armed_for;
using testing::eventually;
using testing::NoticeFixture;
using testing::signed_in_settings;

// Checks what the engine's prompts and notices put out and where it goes: desktop toast, XSOverlay
// datagram, desk cue, VR notice, shell fallback and log line. A test builds a fixture, sets the
// engine state, such as an armed capture, calls one function and reads those outputs. Button
// presses come back over the bus, so tests wait for them with eventually, and work they start sits
// in a queue until the test runs it. Timed removals follow a clock that the test advances. The
// last tests cover the result of a failed recording, closing the camera and the retake job.
constexpr std::string_view token_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

std::size_t count_lines(std::vector<std::string> const& lines, std::string_view text)
{
    // A line adds 0 or 1, so one that holds the text twice still counts once.
    std::size_t n = 0;
    for (auto const& line : lines)
        n += line.find(text) != std::string::npos;
    return n;
}

TEST(CapturePrompt, ReachesTheNotificationServerAndItsButtonStartsACapture)
{
    NoticeFixture n(signed_in_settings());
    lock_state(n.engine())->capture = CaptureMachine(armed_for(SlotKind::Now));
    capture_prompt(n.engine(), "NOW!", "Open the camera", false, 0);

    auto seen = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].app_name, "ヴェルマ");
    EXPECT_EQ(seen[0].summary, "NOW!");
    // The caller passed the first line alone; the hotkey line is added because the device is
    // signed in and the hotkey is registered.
    EXPECT_EQ(seen[0].body, "Open the camera\nOr press Ctrl+Alt+K");
    EXPECT_EQ(seen[0].actions, (std::vector<std::string> { "capture", "Capture", "default", "" }));
    EXPECT_EQ(seen[0].hints.at("suppress-sound"), "true") << "the program's own chime stands for the sound";
    EXPECT_EQ(seen[0].hints.at("desktop-entry"), "jp.halvorsett.velmarin");
    EXPECT_EQ(seen[0].hints.count("resident"), 0u);
    // 25 s on screen and no resident hint, because the fourth argument did not ask for the toast
    // to stay until the slot ends.
    EXPECT_EQ(seen[0].expire_timeout, 25'000);

    // The key of the pressed button decides what happens: "capture" queues a job, and the captures
    // counter moves when the queue is run, while the main window stays closed.
    n.daemon->invoke_action(seen[0].id, "capture");
    EXPECT_TRUE(eventually([&] { return !n.f().tasks->pending_names().empty(); })) << "the press reaches the engine";
    EXPECT_EQ(n.f().tasks->pending_names(), std::vector<std::string> { "toast-capture" });
    n.f().tasks->run_pending();
    EXPECT_EQ(n.activation->captures.load(), 1);
    EXPECT_EQ(n.activation->main_windows.load(), 0);
    EXPECT_EQ(n.log.count("[toast] 押された: capture"), 1u);
}

TEST(CapturePrompt, XsOverlayOnlyWhenTheHeadsetDoesNotTakeTheNotice)
{
    for (bool worn : { false, true }) {
        SCOPED_TRACE(worn ? "worn" : "not worn");
        NoticeFixture n(signed_in_settings());
        // vrchat_running is true in both passes, so the headset alone decides. The toast is shown
        // either way; the notice goes to the VR window when worn and to XSOverlay when not.
        n.engine().vr->headset_worn = worn;
        n.engine().vr->vrchat_running = true;
        capture_prompt(n.engine(), "Title", "Body", false, 0);
        n.daemon->wait_for_notifications(1);
        // A datagram sent at all has arrived on loopback by the time a second, later one does.
        auto received = n.xsoverlay.wait_for(worn ? 1 : 2, std::chrono::milliseconds(worn ? 200 : 300));
        // Where one datagram is expected, the wait above asks for two, so it runs its full 300 ms
        // and a surplus datagram would be counted.
        EXPECT_EQ(received.size(), worn ? 0u : 1u);
        if (!worn) {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_NE(received[0].find("\"title\":\"Title\""), std::string::npos) << received[0];
        }
        EXPECT_EQ(n.log.count(worn ? "VR の小窓 true・ボタンつきのトースト true・XSOverlay false" : "VR の小窓 false・ボタンつきのトースト true・XSOverlay true"), 1u);
    }
}

TEST(CapturePrompt, LogLineWithSoundOffAndTheDesktopStateUnreadable)
{
    NoticeFixture n(signed_in_settings());
    capture_prompt(n.engine(), "Ready", "Body", true, 0);
    EXPECT_EQ(n.log.count("[sound]"), 0u) << "sound off: no chime";
    EXPECT_EQ(n.log.count("[notify] 撮影の通知: Ready（VR の小窓 false・ボタンつきのトースト true・XSOverlay true・枠の終わりまで出す・音 なし（設定でオフ）・"
                          "Windows の通知 読めない・VRChat の窓が手前 false）"),
        1u);
    auto seen = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    // With the flag set the toast must outlast a press and the usual display time: resident keeps
    // it after an action, and a timeout of 0 means that it does not expire by itself.
    EXPECT_EQ(seen[0].hints.at("resident"), "true") << "until the slot ends";
    EXPECT_EQ(seen[0].expire_timeout, 0);
}

TEST(CapturePrompt, WithSoundOnTheChimePlays)
{
    auto settings = signed_in_settings();
    settings.sound = true;
    NoticeFixture n(settings);
    capture_prompt(n.engine(), "T", "B", false, 0);
    modest_notice(n.engine(), "T", "B");
    // The space after Notify matters: without it the text would also match the NotifySoft line
    // that modest_notice logs, and the count would be 2.
    EXPECT_EQ(n.log.count("[sound] Notify "), 1u);
    EXPECT_EQ(n.log.count("[sound] NotifySoft "), 1u);
    EXPECT_EQ(n.log.count("・音 ツールのチャイム・"), 1u);
}

TEST(CapturePrompt, WithoutAServerTheShellShowsThePlainTexts)
{
    NoticeFixture n(signed_in_settings());
    // The engine is already set up for this bus, so dropping the server now makes the toast fail.
    // The shell then gets the bare texts, without the hotkey line that a toast body carries.
    n.daemon.reset();
    capture_prompt(n.engine(), "T", "B", true, 0);
    EXPECT_EQ(n.f().shell->notifications(), (std::vector<std::pair<std::string, std::string>> { { "T", "B" } }));
    EXPECT_EQ(n.log.count("[toast] ボタンつきの通知を出せません: "), 1u);
    EXPECT_EQ(n.log.count("ボタンつきのトースト false・XSOverlay true・枠の終わりまで出す・音"), 1u) << "the until part follows the flag alone";
    EXPECT_EQ(n.engine().timer.pending(), 0u) << "no removal for a toast that was not shown";
    // Asks for two datagrams and must come back with one: the fallback replaces the toast alone.
    EXPECT_EQ(n.xsoverlay.wait_for(2, std::chrono::milliseconds(300)).size(), 1u) << "XSOverlay is not repeated";
}

TEST(CapturePrompt, HiddenToastsShowInTheLogLine)
{
    fakes::FakeNotificationDaemonOptions inhibited;
    inhibited.inhibited = true;
    // The server has to be inhibited from its start, as the prompt reads the desktop's
    // notification state from this same bus while it builds the log line.
    NoticeFixture n(signed_in_settings(), inhibited);
    capture_prompt(n.engine(), "T", "B", false, 0);
    EXPECT_EQ(n.log.count("・Windows の通知 静かな時間（トーストは隠されていそう）・VRChat の窓が手前 false）"), 1u);
}

TEST(CapturePrompt, ReminderRemovalWaitsForTheDeadlineAtMostAnHour)
{
    struct Case {
        char const* name;
        std::int64_t deadline_from_now_ms;
        std::int64_t expected_wait_ms;
    };
    // The wait is the time left until the deadline, kept between 0 and 3,600,000 ms: -5,000
    // becomes 0, 600,000 stays as it is, and 7,200,000 is cut to 3,600,000.
    for (auto const& c : { Case { "deadline passed", -5'000, 0 }, Case { "in ten minutes", 600'000, 600'000 },
             Case { "two hours ahead", 7'200'000, 3'600'000 } }) {
        SCOPED_TRACE(c.name);
        NoticeFixture n(signed_in_settings());
        // The sum is made in signed numbers so that a deadline in the past works, and is turned
        // unsigned just for the call.
        auto const deadline = static_cast<std::uint64_t>(n.f().clock->wall_ms() + c.deadline_from_now_ms);
        capture_prompt(n.engine(), "T", "B", true, deadline);
        ASSERT_EQ(n.daemon->wait_for_notifications(1).size(), 1u);
        // A wait of 0 leaves nothing to advance: the removal job is already in the queue after the
        // prompt.
        if (c.expected_wait_ms > 0) {
            EXPECT_EQ(n.engine().timer.pending_names(), std::vector<std::string> { "toast-expiry" });
            EXPECT_TRUE(n.f().tasks->pending_names().empty()) << "the wait holds no worker";
            // Stops one millisecond short, at 599,999 in the ten-minute case, so that the next
            // step lands exactly on the end.
            n.f().clock->advance(c.expected_wait_ms - 1);
            EXPECT_TRUE(n.f().tasks->pending_names().empty()) << "not before the wait";
            n.f().clock->advance(1);
        }
        ASSERT_EQ(n.f().tasks->pending_names(), std::vector<std::string> { "toast-expiry" });
        n.f().tasks->run_pending();
        // One toast was shown, so there is one close call, while the log has a line for each of
        // the two ids that the removal goes through.
        EXPECT_EQ(n.daemon->wait_for_close_calls(1).size(), 1u);
        EXPECT_EQ(n.log.count("[toast] 通知を消しました（jp.halvorsett.velmarin）"), 1u);
        EXPECT_EQ(n.log.count("[toast] 通知を消しました（jp.halvorsett.velmarin.intl）"), 1u);
    }
}

TEST(CapturePrompt, ALaterReminderTakesOverTheRemoval)
{
    NoticeFixture n(signed_in_settings());
    auto const now = static_cast<std::uint64_t>(n.f().clock->wall_ms());
    capture_prompt(n.engine(), "T1", "B", true, now + 600'000);
    // The second prompt moves the end from 600,000 to 1,800,000 ms after now. The clock steps
    // below, 600,000 and then 1,200,000, reach first the old end, where nothing may happen, and
    // then the new one.
    capture_prompt(n.engine(), "T2", "B", true, now + 1'800'000);
    ASSERT_EQ(n.daemon->wait_for_notifications(2).size(), 2u);
    EXPECT_EQ(n.engine().timer.pending(), 1u) << "the earlier removal is cancelled";

    n.f().clock->advance(600'000);
    EXPECT_TRUE(n.f().tasks->pending_names().empty()) << "the later reminder stays past the earlier one's end";
    n.f().clock->advance(1'200'000);
    EXPECT_EQ(n.f().tasks->run_named("toast-expiry"), 1u);
    EXPECT_EQ(n.daemon->wait_for_close_calls(2).size(), 2u) << "both notifications go at the later end";

    // The clock stands at now + 1,800,000 here, so this removal is due 1,800,000 ms later; the
    // last step of 3,600,000 goes well past it.
    capture_prompt(n.engine(), "T3", "B", true, now + 3'600'000);
    // This is a copy of the handle, taken out so that the state lock is not held. Cancelling
    // through it still stops the engine's own job, and the second cancel returns false because
    // nothing is pending any more.
    auto removal = lock_state(n.engine())->reminder_removal;
    EXPECT_TRUE(removal.pending());
    EXPECT_TRUE(removal.cancel());
    EXPECT_FALSE(removal.cancel()) << "a job is cancelled once";
    n.f().clock->advance(3'600'000);
    EXPECT_TRUE(n.f().tasks->pending_names().empty()) << "a cancelled removal never runs";
}

TEST(PromptTexts, TheHotkeyLineNeedsALabelARegistrationAndASignIn)
{
    struct Case {
        char const* name;
        std::optional<std::string> token;
        std::string hotkey;
        std::string registration;
        char const* body;
        char const* cue;
    };
    // The first case meets all three conditions and each later one breaks a single condition.
    // Spaces around the label are trimmed, so " Ctrl+Alt+K " appears without them and "  " counts
    // as no label.
    std::vector<Case> const cases {
        { "all there", "tok", " Ctrl+Alt+K ", "ok", "Body\nOr press Ctrl+Alt+K", "Ready to capture: Shutter or Ctrl+Alt+K" },
        { "signed out", std::nullopt, "Ctrl+Alt+K", "ok", "Body", "Ready to capture: Press the shutter" },
        { "not registered", "tok", "Ctrl+Alt+K", "failed", "Body", "Ready to capture: Press the shutter" },
        { "blank hotkey", "tok", "  ", "ok", "Body", "Ready to capture: Press the shutter" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, with no capture armed: the cue then starts with "Ready to
        // capture", the same opening as for an hourly slot.
        NoticeFixture n;
        lock_state(n.engine())->settings.token = c.token;
        lock_state(n.engine())->settings.capture_hotkey = c.hotkey;
        n.f().shell->set_hotkey_state_word(c.registration);
        EXPECT_EQ(prompt_texts(n.engine(), "Body"), c.body);
        EXPECT_EQ(prompt_cue_text(n.engine()), c.cue);
    }
}

TEST(PromptTexts, CueLinesJoinByLanguageAndSlotKind)
{
    NoticeFixture n(signed_in_settings());
    lock_state(n.engine())->capture = CaptureMachine(armed_for(SlotKind::Now));
    // The Now slot's lead-in ends in its own mark and is joined with a space; the hourly one needs
    // a colon, which in Japanese is the full-width one with no space after it.
    EXPECT_EQ(prompt_cue_text(n.engine()), "NOW! Shutter or Ctrl+Alt+K");
    lock_state(n.engine())->capture = CaptureMachine(armed_for(SlotKind::Hourly));
    set_current_lang(Lang::Ja);
    EXPECT_EQ(prompt_cue_text(n.engine()), "今撮れます：シャッターか Ctrl+Alt+K");
    // The language is shared by the whole program. The checks above are EXPECT and not ASSERT, so
    // a failure still lets the test get here and put it back.
    set_current_lang(Lang::En);
}

TEST(DeskCueText, EmojiAndThePresentationSelectorAreLeftOut)
{
    NoticeFixture n;
    // Spaces at both ends go along with the emoji, leaving "New world". The second text loses
    // everything and is still sent, as an empty string. In the third the sun sign stays and just
    // the selector after it is dropped.
    send_desk_cue_text(n.engine(), "  New world 📸  ");
    send_desk_cue_text(n.engine(), "📸🎉\xEF\xB8\x8F");
    send_desk_cue_text(n.engine(), "☀\xEF\xB8\x8F 今撮れます");
    EXPECT_EQ(n.desk_texts(), (std::vector<std::string> { "New world", "", "☀ 今撮れます" }));
}

TEST(ToastToken, ThirtyTwoCharactersForTheTargetAndNoneWhileIdle)
{
    NoticeFixture n(signed_in_settings());
    // While idle there is no day and slot to tie a token to, so none is made and none is stored.
    EXPECT_EQ(new_toast_token(n.engine()), std::nullopt);
    EXPECT_FALSE(lock_state(n.engine())->capture_link_token);

    lock_state(n.engine())->capture = CaptureMachine(armed_for(SlotKind::Hourly, "2026-12-16", "h21"));
    auto token = new_toast_token(n.engine());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    // The alphabet has no I, O, l, 0 or 1; any character outside it would give a position instead
    // of npos.
    EXPECT_EQ(token->find_first_not_of(token_alphabet), std::string::npos) << *token;
    auto stored = lock_state(n.engine())->capture_link_token;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, *token);
    EXPECT_EQ(stored->day, "2026-12-16");
    EXPECT_EQ(stored->slot, "h21");

    // A prompt while idle keeps the old token.
    lock_state(n.engine())->capture = CaptureMachine(CaptureIdle {});
    // Both kinds of prompt run while idle, and neither clears nor replaces the stored token, so a
    // toast shown earlier still matches it.
    capture_prompt(n.engine(), "T", "B", false, 0);
    modest_notice(n.engine(), "T", "B");
    EXPECT_EQ(lock_state(n.engine())->capture_link_token->token, *token);

    lock_state(n.engine())->capture = CaptureMachine(armed_for(SlotKind::Now, "2026-12-16", "now"));
    capture_prompt(n.engine(), "T", "B", false, 0);
    auto replaced = lock_state(n.engine())->capture_link_token;
    // An armed capture gets a new token at the next prompt, stored together with its own slot; the
    // engine keeps one at a time, so the older one is gone.
    EXPECT_NE(replaced->token, *token);
    EXPECT_EQ(replaced->slot, "now");
}

TEST(ModestNotice, QuietToastWithoutPopUpAndNoXsOverlay)
{
    NoticeFixture n(signed_in_settings());
    modest_notice(n.engine(), "Ready to capture", "Open the camera");
    auto seen = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "Open the camera\nOr press Ctrl+Alt+K");
    EXPECT_EQ(seen[0].actions, (std::vector<std::string> { "capture", "Capture", "default", "" }));
    // Urgency 0 is the low level, transient "false" lets the server keep the toast in its list,
    // and the timeout of -1 leaves the display time to the server.
    EXPECT_EQ(seen[0].hints.at("urgency"), "0");
    EXPECT_EQ(seen[0].hints.at("suppress-sound"), "true");
    EXPECT_EQ(seen[0].hints.at("transient"), "false");
    EXPECT_EQ(seen[0].expire_timeout, -1);
    EXPECT_TRUE(n.xsoverlay.wait_for(1, std::chrono::milliseconds(200)).empty());
    EXPECT_EQ(n.desk_texts(), std::vector<std::string> { "Ready to capture: Shutter or Ctrl+Alt+K" });
    auto lines = n.log.lines();
    EXPECT_EQ(count_lines(lines, "[notify] 控えめの通知: 小さなチャイムと真ん中の合図を出します（VRChat の窓が手前のとき）"), 1u);
    EXPECT_EQ(count_lines(lines,
                  "[notify] 撮影の通知（控えめ）: Ready to capture（通知センターだけ・トーストは音なし true・Windows の通知 読めない・VRChat の窓が手前 false）"),
        1u);

    // A press on the toast's body has the key "default" and opens the main window directly, so no
    // queue has to be run here, unlike for the capture button.
    n.daemon->invoke_action(seen[0].id, "default");
    EXPECT_TRUE(eventually([&] { return n.activation->main_windows.load() != 0; })) << "the press reaches the engine";
    EXPECT_EQ(n.activation->main_windows.load(), 1);
    EXPECT_EQ(n.log.count("[toast] 押された（控えめ）: 本文"), 1u);
}

TEST(ModestNotice, AWornHeadsetGetsTheNoticeAndAFailedToastIsOnlyLogged)
{
    NoticeFixture n(signed_in_settings());
    n.engine().vr->headset_worn = true;
    n.engine().vr->vrchat_running = true;
    // The server stays on the bus but turns toasts down. Unlike capture_prompt, the quiet prompt
    // then logs the failure and leaves the shell alone, and the VR notice still goes out.
    n.daemon->refuse_notify(true);
    modest_notice(n.engine(), "T", "B");
    EXPECT_EQ(n.log.count("[notify] 控えめの通知: VR を被っているので、小さなチャイムと VR の通知・目の前の合図を出します"), 1u);
    EXPECT_EQ(n.log.count("[toast] 控えめな通知を出せません: "), 1u);
    EXPECT_EQ(n.log.count("トーストは音なし false"), 1u);
    EXPECT_TRUE(n.f().shell->notifications().empty()) << "the quiet prompt has no fallback";
    auto intake = take_vr_tick_intake(*n.engine().vr);
    ASSERT_EQ(intake.notices.size(), 1u);
    EXPECT_EQ(intake.notices[0].title, "T");
}

TEST(Notify, ToastXsOverlayAndTheLogLine)
{
    NoticeFixture n(signed_in_settings());
    notify(n.engine(), "Saved", "Body");
    auto seen = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "Saved");
    EXPECT_TRUE(seen[0].actions.empty());
    EXPECT_EQ(seen[0].hints.count("suppress-sound"), 0u) << "the plain toast keeps the default sound";
    EXPECT_EQ(n.xsoverlay.wait_for(1).size(), 1u);
    EXPECT_EQ(n.log.count("[notify] Saved"), 1u);
    EXPECT_TRUE(n.f().shell->notifications().empty());

    // Two outputs are switched off for the second call: the XSOverlay setting and the notification
    // server. The shell then shows the body unchanged.
    lock_state(n.engine())->settings.xsoverlay = false;
    n.daemon.reset();
    notify(n.engine(), "Second", "Body 2");
    EXPECT_EQ(n.f().shell->notifications(), (std::vector<std::pair<std::string, std::string>> { { "Second", "Body 2" } }));
    EXPECT_EQ(n.log.count("[toast] 通知を出せません: "), 1u);
    // The listener returns everything since it was started, so the count of 1 is the datagram of
    // the first notify.
    EXPECT_EQ(n.xsoverlay.wait_for(2, std::chrono::milliseconds(200)).size(), 1u) << "XSOverlay off";
}

TEST(CaptureResultNotice, CameraNotOpenTouchesNeitherTheOscHintNorTheCue)
{
    NoticeFixture n(signed_in_settings());
    // Starts from a recording with auto_allowed off, so that the test can see the failure lead
    // back to an armed capture that keeps this value.
    lock_state(n.engine())->capture = CaptureMachine(CaptureRecording { .target = armed_for(SlotKind::Hourly).target, .auto_allowed = false });
    capture_result_notice(n.engine(), LensFailKind::CameraNotOpen, "hotkey", true);
    {
        auto state = lock_state(n.engine());
        EXPECT_FALSE(state->settings.osc_hint_day);
        auto const* armed = state->capture.get_if<CaptureArmed>();
        ASSERT_TRUE(armed) << "the recording ended without a clip";
        EXPECT_FALSE(armed->auto_allowed);
        EXPECT_FALSE(armed->open_prompt);
        std::string const text = "The VRChat camera didn't seem to be open. Please open the camera, then press the shutter";
        ASSERT_TRUE(state->error);
        // The stored error may go on after this text, whereas the toast body checked below is
        // exactly this text.
        EXPECT_TRUE(state->error->starts_with(text)) << *state->error;
        ASSERT_TRUE(state->lens_fail);
        EXPECT_EQ(state->lens_fail->kind, LensFailKind::CameraNotOpen);
        EXPECT_EQ(state->lens_fail->text, *state->error);
        ASSERT_TRUE(state->vr_result_notice);
        EXPECT_EQ(state->vr_result_notice->seq, 1u);
        auto const& pending = state->analytics.analytics_pending;
        // One event in the list also means that no osc_hint_shown was recorded for this kind of
        // failure.
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].name, "camera_not_open");
        EXPECT_EQ(params_json(pending[0]).at("trigger"), "hotkey");
        EXPECT_EQ(params_json(pending[0]).at("reason"), "camera_not_open");
    }
    EXPECT_TRUE(n.desk_cues().empty());
    auto seen = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "Recording failed");
    EXPECT_EQ(seen[0].body, "The VRChat camera didn't seem to be open. Please open the camera, then press the shutter");
    EXPECT_EQ(n.f().pushes(), 1u);
}

TEST(CaptureResultNotice, OscOffStoresTheHintDayOnlyOnce)
{
    NoticeFixture n(signed_in_settings());
    // Service time 1,700,000,000 s + 9 h: day 19676.
    capture_result_notice(n.engine(), LensFailKind::NoPort, "shutter", false);
    capture_result_notice(n.engine(), LensFailKind::NoPort, "shutter", false);
    {
        auto state = lock_state(n.engine());
        // The 9 hours matter: 1,700,000,000 s alone is day 19675, and with 32,400 s added it is
        // 19676. The second call finds this day already stored, so it records no second hint.
        EXPECT_EQ(state->settings.osc_hint_day, "19676");
        std::size_t shown = 0;
        for (auto const& e : state->analytics.analytics_pending)
            shown += e.name == "osc_hint_shown";
        EXPECT_EQ(shown, 1u);
        // The result notice is not limited to once a day: each call raises seq, and each sends its
        // own desk cue.
        EXPECT_EQ(state->vr_result_notice->seq, 2u);
    }
    EXPECT_EQ(n.desk_cues(), (std::vector<VrCue> { { 4, 0 }, { 4, 0 } }));
    EXPECT_TRUE(std::filesystem::exists(n.f().settings_path())) << "the new hint day was saved";
}

TEST(ClosedCameraNote, ClosesTheCameraOnceAndLogs)
{
    NoticeFixture n(signed_in_settings());
    fakes::UdpListener vrchat;
    // The stored port marks a camera that the tool opened itself. The first call sends to it and
    // clears it, so the second finds nothing to close and logs nothing.
    lock_state(n.engine())->tool_opened_camera = vrchat.port();
    closed_camera_note(n.engine(), "撮り終えた");
    closed_camera_note(n.engine(), "撮り終えた");
    // Two messages are expected and three are asked for, so the wait runs out its time and a
    // repeat by the second call would show.
    auto received = vrchat.wait_for(3, std::chrono::milliseconds(300));
    ASSERT_EQ(received.size(), 2u);
    OscArg const off[] = { osc_arg::Bool { false } };
    OscArg const mode[] = { osc_arg::Int { 0 } };
    // Streaming is turned off before the mode goes to 0, and the datagrams are compared as whole
    // encoded messages.
    EXPECT_EQ(received[0], encode_osc_message("/usercamera/Streaming", off));
    EXPECT_EQ(received[1], encode_osc_message("/usercamera/Mode", mode));
    EXPECT_EQ(n.log.count("[vr] ツールが開けたカメラを閉じました（撮り終えた）"), 1u);
    EXPECT_FALSE(lock_state(n.engine())->tool_opened_camera);
}

TEST(RetakeTask, StartsTheCaptureFlowsRetakeAsAJob)
{
    std::vector<bool> runs;
    // runs is declared before the engine because the task holds a reference to it and must not
    // outlive it.
    testing::EngineFixture f(default_settings(), [&](Engine::Parts& parts) { parts.run_retake_task = [&](Engine&, bool in_app) { runs.push_back(in_app); }; });
    spawn_retake_task(*f, true);
    EXPECT_TRUE(runs.empty()) << "the caller does not wait";
    f.tasks->run_pending();
    EXPECT_EQ(runs, std::vector<bool> { true });
}

}
}
