// SPDX-License-Identifier: MIT
// The VR loop's tick against the fake runtime under the engine's manual clock: SteamVR's
// events, the compositor strain rule and its stamp, the server's liveness, the worn
// detection, the engine view's refresh and what the tick publishes to the mailbox.
#include "app/vr/thread/vr_loop.h"

#include "app/engine/engine_state.h"
#include "app/engine/status.h"
#include "app/vr/vr_loop_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// Runs the loop one tick at a time and checks the result, the loop's own state, the shared values
// and the captured log. A test sets up the fake runtime, moves the manual clock with tick_after
// and then reads what changed. Time stands still between those steps, so limits are tested to the
// millisecond, with one tick just before the limit and one on it. To count runtime calls, a test
// notes the size of the fake's record first and looks only at what was added. Tests that go
// through a table call open() for each case, so that a case starts on a new connection.
constexpr char const* strain_line = "[vr] コンポジターがコマを落としています（1 秒に 3 コマ以上が 2 秒）。10 秒間、パネルを 45Hz で回します";
constexpr char const* worn_line = "[vr] ヘッドセット: 被りました";
constexpr char const* not_worn_line = "[vr] ヘッドセット: 外したとみなします（使っていないのが 2.5 秒続いた）";

// Inheriting the loop fixture lets test bodies call tick(), open() and clock() directly.
// GoogleTest builds a new object for each test, so the fixture and the captured log start fresh
// every time.
class VrLoopTest : public ::testing::Test, public VrLoopFixture {
protected:
    LogCapture log;

    /// The calls the fake saw since `from`, by their first word.
    std::vector<std::string> call_names(std::size_t from)
    {
        // `from` is a value of calls().size() taken earlier, so only calls made since then are
        // listed. An entry without a space is kept whole, since find() then returns npos.
        auto const all = fake.calls();
        std::vector<std::string> names;
        for (std::size_t i = from; i < all.size(); ++i)
            names.push_back(all[i].substr(0, all[i].find(' ')));
        return names;
    }
};

}

TEST_F(VrLoopTest, QuitBehindOtherEventsEndsTheTickBeforeAnythingElse)
{
    // 700 is the type that ends the connection. It sits between two others to show that the loop
    // reads past the first event and leaves the third in the queue.
    for (std::uint32_t type : { 100U, 700U, 200U })
        fake.push_event(type);
    auto const before = fake.calls().size();
    auto const result = tick();
    EXPECT_EQ(result.kind, VrTickKind::SteamVrQuit);
    auto const names = call_names(before);
    EXPECT_EQ(names, (std::vector<std::string> { "PollNextEvent", "PollNextEvent" })) << "nothing after the events runs";
    EXPECT_EQ(vr::vr_loop(c(), engine(), shared()).kind, VrTickKind::Continue) << "the event behind Quit is read and dropped next time";
}

TEST_F(VrLoopTest, EventsOfOtherTypesAreDroppedUnread)
{
    // 699 and 701 are the direct neighbours of the quit type 700, and the last value is the
    // largest the type can hold, so only an exact match may end the tick.
    for (std::uint32_t type : { 0U, 1U, 699U, 701U, 0xFFFF'FFFFU })
        fake.push_event(type);
    EXPECT_EQ(tick().kind, VrTickKind::Continue);
    auto const before = fake.calls().size();
    EXPECT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_EQ(std::ranges::count(call_names(before), "PollNextEvent"), 1) << "the queue was emptied";

    // A queue that does not run dry is followed for 1,024 events a tick; the rest waits.
    for (int i = 0; i < 1'100; ++i)
        fake.push_event(1);
    // Of the 1'100 events this tick reads 1'024 and leaves 76. The quit pushed afterwards is
    // therefore the 77th, within reach of the next tick.
    auto const flood = fake.calls().size();
    EXPECT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_EQ(std::ranges::count(call_names(flood), "PollNextEvent"), 1'024);
    fake.push_event(700);
    EXPECT_EQ(tick().kind, VrTickKind::SteamVrQuit) << "behind the rest of the flood";
}

TEST_F(VrLoopTest, DroppedFramesInTwoWindowsInARowRunThePanelSlower)
{
    struct Case {
        char const* what;
        /// The compositor's dropped-frame count at each one-second check (the first sets the
        /// baseline).
        std::vector<std::uint32_t> counts;
        std::size_t lines;
        /// The end of the reduced period (connection clock), 0: none.
        std::int64_t reduced_until;
    };
    // Each step between two counts is one window, and strain needs two windows of at least 3 in a
    // row. With 100, 103, 106 the second window closes at 2'000 ms, so the period ends at 12'000.
    // In 100, 103, 50, 53 the fall to 50 breaks the row, and the 3 after it stands alone.
    Case const cases[] = {
        { "3 and 3", { 100, 103, 106 }, 1, 2'000 + 10'000 },
        { "3, 2, 3", { 100, 103, 105, 108 }, 0, 0 },
        { "3, 3, 3, 3: started once, extended once without a line", { 100, 103, 106, 109, 112 }, 1, 4'000 + 10'000 },
        { "a counter that went backwards", { 100, 103, 50, 53 }, 0, 0 },
        { "a dropped frame short of 3", { 100, 102, 104, 106 }, 0, 0 },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        open();
        // -1 marks "never stamped". It is set again for each case because the cases without strain
        // check that the loop left it untouched.
        shared().last_frame_drop_ms.store(-1);
        (void)log.take();
        for (std::size_t i = 0; i < test.counts.size(); ++i) {
            fake.set_compositor_stats(77, test.counts[i]);
            // The first tick runs without moving the clock, at 0 ms of the connection. The later
            // checks then fall on exactly 1'000, 2'000 and so on, which the expected end times
            // rely on.
            ASSERT_EQ(i == 0 ? tick().kind : tick_after(1'000).kind, VrTickKind::Continue);
        }
        auto const lines = log.take();
        EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(lines, std::string(strain_line))), test.lines);
        EXPECT_EQ(loop().strain.reduced_until, test.reduced_until);
        EXPECT_EQ(vr::vr_loop_pace_inputs(c()).strained, test.reduced_until != 0);
        if (test.reduced_until == 0) {
            EXPECT_EQ(shared().last_frame_drop_ms.load(), -1);
            continue;
        }
        EXPECT_EQ(shared().last_frame_drop_ms.load(), clock().monotonic_ms()) << "stamped at every tick of the period";
        // A busy, lively panel runs at 45 ticks a second while strained.
        auto inputs = vr::vr_loop_pace_inputs(c());
        // The flags are set on a local copy, so the rate is worked out for a busy panel whatever
        // the connection itself shows.
        inputs.panel_shown = inputs.panel_busy = true;
        EXPECT_EQ(vr_tick_rate(inputs), 45);
        // The period ends at its last millisecond.
        fake.set_compositor_stats(77, test.counts.back());
        // The count stays at its last value, so the long gap adds no drops and cannot extend the
        // period. With an end at 12'000 and the clock at 2'000, this moves 9'999 ms to 11'999,
        // still strained; one more millisecond ends it.
        ASSERT_EQ(tick_after(test.reduced_until - now() - 1).kind, VrTickKind::Continue);
        EXPECT_TRUE(vr::vr_loop_pace_inputs(c()).strained);
        auto const stamp = shared().last_frame_drop_ms.load();
        ASSERT_EQ(tick_after(1).kind, VrTickKind::Continue);
        EXPECT_FALSE(vr::vr_loop_pace_inputs(c()).strained);
        EXPECT_EQ(shared().last_frame_drop_ms.load(), stamp) << "the stamp stays where the period left it";
    }
}

TEST_F(VrLoopTest, TheCompositorIsAskedOnlyWhileThePanelExistsAndAtMostOnceASecond)
{
    fake.set_compositor_stats(77, 100);
    auto before = fake.calls().size();
    // The ticks fall at 0, 110, ..., 990 ms, and only the one at 0 may ask. The extra 10 ms below
    // reach 1'000, when the next question is due.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(tick_after(i == 0 ? 0 : 110).kind, VrTickKind::Continue);
    EXPECT_EQ(std::ranges::count(call_names(before), "GetCumulativeStats"), 1) << "ticks over 990 ms";
    ASSERT_EQ(tick_after(10).kind, VrTickKind::Continue);
    EXPECT_EQ(std::ranges::count(call_names(before), "GetCumulativeStats"), 2);

    // Statistics about no process forget the count: 3 and 3 around them are no strain.
    for (auto const& [pid, dropped] : { std::pair { 77U, 103U }, { 0U, 0U }, { 77U, 106U }, { 77U, 109U } }) {
        // The count was 100, so 103 is a first window of 3. Process 0 then drops the baseline, 106
        // only sets a new one, and 109 is again a single window. Had 103 been kept, 106 and 109
        // would have made two in a row.
        fake.set_compositor_stats(pid, dropped);
        ASSERT_EQ(tick_after(1'000).kind, VrTickKind::Continue);
    }
    EXPECT_EQ(log.count(strain_line), 0U);
    EXPECT_FALSE(vr::vr_loop_pace_inputs(c()).strained);

    c().panel.reset();
    before = fake.calls().size();
    // The count grows by 5 a second, enough for strain if the loop still asked, so the result
    // depends on the missing panel alone.
    for (std::uint32_t dropped = 200; dropped < 230; dropped += 5) {
        fake.set_compositor_stats(77, dropped);
        ASSERT_EQ(tick_after(1'000).kind, VrTickKind::Continue);
    }
    EXPECT_EQ(std::ranges::count(call_names(before), "GetCumulativeStats"), 0);
    EXPECT_FALSE(vr::vr_loop_pace_inputs(c()).strained);
}

TEST_F(VrLoopTest, AServerProcessThatIsGoneEndsTheTickWithinTwoSeconds)
{
    struct Case {
        char const* what;
        std::vector<platform::ProcessInfo> processes;
        VrTickKind kind;
    };
    // The process has to match in both id and name. The letter case of the name is ignored, but
    // "vrserverd" under the right id still counts as gone.
    Case const cases[] = {
        { "listed", { { loop_server_pid, "vrserver", 1 } }, VrTickKind::Continue },
        { "named in other letter case", { { loop_server_pid, "VRServer.EXE", 1 } }, VrTickKind::Continue },
        { "gone", {}, VrTickKind::Stop },
        { "its id reused by another program", { { loop_server_pid, "vrserverd", 1 } }, VrTickKind::Stop },
        { "another server", { { loop_server_pid + 1, "vrserver", 1 } }, VrTickKind::Stop },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        open();
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        // The list changes only after the first tick, so the loop has to notice it at its next
        // look, 2'000 ms later.
        processes = test.processes;
        ASSERT_EQ(tick_after(1'999).kind, VrTickKind::Continue) << "not looked at yet";
        auto const result = tick_after(1);
        EXPECT_EQ(result.kind, test.kind);
        if (test.kind == VrTickKind::Stop) {
            EXPECT_EQ(result.text, "vrserver が居なくなりました");
        }
    }
}

TEST_F(VrLoopTest, TheHeadsetCountsAsWornThrough2499msWithoutUse)
{
    // Device 0 is the headset, and only its activity level changes between calls. Levels 1 and 2
    // count as use; 0, 3, 4 and -1 do not.
    auto set_activity = [&](std::int32_t level) {
        auto head = pose_at(0, 1.6F, 0);
        fake.set_device(0, true, head.data(), level, 0);
    };
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_TRUE(shared().headset_worn.load());
    EXPECT_EQ(log.count(worn_line), 0U) << "the first decision of a connection is not logged";

    // Taken off, put on again before 2.5 s: no line.
    set_activity(0);
    // This tick is the first to see the headset unused, and the 2.5 s run from here, not from the
    // set_activity call.
    ASSERT_EQ(tick_after(10).kind, VrTickKind::Continue);
    ASSERT_EQ(tick_after(2'000).kind, VrTickKind::Continue);
    set_activity(2);
    ASSERT_EQ(tick_after(10).kind, VrTickKind::Continue);
    EXPECT_TRUE(shared().headset_worn.load());
    EXPECT_EQ(log.count(worn_line) + log.count(not_worn_line), 0U);

    // Taken off for good.
    set_activity(0);
    ASSERT_EQ(tick_after(10).kind, VrTickKind::Continue);
    // The wait starts over after each use. If the earlier 2'000 ms still counted, the headset
    // would already be taken off here.
    ASSERT_EQ(tick_after(2'499).kind, VrTickKind::Continue);
    EXPECT_TRUE(shared().headset_worn.load()) << "at 2,499 ms";
    ASSERT_EQ(tick_after(1).kind, VrTickKind::Continue);
    EXPECT_FALSE(shared().headset_worn.load()) << "at 2,500 ms";
    EXPECT_EQ(log.count(not_worn_line), 1U);
    // The state is still "not worn", and a line is written only when it changes, so the count
    // stays at 1.
    ASSERT_EQ(tick_after(500).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count(not_worn_line), 1U);

    // Other levels than use and its timeout are not use.
    for (std::int32_t const level : { 3, 4, -1 }) {
        set_activity(level);
        ASSERT_EQ(tick_after(10).kind, VrTickKind::Continue);
        EXPECT_FALSE(shared().headset_worn.load()) << level;
    }
    set_activity(1);
    // Putting the headset on takes effect at the first tick that sees it; only taking it off has
    // to wait.
    ASSERT_EQ(tick_after(10).kind, VrTickKind::Continue);
    EXPECT_TRUE(shared().headset_worn.load());
    EXPECT_EQ(log.count(worn_line), 1U);

    // Without the call, the headset is not in use.
    fake.set_slot_null("FnTable:IVRSystem_026", 16);
    // The device still reports level 1, so only the missing call can end the use. It goes through
    // the same wait: this tick starts it and the next one, 2'500 ms later, completes it.
    ASSERT_EQ(tick_after(10).kind, VrTickKind::Continue);
    ASSERT_EQ(tick_after(2'500).kind, VrTickKind::Continue);
    EXPECT_FALSE(shared().headset_worn.load());
}

TEST_F(VrLoopTest, TheEngineViewIsRebuiltOnAChangeAnArrivalOrEvery100ms)
{
    // Ticks 11 ms apart for a second: a rebuild at 0, then at the first tick 100 ms later.
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    // These 90 ticks end at 990 ms. The tick at 99 ms comes too early for a rebuild, so the
    // spacing becomes 110 ms, which gives 10 rebuilds including the one at 0.
    for (int i = 1; i < 91; ++i)
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(loop().engine_lock_takings, 10U) << "at 0, 110, ..., 990 ms";
    auto takings = loop().engine_lock_takings;

    struct Case {
        char const* what;
        std::function<void()> arrive;
        bool rebuilds;
    };
    // A cue is the one arrival here that must not cause a rebuild, so it costs no engine lock.
    Case const cases[] = {
        { "nothing", [] {}, false },
        { "a status push", [&] { shared().status_counter.fetch_add(1); }, true },
        { "a cue alone", [&] { push_vr_cue(shared(), VrCue { 0, 3 }); }, false },
        { "a hint", [&] { push_vr_request(shared(), "hint"); }, true },
        { "a refusal", [&] { push_capture_reply(shared(), "no"); }, true },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        // Right after a rebuild.
        clock().advance(100);
        // The 100 ms just passed make this tick rebuild. The next one, 11 ms later, is then not
        // due by time, and a rebuild there can only come from the arrival.
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        takings = loop().engine_lock_takings;
        test.arrive();
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        EXPECT_EQ(loop().engine_lock_takings - takings, test.rebuilds ? 1U : 0U);
    }

    // The view follows the engine.
    {
        // The block lets go of the engine state before the tick below, which has to take the same
        // lock to rebuild its view.
        auto state = lock_state(engine());
        state->settings.vr_haptics = false;
        state->settings.vr_panel_toggle = "left.a.long";
        state->settings.vr_palm_button = "Right.tilt.up";
        put_status_error(*state, "broken", ClearsOnPoll::No);
    }
    // Only 11 ms have passed since the last rebuild, so without this the tick would keep the old
    // view and the checks below would fail.
    shared().status_counter.fetch_add(1);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    auto const& view = loop().view;
    EXPECT_FALSE(view.vr_haptics);
    EXPECT_FALSE(c().haptics.enabled);
    EXPECT_EQ(view.panel_toggle, shortcut::pack(shortcut::left, shortcut::a, shortcut::press_long));
    EXPECT_EQ(view.palm_button, vr::default_palm_button) << "an unreadable binding takes its default";
    EXPECT_EQ(view.notice, "broken");
    EXPECT_TRUE(view.worn);
}

TEST_F(VrLoopTest, WithoutAWristCardNoticesGoToTheSmallWindow)
{
    struct Case {
        char const* what;
        bool wrist;
        bool hand_notify;
        bool to_popup;
        bool hand_notify_on;
    };
    // Notices go to the small window only for lack of a wrist card. Turning hand notifications off
    // does not send them there, as the last case shows, and without a card hand_notify_on stays
    // false even with the setting on.
    Case const cases[] = {
        { "no wrist card", false, true, true, false },
        { "a wrist card", true, true, false, true },
        { "a wrist card, hand notifications off", true, false, false, false },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        open();
        // The card is removed after open() and before the first tick, which publishes the values
        // checked below.
        if (!test.wrist)
            c().wrist.reset();
        lock_state(engine())->settings.vr_hand_notify = test.hand_notify;
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        EXPECT_EQ(shared().notices_to_popup.load(), test.to_popup);
        EXPECT_EQ(loop().view.notices_to_popup, test.to_popup);
        EXPECT_EQ(shared().hand_notify_on.load(), test.hand_notify_on);
    }
}

TEST_F(VrLoopTest, PendingOverlayEventsAreDrainedOnceASecond)
{
    auto const popup = std::string(vr::popup_key);
    for (int i = 0; i < 3; ++i)
        fake.push_overlay_event(popup, 100);
    auto const handle = std::to_string(c().popup);
    // The space after the handle keeps a handle such as 1 from also matching calls for 12.
    auto polls = [&](std::size_t from) {
        auto const all = fake.calls();
        return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
            [&](std::string const& line) { return line.starts_with("PollNextOverlayEvent " + handle + " "); });
    };
    auto const before = fake.calls().size();
    ASSERT_EQ(tick_after(1'000).kind, VrTickKind::Continue);
    EXPECT_EQ(polls(before), 4) << "three events, then the empty queue";
    auto const after = fake.calls().size();
    fake.push_overlay_event(popup, 100);
    ASSERT_EQ(tick_after(999).kind, VrTickKind::Continue);
    EXPECT_EQ(polls(after), 0);
    ASSERT_EQ(tick_after(1).kind, VrTickKind::Continue);
    EXPECT_EQ(polls(after), 2);

    // A queue that does not run dry is followed for 256 events a drain; the rest waits.
    for (int i = 0; i < 300; ++i)
        fake.push_overlay_event(popup, 100);
    // Both counts below start from this mark, so the second includes the first: 300 events and one
    // empty poll make 301.
    auto const flood = fake.calls().size();
    ASSERT_EQ(tick_after(1'000).kind, VrTickKind::Continue);
    EXPECT_EQ(polls(flood), 256);
    ASSERT_EQ(tick_after(1'000).kind, VrTickKind::Continue);
    EXPECT_EQ(polls(flood), 256 + 45) << "the other 44, then the empty queue";
}

TEST_F(VrLoopTest, TheThreadRunsTheLoopAndLetsGoOnQuit)
{
    // The ticks go through the hooks of basic_vr_session instead of the fixture's tick(), which
    // shows that the session is wired to this loop and its pace inputs.
    auto hooks = basic_vr_session();
    for (std::uint32_t type : { 5U, 700U })
        fake.push_event(type);
    EXPECT_EQ(hooks.tick(c(), engine(), shared()).kind, VrTickKind::SteamVrQuit);
    EXPECT_EQ(hooks.tick(c(), engine(), shared()).kind, VrTickKind::Continue);
    EXPECT_TRUE(shared().headset_worn.load()) << "the loop ran its worn detection";
    // 0 to 3 and 3 to 6 are two windows of 3 in a row, just enough for strain.
    for (std::uint32_t dropped : { 0U, 3U, 6U }) {
        clock().advance(1'000);
        fake.set_compositor_stats(77, dropped);
        ASSERT_EQ(hooks.tick(c(), engine(), shared()).kind, VrTickKind::Continue);
    }
    EXPECT_TRUE(hooks.pace_inputs(c()).strained) << "the thread's pace reads the strain";
}
