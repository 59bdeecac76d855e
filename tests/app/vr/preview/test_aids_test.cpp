// SPDX-License-Identifier: MIT
#include "app/vr/preview/test_aids.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::LogCapture;
using velmarin::testing::set_env;

namespace {

// next_test_step takes what it has read off the front of the view and gives nothing once no step
// is left. The view is passed by value, so the caller's text stays whole. The check at the end
// makes sure that reading stopped because the text was used up and not at a word it did not know.
std::vector<TestStep> all_steps(std::string_view text)
{
    std::vector<TestStep> steps;
    while (auto step = next_test_step(text))
        steps.push_back(*step);
    EXPECT_TRUE(text.empty());
    return steps;
}

TestStep card(std::uint8_t kind) { return TestStep { .kind = kind }; }
// Kind 2 is the failed card and takes a reason, as kind 4 below is the send card and takes a
// target. Fields not named keep their defaults, so comparing two steps also shows an argument that
// was set by mistake.
TestStep failed(TestFailReason reason) { return TestStep { .kind = 2, .reason = reason }; }
TestStep send(TestSendTarget target) { return TestStep { .kind = 4, .target = target }; }

}

TEST(VrTestAids, StepsAreReadFromWordsAndArguments)
{
    struct Case {
        char const* text;
        std::vector<TestStep> steps;
    };
    // In the first text the spaces around "now" are trimmed, the empty piece is dropped and "NOW"
    // is unknown because case counts, which leaves three steps. An unknown word disappears, but an
    // unknown argument to failed or send keeps its step as Unnamed. Trimming applies to the whole
    // piece and not around the colon: "now :x" is dropped and "failed: upload" is Unnamed. Words
    // that take no argument ignore it, as in "now:later".
    Case const cases[] = {
        { " now ,staged,,failed:encoder,NOW", { card(6), card(3), failed(TestFailReason::Encoder) } },
        { "recording,try,shutter,hourly,first,sent,captured,canshoot,status",
            { card(0), card(1), card(5), card(7), card(8), card(9), card(10), card(11), card(12) } },
        { "\u3000sent\t,\n", { card(9) } },
        { "failed,failed:osc,failed:osc_start,failed:osc_noreply,failed:camera_closed,failed:no_sender",
            { failed(TestFailReason::Osc), failed(TestFailReason::Osc), failed(TestFailReason::OscStart),
                failed(TestFailReason::OscNoReply), failed(TestFailReason::CameraClosed), failed(TestFailReason::NoSender) } },
        { "failed:gpu,failed:camera_not_open,failed:upload,failed:slot",
            { failed(TestFailReason::Gpu), failed(TestFailReason::CameraNotOpen), failed(TestFailReason::Upload),
                failed(TestFailReason::Slot) } },
        { "failed: upload,failed:Upload,failed:,failed:upload:x",
            { failed(TestFailReason::Unnamed), failed(TestFailReason::Unnamed), failed(TestFailReason::Unnamed),
                failed(TestFailReason::Unnamed) } },
        { "send,send:one,send:me,send:many,send:two",
            { send(TestSendTarget::OneGroup), send(TestSendTarget::OneGroup), send(TestSendTarget::Me), send(TestSendTarget::Many),
                send(TestSendTarget::Unnamed) } },
        { "idle,update,update:0.2", { TestStep {}, TestStep { .update_line = true }, TestStep { .update_line = true } } },
        { "now:later,staged:x", { card(6), card(3) } },
        { "NOW,bird,now :x, ,,", {} },
        { "", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(all_steps(c.text), c.steps) << c.text;
}

TEST(VrTestAids, StepNamesInTheLog)
{
    EXPECT_EQ(test_step_name(card(6)), "今だ！");
    EXPECT_EQ(test_step_name(failed(TestFailReason::Encoder)), "撮れませんでした");
    EXPECT_EQ(test_step_name(card(12)), "呼び出したいまの状態");
    // Kind 13 is built by hand here. The word "bird" gives no step in the cases above, yet the
    // kind still has its name for the log.
    EXPECT_EQ(test_step_name(card(13)), "鳥のナビ");
    EXPECT_EQ(test_step_name(TestStep {}), "何も無い");
    EXPECT_EQ(test_step_name(TestStep { .update_line = true }), "更新の 1 行");
}

TEST(VrTestAids, TheSequenceIsReadOnlyWhileTheHeadsetCountsAsWorn)
{
    // The variable belongs to the whole process and stays set for both blocks below, so the only
    // differences between them are the overlay number and the worn flag.
    set_env("VELMARIN_VR_TEST_SEQ", " now ,staged,,failed:encoder,NOW");
    {
        LogCapture log;
        WristState const wrist = vr_test_sequence(77, false);
        EXPECT_EQ(wrist.overlay, 77u);
        // The sequence in the variable is valid, so the empty list and the silent log come from
        // the worn flag alone.
        EXPECT_TRUE(wrist.test_steps.empty());
        EXPECT_EQ(wrist.test_clock.state, TestClock::State::Off);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        LogCapture log;
        WristState const wrist = vr_test_sequence(78, true);
        EXPECT_EQ(wrist.overlay, 78u);
        EXPECT_EQ(wrist.hand, 2);
        EXPECT_EQ(wrist.kind, WristItemKind::None);
        EXPECT_EQ(wrist.test_steps, (std::vector<TestStep> { card(6), card(3), failed(TestFailReason::Encoder) }));
        // The clock waits and does not start yet, because the time is first known when a step is
        // asked for.
        EXPECT_EQ(wrist.test_clock.state, TestClock::State::Waiting);
        EXPECT_EQ(wrist.test_step_shown, std::nullopt);
        // The line counts 3 steps, not the 5 pieces of the text: the empty piece and "NOW" are
        // gone before the count.
        EXPECT_EQ(log.lines(), std::vector<std::string> { "[vr] 試験用: 手首の札の中身を 8000 ms ごとに替えます（VELMARIN_VR_TEST_SEQ。3 段）" });
    }
    // Nothing usable, an empty value, invalid UTF-8 and an unset variable end alike: no steps, the
    // clock off and no line in the log.
    for (char const* unused : { "NOW,unknown", "", "now\xff", static_cast<char const*>(nullptr) }) {
        set_env("VELMARIN_VR_TEST_SEQ", unused);
        LogCapture log;
        WristState const wrist = vr_test_sequence(79, true);
        EXPECT_TRUE(wrist.test_steps.empty()) << (unused ? unused : "unset");
        EXPECT_EQ(wrist.test_clock.state, TestClock::State::Off);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(VrTestAids, EachStepShowsForEightSecondsFromTheFirstTickAndTheSequenceRepeats)
{
    WristState wrist;
    wrist.test_steps = { card(6), card(3), failed(TestFailReason::Encoder) };
    wrist.test_clock.state = TestClock::State::Waiting;
    LogCapture log;
    struct Tick {
        std::uint64_t now;
        std::uint8_t kind;
    };
    // The step is (now - start) / 8000 modulo 3, with the start at the first tick. 107,999 still
    // gives 0, 108,000 gives 1, and 124,000 gives 3, which wraps to 0. At 99,000 the time lies
    // before the start and counts as 0 instead of wrapping in unsigned arithmetic. 132,000 gives
    // 4, so step 1 again.
    Tick const ticks[] = {
        { 100'000, 6 },
        { 107'999, 6 },
        { 108'000, 3 },
        { 115'999, 3 },
        { 116'000, 2 },
        { 123'999, 2 },
        { 124'000, 6 },
        { 99'000, 6 },
        { 132'000, 3 },
    };
    for (auto const& tick : ticks) {
        TestStep const* step = current_test_step(wrist, tick.now);
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->kind, tick.kind) << tick.now;
    }
    // The tick at 99,000 has not moved the start.
    EXPECT_EQ(wrist.test_clock, (TestClock { TestClock::State::Started, 100'000 }));
    // Nine ticks leave five lines, because a line is written when the shown step changes. The tick
    // at 99,000 shows the same step as the one before it and adds nothing.
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> { "[vr] 試験用: 手首の札の 1 段目（今だ！）", "[vr] 試験用: 手首の札の 2 段目（確認待ち）",
            "[vr] 試験用: 手首の札の 3 段目（撮れませんでした）", "[vr] 試験用: 手首の札の 1 段目（今だ！）",
            "[vr] 試験用: 手首の札の 2 段目（確認待ち）" }))
        << "a clock gone backwards counts as the start";

    // Without steps there is nothing to show, and asking must not start the clock.
    WristState without;
    EXPECT_EQ(current_test_step(without, 5), nullptr);
    EXPECT_EQ(without.test_clock.state, TestClock::State::Off);
}

TEST(VrTestAids, TheWebPanelIsOffOnlyForExactlyZero)
{
    struct Case {
        char const* value;
        bool enabled;
    };
    // nullptr unsets the variable. The value is compared as it stands, without trimming or reading
    // it as a number, so " 0" and "00" leave the panel on.
    Case const cases[] = { { nullptr, true }, { "0", false }, { "00", true }, { "", true }, { "off", true }, { " 0", true } };
    for (auto const& c : cases) {
        set_env("VELMARIN_VR_WEBPANEL", c.value);
        EXPECT_EQ(webpanel_env(5, std::nullopt).web_panel_enabled, c.enabled) << (c.value ? c.value : "unset");
    }
}

TEST(VrTestAids, ThePanelsOverlaysAreThePanelThenItsBar)
{
    SpatialPanel const without_bar = webpanel_env(5, std::nullopt);
    // The order is part of the result: the panel's overlay comes first and the bar's, if there is
    // one, second.
    EXPECT_EQ(spatial_panel_overlays(without_bar), std::vector<std::uint64_t> { 5 });
    SpatialPanel const with_bar = webpanel_env(5, 9);
    EXPECT_EQ(spatial_panel_overlays(with_bar), (std::vector<std::uint64_t> { 5, 9 }));
    EXPECT_EQ(with_bar.width_m, 1.2F);
    EXPECT_EQ(with_bar.feed_copy.change_counter, 0u);
    EXPECT_FALSE(with_bar.feed_copy.groups);
}
