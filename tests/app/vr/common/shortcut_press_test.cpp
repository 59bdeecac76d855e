// SPDX-License-Identifier: MIT
#include "app/vr/common/shortcut_press.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <vector>

namespace velmarin::vr {
namespace {

// Drives two step functions, detect_shortcut_press and dwell_detector, with hand-written frames,
// each carrying its own time, so no clock or headset takes part. Each case starts from a fresh
// state, and that state passes from frame to frame, so the order and the times of the frames are
// what is tested. For shortcuts, fired() collects the times that fired and expect_fires() compares
// the whole list, so an extra firing fails a case just as a missing one does. For dwells, the
// result of every step is compared on its own.
constexpr auto right_a_double = shortcut::pack(shortcut::right, shortcut::a, shortcut::press_double);
constexpr auto right_a_single = shortcut::pack(shortcut::right, shortcut::a, shortcut::press_single);
constexpr auto left_b_long = shortcut::pack(shortcut::left, shortcut::b, shortcut::press_long);
constexpr auto tilt_up = shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_up);
constexpr auto tilt_down = shortcut::pack(shortcut::right, shortcut::tilt, shortcut::press_down);
constexpr auto none_double = shortcut::pack(shortcut::right, shortcut::none, shortcut::press_double);
constexpr auto unset = shortcut::pack(shortcut_hand_unset, shortcut::a, shortcut::press_single);

/// One frame: the clock, the binding watched, the reading and the suppression.
struct Frame {
    std::uint64_t at;
    bool pressed;
    bool suppress { false };
    // Zero means "use the case's binding", so a frame cannot watch a binding whose packed value is
    // 0.
    CaptureShortcut binding { 0 };
};

/// The times of the frames that fired, run on a fresh state; a frame without a binding of
/// its own watches `binding`.
std::vector<std::uint64_t> fired(CaptureShortcut binding, std::vector<Frame> const& frames)
{
    // One state serves the whole list: holds, half-finished double presses and the last binding
    // carry over from one frame to the next.
    ShortcutPressState state;
    std::vector<std::uint64_t> times;
    for (auto const& frame : frames) {
        // Released frames are passed in too, because the detector learns of a release only by
        // being called with pressed false.
        if (detect_shortcut_press(state, frame.binding != 0 ? frame.binding : binding, frame.pressed, frame.suppress, frame.at))
            times.push_back(frame.at);
    }
    return times;
}

using Times = std::vector<std::uint64_t>;

/// Frames watching `binding` (unless a frame names its own) and the times that fire.
struct Case {
    char const* name;
    CaptureShortcut binding;
    std::vector<Frame> frames;
    Times fires;
};

void expect_fires(std::span<Case const> cases)
{
    for (auto const& c : cases)
        EXPECT_EQ(fired(c.binding, c.frames), c.fires) << c.name;
}

TEST(ShortcutPress, GesturesFireOnTheirEdges)
{
    // The limits are inclusive. A second press 450 ms after the first fires and one at 451 ms does
    // not, but it opens a new pair, so 900 fires at a gap of 449 ms. A pair that fired is used up:
    // of presses at 0, 200 and 400 only 200 fires. A long press begun at 1000 fires at 1600, then
    // needs the release at 2600 before the press at 2700 can fire at 3300. The times are unsigned,
    // so the step back from 1000 to 900 must count as a gap of 0 and not wrap to a huge one.
    Case const cases[] = {
        { "double press 450 ms apart", right_a_double, { { 0, true }, { 100, false }, { 450, true }, { 500, false } }, { 450 } },
        { "double press 451 ms apart", right_a_double, { { 0, true }, { 100, false }, { 451, true }, { 500, false } }, {} },
        { "the late second press starts a new pair", right_a_double, { { 0, true }, { 100, false }, { 451, true }, { 500, false }, { 900, true } },
            { 900 } },
        { "three quick presses fire once", right_a_double, { { 0, true }, { 100, false }, { 200, true }, { 300, false }, { 400, true } }, { 200 } },
        { "holding is one press", right_a_double, { { 0, true }, { 200, true }, { 400, true } }, {} },
        { "single press on the edge only", right_a_single, { { 0, false }, { 10, true }, { 20, true }, { 30, false }, { 40, true } }, { 10, 40 } },
        { "long press at 600 ms, once per hold", left_b_long,
            { { 1000, true }, { 1599, true }, { 1600, true }, { 1700, true }, { 2500, true }, { 2600, false }, { 2700, true }, { 3300, true } },
            { 1600, 3300 } },
        { "a released hold starts over", left_b_long, { { 0, true }, { 500, true }, { 550, false }, { 600, true }, { 1150, true }, { 1200, true } },
            { 1200 } },
        { "a held tilt fires like a long press", tilt_up, { { 0, true }, { 599, true }, { 600, true }, { 700, true } }, { 600 } },
        { "the button none never fires", none_double, { { 0, true }, { 10, false }, { 20, true }, { 30, false } }, {} },
        { "an unset binding never fires", unset, { { 0, false }, { 10, true }, { 20, false }, { 30, true } }, {} },
        { "a clock that steps back counts as no time", right_a_double, { { 1000, true }, { 1100, false }, { 900, true } }, { 900 } },
    };
    expect_fires(cases);
}

TEST(ShortcutPress, SuppressedTiltWaitsForTheCentre)
{
    // Once suppressed, a tilt stays blocked until it is released, even if the suppression ends
    // first. In the first case the hold from 0 is ignored at 1000, and the new tilt at 1200 fires
    // 600 ms later, at 1800. The last case fires on a suppressed frame because its binding is a
    // button and not the tilt.
    Case const cases[] = {
        // The laser leaves the panel while the stick is still held: nothing until it is let go.
        { "tilt begun over the panel", tilt_up, { { 0, true, true }, { 300, true, false }, { 1000, true, false }, { 1100, false }, { 1200, true }, { 1800, true } },
            { 1800 } },
        { "suppression arriving mid-hold", tilt_up, { { 0, true }, { 300, true, true }, { 700, true }, { 800, false }, { 900, true }, { 1500, true } }, { 1500 } },
        { "a press of another button is not held back", right_a_single, { { 0, true, true } }, { 0 } },
    };
    expect_fires(cases);
}

// A switch drops whatever was in progress and ignores the button until a release. The hold seen
// from 10 has lasted 690 ms at 700 yet does not fire; the press at 900 does, at 1500. In the
// second case the presses at 0 and 400 are close enough for a pair, so nothing firing shows that
// the switch at 200 threw the first one away.
TEST(ShortcutPress, ChangedBindingWaitsForARelease)
{
    // Each case starts watching its binding, then the frames that name another switch to it.
    Case const cases[] = {
        { "the button held across the change", right_a_single,
            { { 0, false }, { 10, true, false, left_b_long }, { 700, true, false, left_b_long }, { 800, false, false, left_b_long },
                { 900, true, false, left_b_long }, { 1500, true, false, left_b_long } },
            { 1500 } },
        { "a double press cut by the change", right_a_double,
            { { 0, true }, { 100, false }, { 200, true, false, tilt_down }, { 300, false }, { 400, true } }, {} },
        { "the first binding is taken as it is", right_a_single, { { 0, true } }, { 0 } },
        { "the change itself never fires", right_a_single, { { 0, false }, { 10, true, false, tilt_up } }, {} },
    };
    expect_fires(cases);
}

TEST(Dwell, FiresOncePerRest)
{
    using Point = std::array<float, 3>;
    struct Step {
        std::uint64_t at;
        std::optional<Point> point;
        // Compared exactly, so a case can tell the first position of a rest from a later, slightly
        // shifted one.
        std::optional<Point> fires;
    };
    struct Case {
        char const* name;
        std::vector<Step> steps;
    };
    Point const a { 1.0F, 1.0F, 1.0F };
    // This lies 9 mm from the first point and the next one 11 mm, on either side of the 1 cm that
    // a rest allows.
    Point const wobble { 1.009F, 1.0F, 1.0F };
    Point const moved { 1.011F, 1.0F, 1.0F };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // A rest fires once, 2000 ms after it began. Whatever breaks it restarts the count from the
    // next usable point: the move at 1500 fires at 3500, the point back at 1100 after a loss fires
    // at 3100, and the one at 2000 after a value that is not a number fires at 4000.
    Case const cases[] = {
        { "rest of two seconds", { { 0, a, {} }, { 1999, a, {} }, { 2000, a, a }, { 2100, a, {} }, { 5000, a, {} } } },
        { "wobbling keeps the first position", { { 0, a, {} }, { 1000, wobble, {} }, { 2000, wobble, a } } },
        { "a 1.1 cm move restarts", { { 0, a, {} }, { 1500, moved, {} }, { 2000, moved, {} }, { 3500, moved, moved } } },
        { "a lost point restarts", { { 0, a, {} }, { 1000, std::nullopt, {} }, { 1100, a, {} }, { 2000, a, {} }, { 3100, a, a } } },
        { "a point that is not a number is lost", { { 0, a, {} }, { 1000, Point { nan, 1, 1 }, {} }, { 2000, a, {} }, { 4000, a, a } } },
    };
    for (auto const& c : cases) {
        DwellState state;
        for (auto const& step : c.steps)
            EXPECT_EQ(dwell_detector(state, step.point, step.at), step.fires) << c.name << " at " << step.at;
    }
}

}
}
