// SPDX-License-Identifier: MIT
// The hands as the VR loop reads them: the trigger machine, the grip's readings with its
// hold and the unreadable-grip timer, the edge latch, as tables; then through the fake
// runtime's actions and devices, with the readings it can give wrong (values that are not
// numbers, inactive actions, no controller); and the vibrations the tick sends.
#include "app/vr/connection/hand_input.h"

#include "app/vr/connection/haptics.h"
#include "app/vr/vr_loop_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

using namespace velmarin;
using namespace velmarin::testing;
using vr::AnalogInput;
using vr::DigitalReading;

namespace {

// Works from the single step functions up to the whole tick. The tables feed hand-made readings to
// step_trigger and step_grip, whose answer depends on the state left by the step before, so the
// order within a case matters. The fixture tests instead set actions and devices on the fake, run
// a tick and read the result from c().hands. The haptics tests compare the vibration calls the
// fake recorded with the lines they expect.
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();
// No reading at all, which differs from a reading that is not a number: the first makes a trigger
// unavailable, while the second leaves it available and keeps its last state.
constexpr AnalogInput no_analog {};
AnalogInput value(float v) { return { true, v }; }

/// The trigger fed `values` through its analog action alone: "h" held, "P" a press edge,
/// "." released, one letter per value.
std::string trigger_run(std::vector<float> const& values)
{
    // One trigger for the whole run, since pressing and releasing depend on the highest and lowest
    // values seen before.
    vr::TriggerInput trigger;
    std::string out;
    for (float v : values) {
        vr::step_trigger(trigger, value(v), DigitalReading::Unavailable);
        // The edge is tested first, because a trigger is also held in the step in which it is
        // pressed.
        out += trigger.pressed ? 'P' : trigger.held ? 'h' :
                                                      '.';
    }
    return out;
}

}

TEST(HandInput, TriggerPressesAndReleases)
{
    struct Case {
        char const* what;
        std::vector<float> values;
        char const* run;
    };
    // Release follows the peak as well as the fixed 0.35: after 0.9 the fall to 0.64 releases,
    // while 0.5 after 0.6 is still held. Pressing again then needs 0.1 above the lowest value
    // since, so with a low of 0.6 the 0.74 presses, and with a low of 0.64 the 0.7 does not. After
    // a fall to 0.35 or below the plain threshold of 0.55 applies again, which is why 0.54 stays
    // released.
    Case const cases[] = {
        { "a press, held through 0.5, released at 0.34", { 0.0F, 0.6F, 0.5F, 0.34F }, ".Ph." },
        { "a second press without falling below 0.35", { 0.6F, 0.9F, 0.64F, 0.6F, 0.74F, 0.8F }, "Ph..Ph" },
        { "no second press short of the lowest point plus 0.1", { 0.6F, 0.9F, 0.64F, 0.7F }, "Ph.." },
        { "thresholds are inclusive", { 0.55F, 0.35F, 0.54F, 0.55F }, "P..P" },
        { "a fall to 0.35 arms at once", { 0.9F, 0.5F, 0.35F, 0.56F }, "P..P" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(trigger_run(c.values), c.run) << c.what;
}

TEST(HandInput, TriggerReadingsThatAreMissingOrNotNumbersHoldTheLastState)
{
    struct Step {
        AnalogInput analog;
        DigitalReading digital;
        char const* expected; // held, press edge, available: "hP+" style
    };
    auto letters = [](vr::TriggerInput const& t) {
        // The braces build a string from three characters, so the position of each letter is
        // fixed: held, edge, available.
        return std::string { t.held ? 'h' : '.', t.pressed ? 'P' : '.', t.available ? '+' : '-' };
    };
    struct Case {
        char const* what;
        std::vector<Step> steps;
    };
    // A press edge needs a readable step before it in which the trigger was up. In the fourth case
    // the trigger is still down when it comes back, so the 0.8 gives "h.+" and only the 0.8 after
    // the 0.1 gives "hP+". In the last case a first unreadable step is enough to swallow the edge
    // of the press that follows. A fresh trigger does not count as unreadable, so the first case
    // presses at once.
    Case const cases[] = {
        { "digital only", { { no_analog, DigitalReading::Pressed, "hP+" }, { no_analog, DigitalReading::Released, "..+" } } },
        { "a value that is not a number keeps the press", { { value(0.8F), DigitalReading::Unavailable, "hP+" }, { value(not_a_number), DigitalReading::Unavailable, "h.+" }, { value(0.1F), DigitalReading::Unavailable, "..+" } } },
        { "a value that is not a number yields to the button", { { value(not_a_number), DigitalReading::Pressed, "hP+" } } },
        { "held while unreadable gives no press when it comes back", { { value(0.8F), DigitalReading::Unavailable, "hP+" }, { no_analog, DigitalReading::Unavailable, "h.-" }, { value(0.8F), DigitalReading::Unavailable, "h.+" }, { value(0.1F), DigitalReading::Unavailable, "..+" }, { value(0.8F), DigitalReading::Unavailable, "hP+" } } },
        { "pressed while unreadable gives no press either", { { no_analog, DigitalReading::Unavailable, "..-" }, { no_analog, DigitalReading::Pressed, "h.+" }, { no_analog, DigitalReading::Released, "..+" }, { no_analog, DigitalReading::Pressed, "hP+" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        vr::TriggerInput trigger;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            vr::step_trigger(trigger, c.steps[i].analog, c.steps[i].digital);
            EXPECT_EQ(letters(trigger), c.steps[i].expected) << "step " << i;
        }
    }
}

TEST(HandInput, PriorityTriggerReadingsMerge)
{
    // When both values are usable the result is 0.7 from 0.3 and 0.7; when just one is usable,
    // that one is taken.
    EXPECT_EQ(vr::merge_trigger_analog(value(0.3F), value(0.7F)).value, 0.7F);
    // Comparisons with a value that is not a number are false, so a plain maximum could depend on
    // the order of its arguments. The merge has to drop such a value.
    EXPECT_EQ(vr::merge_trigger_analog(value(0.3F), value(not_a_number)).value, 0.3F) << "a priority value that is not a number";
    EXPECT_EQ(vr::merge_trigger_analog(no_analog, value(0.4F)).value, 0.4F);
    EXPECT_FALSE(vr::merge_trigger_analog(no_analog, no_analog).present);
    using D = DigitalReading;
    EXPECT_EQ(vr::merge_trigger_digital(D::Unavailable, D::Pressed), D::Pressed);
    // A reading that exists counts over one that does not, so a released button beside an
    // unavailable one is released and not unavailable.
    EXPECT_EQ(vr::merge_trigger_digital(D::Released, D::Unavailable), D::Released);
    EXPECT_EQ(vr::merge_trigger_digital(D::Released, D::Pressed), D::Pressed);
    EXPECT_EQ(vr::merge_trigger_digital(D::Released, D::Released), D::Released);
}

TEST(HandInput, GripReadingsAndTheirHold)
{
    using D = DigitalReading;
    using S = vr::GripSource;
    struct Step {
        D digital;
        AnalogInput analog;
        bool held;
        S source;
    };
    struct Case {
        char const* what;
        std::vector<Step> steps;
    };
    // The amount presses at 0.5 and keeps the hold while it stays above 0.35, so 0.4 is held after
    // 0.6 but not after 0.35. The source names the reading that decided. With a readable button
    // that is released, it is Amount only while the amount holds the grip and Button otherwise.
    // Without a readable button, 0.49 is reported as Amount although nothing is held.
    Case const cases[] = {
        { "the amount holds above 0.35 once held, and presses only at 0.5",
            { { D::Released, value(0.6F), true, S::Amount }, { D::Released, value(0.4F), true, S::Amount },
                { D::Released, value(0.35F), false, S::Button }, { D::Released, value(0.4F), false, S::Button },
                { D::Unavailable, value(0.49F), false, S::Amount } } },
        { "the button wins over a low amount", { { D::Pressed, value(0.1F), true, S::Button } } },
        { "button released, amount 0.9", { { D::Released, value(0.9F), true, S::Amount } } },
        { "button alone", { { D::Pressed, no_analog, true, S::Button }, { D::Released, no_analog, false, S::Button } } },
        { "an amount that is not a number", { { D::Released, value(not_a_number), false, S::Button } } },
        { "nothing readable", { { D::Unavailable, no_analog, false, S::Unreadable } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        vr::GripState grip;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            auto const& s = c.steps[i];
            // The empty context means no grab, so the 1,500 ms grace for an unreadable grip plays
            // no part in this table.
            vr::step_grip(grip, s.digital, s.analog, {});
            EXPECT_EQ(grip.held, s.held) << "step " << i;
            EXPECT_EQ(grip.source, s.source) << "step " << i;
            EXPECT_EQ(grip.available, s.source != S::Unreadable) << "step " << i;
        }
    }
}

TEST(HandInput, AGrabSurvivesAnUnreadableGripFor1500ms)
{
    vr::GripState grip;
    // The times are set by hand in the context; step_grip measures the grace from now alone.
    vr::GripContext grab { .grabbing = true, .now = 0 };
    vr::step_grip(grip, DigitalReading::Pressed, no_analog, grab);
    ASSERT_TRUE(grip.pressed);
    // The grace runs from the first unreadable step, at 10, and not from the last good reading at
    // 0. That is why 1,509 is still held: counted from 0 it would already be 9 ms too late.
    for (std::int64_t const at : { 10, 1'000, 1'509 }) {
        grab.now = at;
        vr::step_grip(grip, DigitalReading::Unavailable, no_analog, grab);
        EXPECT_TRUE(grip.held) << at;
        EXPECT_EQ(grip.source, vr::GripSource::Unreadable);
        EXPECT_FALSE(grip.pressed);
    }
    grab.now = 1'510;
    vr::step_grip(grip, DigitalReading::Unavailable, no_analog, grab);
    EXPECT_FALSE(grip.held) << "1,500 ms after the grip became unreadable";

    // Without a grab an unreadable grip is not held.
    vr::GripState idle;
    // The grip is held after this step, so the next one shows that it is the missing grab that
    // lets go.
    vr::step_grip(idle, DigitalReading::Pressed, no_analog, {});
    vr::step_grip(idle, DigitalReading::Unavailable, no_analog, {});
    EXPECT_FALSE(idle.held);
}

TEST(HandInput, GripAmountsAreLoggedRoundedToHundredths)
{
    // The amount is rounded to two decimals and trailing zeros are cut, but one decimal always
    // stays: 0.456 gives 0.46 and 1.0 stays 1.0. A value that is not a number reads as None. The
    // grip's log lines contain this text, so a change here changes them too.
    EXPECT_EQ(vr::grip_amount_text(value(0.4F)), "Some(0.4)");
    EXPECT_EQ(vr::grip_amount_text(value(0.456F)), "Some(0.46)");
    EXPECT_EQ(vr::grip_amount_text(value(1.0F)), "Some(1.0)");
    EXPECT_EQ(vr::grip_amount_text(value(0.0F)), "Some(0.0)");
    EXPECT_EQ(vr::grip_amount_text(no_analog), "None");
    EXPECT_EQ(vr::grip_amount_text(value(not_a_number)), "None");
}

namespace {

class HandsOnTheFake : public ::testing::Test, public VrLoopFixture {
protected:
    // Built after the base classes and destroyed before them, so what those log while being built
    // or torn down falls outside its lifetime.
    LogCapture log;
    // Index 0 is the left hand and 1 the right, the same numbers the haptics calls take. The hands
    // are looked up through c() at each call and not kept, so they stay right after open() makes a
    // new connection.
    vr::HandInput const& left() { return c().hands[0]; }
    vr::HandInput const& right() { return c().hands[1]; }
};

}

TEST_F(HandsOnTheFake, TheTriggerThroughItsActions)
{
    std::string run;
    for (float v : { 0.0F, 0.6F, 0.5F, 0.34F }) {
        // The value is set before the tick, because the tick reads the actions. These are the
        // values of the first trigger table, so the run must come out the same through the
        // runtime.
        analog("trigger_right_value", v);
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        run += right().trigger.pressed ? 'P' : right().trigger.held ? 'h' :
                                                                      '.';
    }
    EXPECT_EQ(run, ".Ph.");
    EXPECT_FALSE(left().trigger.available) << "the left hand's actions are inactive";

    // A value that is not a number, then an inactive action: the press holds, no new edge.
    analog("trigger_right_value", 0.9F);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_TRUE(right().trigger.pressed);
    analog("trigger_right_value", not_a_number);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_TRUE(right().trigger.held);
    EXPECT_FALSE(right().trigger.pressed);
    // The value stays 0.9 and just the active flag is off, so it is the flag that makes the
    // trigger unavailable.
    analog("trigger_right_value", 0.9F, false);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_TRUE(right().trigger.held);
    EXPECT_FALSE(right().trigger.available);
    analog("trigger_right_value", 0.9F);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_TRUE(right().trigger.held);
    EXPECT_FALSE(right().trigger.pressed) << "held while unavailable: no press when it comes back";
}

TEST_F(HandsOnTheFake, TheGripIsLoggedWhenItsReadingOrHoldChanges)
{
    // With no grip action set yet, the first tick finds the left grip unreadable and logs that as
    // its first reading.
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_EQ(log.count("[vr] グリップ（左手）の読み方: 読めない（ダッシュボード 閉）"), 1U);
    // The button is made readable but released, so that the amount alone makes the hold and the
    // button is there to fall back on after it ends.
    digital("grab_left", false);
    analog("grab_left_value", 0.9F);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    // The analog action shares the name prefix; both are set on their own actions.
    EXPECT_TRUE(left().grip.held);
    EXPECT_EQ(log.count("[vr] グリップ（左手）の読み方: 握り具合（ダッシュボード 閉）"), 1U);
    EXPECT_EQ(log.count("[vr] グリップ（左手）: 握った（握り具合 Some(0.9)）"), 1U);
    // 0.2 is below the 0.35 that keeps a hold, so the grip lets go. The readable button then
    // becomes the source, which is why this one tick logs both a release and a new way of reading.
    analog("grab_left_value", 0.2F);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count("[vr] グリップ（左手）: 離した（握り具合 Some(0.2)）"), 1U);
    EXPECT_EQ(log.count("[vr] グリップ（左手）の読み方: ボタン（ダッシュボード 閉）"), 1U);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    EXPECT_EQ(log.count("[vr] グリップ（左手）の読み方: ボタン（ダッシュボード 閉）"), 1U) << "once per change";
}

TEST_F(HandsOnTheFake, AHandWithoutItsGrabActionsSaysItsGripCannotBeRead)
{
    constexpr char const* unreadable_left = "[vr] グリップ（左手）の読み方: 読めない（ダッシュボード 閉）";
    struct Case {
        char const* what;
        std::vector<std::string> refused;
        bool action_record;
        std::size_t lines;
    };
    // Refusing only the grab actions leaves the other actions usable, so the grip is reported as
    // unreadable once. Refusing the pointer action leaves no action record at all, and then no
    // line is logged, although the source is Unreadable in both cases.
    Case const cases[] = {
        { "the left hand's grab actions edited away", { "/actions/velmarin/in/grab_left", "/actions/velmarin/in/grab_left_value" }, true, 1 },
        { "no action handles at all", { "/actions/velmarin/in/pointer_left" }, false, 0 },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        // The script must be in place before open(), since that is when the action handles are
        // asked for.
        script_fake = [&](fakes::FakeOpenVr& f) {
            for (auto const& path : test.refused)
                f.fail("GetActionHandle", path, 3);
        };
        open();
        ASSERT_EQ(c().actions.has_value(), test.action_record);
        // The log keeps the lines of the case before, so only the difference counts.
        auto const before = log.count(unreadable_left);
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        // The second tick shows that the line comes on the change and not on every tick.
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        EXPECT_EQ(log.count(unreadable_left) - before, test.lines);
        EXPECT_EQ(left().grip.source, vr::GripSource::Unreadable);
    }
    // The script refers to the cases of this test body, which are gone when it returns, so it is
    // cleared before the fixture is torn down.
    script_fake = {};
}

TEST_F(HandsOnTheFake, PosesThatCannotBeUsedPointNowhere)
{
    // No pointer action: each hand points from its controller.
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_EQ(left().device, 1U);
    EXPECT_TRUE(left().controller_usable);
    EXPECT_TRUE(left().pointer_valid);
    EXPECT_TRUE(left().ray.ok);

    // The pointer action measured once relative to the controller, then lost: the hand
    // keeps pointing the way it did.
    auto pointer = pose_at(-0.2F, 1.25F, -0.4F);
    fake.set_action("/actions/velmarin/in/pointer_left", true, false, 0, 0, pointer.data());
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_TRUE(left().pointer_offset.has_value());
    EXPECT_NEAR(left().pointer_offset->m[1][3], 0.05F, 1e-5);
    // The action stays active but has no pose, so the hand must fall back on the controller and
    // the stored offset.
    fake.set_action("/actions/velmarin/in/pointer_left", true, false, 0, 0, nullptr);
    auto moved = pose_at(0.0F, 1.0F, 0.0F);
    fake.set_device(1, true, moved.data(), 1, 1);
    ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
    ASSERT_TRUE(left().pointer_valid);
    // The controller now stands at height 1.0 and depth 0, so adding the stored offset gives 1.05
    // and -0.1. Without the offset the pointer would sit at the controller itself.
    EXPECT_NEAR(left().pointer.m[1][3], 1.05F, 1e-5);
    EXPECT_NEAR(left().pointer.m[2][3], -0.1F, 1e-5);

    struct Case {
        char const* what;
        std::function<void()> break_it;
    };
    // One bad element is enough; the other eleven are ordinary numbers.
    float const not_numbers[12] = { not_a_number, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0 };
    Case const cases[] = {
        { "a controller pose that is not numbers", [&] { fake.set_device(1, true, not_numbers, 1, 1); } },
        { "a controller without tracking", [&] { fake.set_device(1, false, nullptr, 1, 1); } },
        { "no controller in the role", [&] { fake.set_device(1, true, nullptr, 1, 0); } },
        { "a pointer action pose that is not numbers", [&] {
             // The controller is taken away as well, because with a usable one the hand would go
             // on pointing through the stored offset and the bad pointer pose would not show.
             fake.set_device(1, false, nullptr, 1, 1);
             fake.set_action("/actions/velmarin/in/pointer_left", true, false, 0, 0, not_numbers);
         } },
        { "an inactive pointer action", [&] {
             fake.set_device(1, false, nullptr, 1, 1);
             fake.set_action("/actions/velmarin/in/pointer_left", false, false, 0, 0, pointer.data());
         } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case starts from a pointer action without a pose and a working controller, so that
        // only its own change can stop the pointing.
        fake.set_action("/actions/velmarin/in/pointer_left", true, false, 0, 0, nullptr);
        test.break_it();
        ASSERT_EQ(tick_after(11).kind, VrTickKind::Continue);
        EXPECT_FALSE(left().controller_usable);
        EXPECT_FALSE(left().pointer_valid);
        EXPECT_FALSE(left().ray.ok);
        EXPECT_TRUE(right().pointer_valid) << "the other hand is not touched";
        // Puts the left controller back for the next case.
        fake.set_device(1, true, moved.data(), 1, 1);
    }
}

TEST_F(HandsOnTheFake, ADeviceIndexOutOfRangeIsNoController)
{
    // The runtime names device 64 for the left hand's role: no controller, no crash.
    std::uint32_t const table_index = 18;
    auto* table = static_cast<openvr::Slot*>(fake.table("FnTable:IVRSystem_026"));
    auto const saved = table[table_index];
    // The plus sign turns the lambda into a plain function pointer, which a table slot can hold.
    // It works only while the lambda captures nothing.
    table[table_index] = reinterpret_cast<openvr::Slot>(+[](std::int32_t) -> std::uint32_t { return 64; });
    auto const result = tick();
    // Restored before the checks, because a failing ASSERT returns from the test at once and would
    // leave the slot replaced.
    table[table_index] = saved;
    ASSERT_EQ(result.kind, VrTickKind::Continue);
    // The index is kept as the runtime gave it, though OpenVR's device indices end at 63. Code
    // that uses it must look at controller_usable first.
    EXPECT_EQ(left().device, 64U);
    EXPECT_FALSE(left().controller_usable);
    EXPECT_FALSE(left().pointer_valid);
}

namespace {

class HapticsOnTheFake : public ::testing::Test, public VrLoopFixture {
protected:
    void SetUp() override
    {
        // The first tick is run here, so each test starts with a live connection and its
        // first-tick work done.
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        ASSERT_TRUE(c().haptics.enabled) << "on by default";
    }
    /// The vibrations sent since the last call.
    std::vector<std::string> sent()
    {
        auto all = fake.calls_of("TriggerHapticVibrationAction ");
        // The fake keeps every call it has seen, so the ones already returned are skipped by
        // count.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    std::string line(float duration, float amplitude, openvr::Handle source)
    {
        // After the action come the start offset, the duration, the frequency, the amplitude and
        // the device it is limited to. A source of 0 means no limit, so both hands vibrate.
        return fmt::format("TriggerHapticVibrationAction /actions/velmarin/out/haptic 0 {} 160 {} {}", duration, amplitude, source);
    }
    // This counts into the fake's list, so clearing the fake's calls without setting it back to 0
    // would make sent() start past the end.
    std::size_t seen { 0 };
};

}

TEST_F(HapticsOnTheFake, BuzzesAreQueuedAndSentWhenDue)
{
    auto const start = now();
    vr::buzz(c(), 3, start);
    std::vector<std::int64_t> due;
    for (auto const& entry : c().haptics.queue)
        due.push_back(entry.due - start);
    EXPECT_EQ(due, (std::vector<std::int64_t> { 0, 200, 400 }));
    // This makes two both-hands buzzes due at the same time. One goes out in the next tick, and
    // the other is not sent later either, as the empty result at 199 ms shows.
    vr::buzz(c(), 1, start);
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_EQ(sent(), (std::vector<std::string> { line(0.1F, 0.6F, 0) })) << "one both-hands vibration per tick";
    ASSERT_EQ(tick_after(199).kind, VrTickKind::Continue);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(tick_after(1).kind, VrTickKind::Continue);
    EXPECT_EQ(sent().size(), 1U);

    // Turning haptics off adds nothing but cancels nothing queued.
    lock_state(engine())->settings.vr_haptics = false;
    shared().status_counter.fetch_add(1);
    ASSERT_EQ(tick_after(1).kind, VrTickKind::Continue);
    vr::buzz(c(), 2, now());
    EXPECT_EQ(c().haptics.queue.size(), 1U);
    ASSERT_EQ(tick_after(199).kind, VrTickKind::Continue);
    EXPECT_EQ(sent().size(), 1U) << "the one due at 400 ms";
}

TEST_F(HapticsOnTheFake, PatternsGoToOneHand)
{
    // The delays are measured from the time of queueing, so the second pulse is due in the tick
    // 150 ms later.
    vr::HapticPulse const pattern[] = { { 0, 0.03F, 0.9F }, { 150, 0.03F, 0.9F } };
    vr::queue_haptic_pattern(c(), 1, pattern, now());
    vr::buzz(c(), 1, now());
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    // The limit of one per tick is for both-hands vibrations. A pulse for one hand goes out beside
    // one, in the order of queueing.
    EXPECT_EQ(sent(), (std::vector<std::string> { line(0.03F, 0.9F, *c().right_hand), line(0.1F, 0.6F, 0) })) << "in their order";
    ASSERT_EQ(tick_after(150).kind, VrTickKind::Continue);
    EXPECT_EQ(sent(), (std::vector<std::string> { line(0.03F, 0.9F, *c().right_hand) }));
    vr::queue_haptic_pattern(c(), 0, {}, now());
    EXPECT_TRUE(c().haptics.queue.empty());
}

TEST_F(HapticsOnTheFake, HoverPulsesOfOneHandAreAtLeast30msApart)
{
    // Set well after the current time, so that no earlier pulse can be close enough to hold back
    // the first one.
    auto const t = now() + 1'000;
    vr::pulse_haptic(c(), 0, 0.01F, 0.35F, t);
    vr::pulse_haptic(c(), 0, 0.01F, 0.35F, t + 20);
    vr::pulse_haptic(c(), 1, 0.01F, 0.35F, t + 20);
    // The spacing is measured from the last pulse that was accepted. The one at t + 20 was held
    // back, so this one is 30 ms after t and goes out. The right hand keeps its own time, and hand
    // 2 does not exist, so nothing is sent for it.
    vr::pulse_haptic(c(), 0, 0.01F, 0.35F, t + 30);
    vr::pulse_haptic(c(), 2, 0.01F, 0.35F, t + 40);
    EXPECT_EQ(sent(), (std::vector<std::string> { line(0.01F, 0.35F, *c().left_hand), line(0.01F, 0.35F, *c().right_hand), line(0.01F, 0.35F, *c().left_hand) }));
    // A pulse at time 0 still counts for the spacing.
    c().haptics.last_pulse[0] = 0;
    vr::pulse_haptic(c(), 0, 0.01F, 0.35F, 0);
    vr::pulse_haptic(c(), 0, 0.01F, 0.35F, 29);
    // Of the pulses at 0 and 29 just one goes out: the stored 0 must not block the hand for good,
    // and a pulse at 0 must not count as none.
    EXPECT_EQ(sent().size(), 1U);
    // Without the input interface nothing vibrates, but the pulse counts.
    c().input_table = {};
    vr::pulse_haptic(c(), 1, 0.01F, 0.35F, t + 1'000);
    EXPECT_EQ(c().haptics.last_pulse[1], t + 1'000);
    vr::buzz(c(), 1, now());
    ASSERT_EQ(tick().kind, VrTickKind::Continue);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(c().haptics.queue.empty()) << "dropped unsent";
}
