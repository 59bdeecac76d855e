// SPDX-License-Identifier: MIT
#include "app/engine/vr_shared.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmarin;

namespace {

// One row for the hide request test. The calls are replayed in order on a fresh VrShared, because
// the outcome depends on what was requested before.
struct HideCase {
    char const* name;
    std::vector<bool> requests; // only_auto of each call, in order
    HideRequest expected;
};

// Both flags are written directly, without taking one of the record locks.
void set_in_vr(VrShared& vr, bool worn, bool running)
{
    vr.headset_worn = worn;
    vr.vrchat_running = running;
}

}

TEST(VrShared, CreationFollowsTheSettings)
{
    VrShared on(true, { .requested = true, .ours = false });
    EXPECT_EQ(lock_vr_status(on)->state, "waiting");
    EXPECT_TRUE(on.vr_enabled);
    EXPECT_TRUE(on.vr_finished) << "no VR thread runs yet";
    // The extra parentheses keep the comma inside the braces from splitting the macro argument.
    EXPECT_EQ(*lock_vr_input(on), (VrInputPriority { true, false }));

    VrShared off(false, {});
    auto status = lock_vr_status(off);
    EXPECT_EQ(status->state, "off");
    EXPECT_FALSE(off.vr_enabled);
    // These abilities are reported even while VR is switched off, so they do not depend on the
    // setting.
    EXPECT_TRUE(status->supported && status->window_panel && status->capture_shortcut);
    EXPECT_FALSE(status->phone);
    EXPECT_FALSE(status->panel.has_value());
    EXPECT_FALSE(status->reason.has_value());
    EXPECT_FALSE(status->input_priority.has_value());
    EXPECT_EQ(status->panel_button_toggles, 0u);
    EXPECT_EQ(off.status_counter, 0u);
}

TEST(VrShared, SpatialIsOffOnlyForExactlyZero)
{
    struct Case {
        std::optional<std::string_view> value;
        bool expected;
    };
    // The value is compared as text, not parsed or trimmed: "00" and " 0" leave spatial on, and so
    // do an empty and an unset value. Only "0" turns it off.
    for (auto const& c : std::vector<Case> { { "0", false }, { "00", true }, { "1", true }, { "", true }, { std::nullopt, true }, { " 0", true } })
        EXPECT_EQ(spatial_from_env(c.value), c.expected) << (c.value ? std::string(*c.value) : "(unset)");
}

// ClosePanel outranks OnlyAuto. Requests can pile up before the VR thread reads them, so a later
// call may raise the pending request but must not lower it.
TEST(VrShared, HideRequestsAreNeverWeakened)
{
    // Simply storing the latest call would fail the third row, where false then true must stay
    // ClosePanel. Keeping the first would fail the fourth, where true then false must rise to it.
    std::vector<HideCase> const cases {
        { "one only-auto", { true }, HideRequest::OnlyAuto },
        { "one close", { false }, HideRequest::ClosePanel },
        { "close then only-auto", { false, true }, HideRequest::ClosePanel },
        { "only-auto then close", { true, false }, HideRequest::ClosePanel },
        { "two only-auto", { true, true }, HideRequest::OnlyAuto },
    };
    for (auto const& c : cases) {
        VrShared vr(true, {});
        for (bool only_auto : c.requests)
            request_hide_vr_panel(vr, only_auto);
        auto record = vr.main.lock();
        EXPECT_EQ(record->hide_request, c.expected) << c.name;
        EXPECT_TRUE(record->changed) << c.name << ": the VR thread is woken";
    }
}

TEST(VrShared, NoticesGoOnlyToAWornHeadsetWhileVrchatRuns)
{
    struct Case {
        bool worn;
        bool running;
        bool taken;
    };
    for (auto const& c : std::vector<Case> { { true, true, true }, { true, false, false }, { false, true, false }, { false, false, false } }) {
        VrShared vr(true, {});
        set_in_vr(vr, c.worn, c.running);
        EXPECT_EQ(push_vr_notice(vr, "title", "body"), c.taken) << c.worn << c.running;
        auto record = vr.main.lock();
        // The queue has to agree with the returned value: a refused notice is dropped, not held
        // until the headset is worn.
        EXPECT_EQ(record->notice_queue.size(), c.taken ? 1u : 0u);
        EXPECT_FALSE(record->changed) << "per-tick data does not wake the VR thread";
    }
}

TEST(VrShared, WristSendNeedsAReadyIdleCard)
{
    struct Case {
        bool worn, running, ready, busy, raised;
    };
    // The first row meets every condition. Each later row flips exactly one of them, in turn busy,
    // ready, running and worn, so a failing row names the condition that is no longer checked.
    std::vector<Case> const cases {
        { true, true, true, false, true },
        { true, true, true, true, false },
        { true, true, false, false, false },
        { true, false, true, false, false },
        { false, true, true, false, false },
    };
    for (auto const& c : cases) {
        VrShared vr(true, {});
        set_in_vr(vr, c.worn, c.running);
        vr.wrist_ready = c.ready;
        vr.wrist_busy = c.busy;
        // The caller learns from the result whether the request was raised, so it must match the
        // flag in the record.
        EXPECT_EQ(request_vr_send_panel(vr), c.raised);
        EXPECT_EQ(vr.main.lock()->wrist_send_requested, c.raised);
    }
}

TEST(VrShared, SpatialActiveNeedsAPanel)
{
    VrShared vr(true, {});
    set_in_vr(vr, true, true);
    lock_vr_status(vr)->spatial = true;
    EXPECT_FALSE(spatial_vr_active(vr)) << "no panel yet";
    // An empty state means no panel and false means a hidden one. Going from none to hidden counts
    // as a change, hence the true result.
    EXPECT_TRUE(set_vr_state(vr, false));
    EXPECT_TRUE(spatial_vr_active(vr)) << "a hidden panel is still present";
    vr.headset_worn = false;
    EXPECT_FALSE(spatial_vr_active(vr));
    // Restored before the next flag is cleared, so each refusal has a single cause.
    vr.headset_worn = true;
    lock_vr_status(vr)->spatial = false;
    EXPECT_FALSE(spatial_vr_active(vr));
}

TEST(VrShared, StateAndPriorityWordReportChangesOnly)
{
    VrShared vr(true, {});
    // A new VrShared already has no panel, so setting none again is not a change.
    EXPECT_FALSE(set_vr_state(vr, std::nullopt));
    EXPECT_TRUE(set_vr_state(vr, true));
    EXPECT_FALSE(set_vr_state(vr, true));
    EXPECT_TRUE(set_vr_state(vr, std::nullopt));

    EXPECT_FALSE(set_vr_priority_word(vr, std::nullopt));
    EXPECT_TRUE(set_vr_priority_word(vr, "on"));
    EXPECT_FALSE(set_vr_priority_word(vr, "on"));
    // "o" is a prefix of "on", so the comparison must cover the whole word, length included.
    EXPECT_TRUE(set_vr_priority_word(vr, "o"));
    // An empty word and no word are different values: moving between them is reported, while
    // repeating the empty word is not.
    EXPECT_TRUE(set_vr_priority_word(vr, ""));
    EXPECT_FALSE(set_vr_priority_word(vr, ""));
    EXPECT_TRUE(set_vr_priority_word(vr, std::nullopt));
    EXPECT_FALSE(lock_vr_status(vr)->input_priority.has_value());
}

TEST(VrShared, QueuesKeepOnlyTheNewestEntries)
{
    VrShared vr(true, {});
    // Ten entries too many push out the oldest ten, 0 to 9, which leaves 10 at the front and
    // vr_queue_limit + 9 at the back.
    for (unsigned i = 0; i < vr_queue_limit + 10; ++i) {
        // The cue value is a single byte, so the check of the last cue holds only while
        // vr_queue_limit + 9 is at most 255.
        push_vr_cue(vr, { 1, static_cast<std::uint8_t>(i) });
        push_vr_request(vr, std::to_string(i));
    }
    auto intake = take_vr_tick_intake(vr);
    // Stops the test on a wrong size, because front and back must not be called on an empty
    // container.
    ASSERT_EQ(intake.cues.size(), vr_queue_limit);
    EXPECT_EQ(intake.cues.front().value, 10);
    EXPECT_EQ(intake.cues.back().value, vr_queue_limit + 9);
    ASSERT_EQ(intake.messages.size(), vr_queue_limit);
    EXPECT_EQ(intake.messages.front(), "10");
    EXPECT_TRUE(take_vr_tick_intake(vr).cues.empty()) << "a tick takes the whole queue";
}

TEST(VrShared, NotConnectedClearsWornFlagAndQueues)
{
    VrShared vr(true, {});
    set_in_vr(vr, true, true);
    vr.wrist_ready = true;
    // The notice must really be queued first; otherwise finding the queue empty later would prove
    // nothing.
    ASSERT_TRUE(push_vr_notice(vr, "t", "b"));
    push_vr_cue(vr, { 4, 0 });
    push_vr_request(vr, "m");
    push_capture_reply(vr, "r");
    vr.main.lock()->spatial_send_requested = true;

    clear_vr_session(vr);

    EXPECT_FALSE(vr.headset_worn);
    EXPECT_FALSE(vr.wrist_ready);
    EXPECT_FALSE(push_vr_notice(vr, "t", "b")) << "a stale worn flag must not swallow notices";
    auto intake = take_vr_tick_intake(vr);
    EXPECT_TRUE(intake.notices.empty() && intake.cues.empty() && intake.messages.empty() && intake.capture_replies.empty());
    // Checked after the intake above, so this request outlives both the session reset and a tick,
    // unlike the one-shot flags in the next test.
    EXPECT_TRUE(vr.main.lock()->spatial_send_requested) << "requests wait for the next connection";
}

TEST(VrShared, TickTakesOneShotFlags)
{
    VrShared vr(true, {});
    {
        auto record = vr.main.lock();
        record->panel_send_requested = true;
        record->input_priority_changed = true;
    }
    auto first = take_vr_tick_intake(vr);
    EXPECT_TRUE(first.panel_send_requested);
    EXPECT_TRUE(first.input_priority_changed);
    EXPECT_FALSE(first.wrist_send_requested);
    // The first intake handed the flags over and reset them, so one request is acted on in one
    // tick only.
    auto second = take_vr_tick_intake(vr);
    EXPECT_FALSE(second.panel_send_requested || second.input_priority_changed);
}

TEST(VrShared, WakeReachesAWaitingThread)
{
    VrShared vr(true, {});
    EXPECT_FALSE(wait_vr_wake(vr, std::chrono::milliseconds(1))) << "nothing posted";
    bool woke = false;
    // The wake may come before this thread starts waiting. It still counts, because the flag stays
    // set until a waiter clears it. The 20 seconds are only an upper bound for a failing run.
    std::thread waiter([&] { woke = wait_vr_wake(vr, std::chrono::seconds(20)); });
    wake_vr_thread(vr);
    // The plain bool is written by the other thread, so it may be read only after the join.
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(vr.main.lock()->changed) << "the waiter clears the flag";
}
