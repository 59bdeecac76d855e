// SPDX-License-Identifier: MIT
// The guide's conditions and the one cue it shows, read from the engine state.
#include "app/engine/guide.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmarin {
namespace {

// A fixed time in milliseconds, so no test depends on the real clock. It is far larger than any
// span subtracted below, at most 600 s or 600,000 ms, so those unsigned subtractions can't wrap.
constexpr std::uint64_t now = 1'000'000'000;
constexpr std::uint64_t seconds(std::uint64_t s) { return s * 1000; }

// Signed in, guide on, VRChat running in a loaded world, OSC on, camera closed.
EngineState base_state()
{
    // Each case changes only what it is about. Left alone, this state gives the camera step with
    // emphasis 0, as the case "OSC on, camera closed" shows.
    EngineState state;
    state.settings.token = "device-token";
    state.settings.guide_overlay = true;
    state.onboarding.guide_done = GuideDone::NotDone;
    state.session.vrchat_running = true;
    state.session.vrc.world_ready = true;
    state.guide.osc_step_shown = true;
    // Ten minutes in the world is far past the first seconds in which OSC is still being checked,
    // so a case that wants that period must set its own time.
    state.guide.in_world_since = now - seconds(600);
    state.session.oscquery.effective = 9001;
    state.session.osc.judgement = OscJudgement::Usable;
    state.session.camera.state = CameraState::Closed;
    return state;
}

// Clears both the port and the judgement. With a port still known the guide goes on checking for
// longer, so clearing the judgement alone makes another case.
void osc_unknown(EngineState& s)
{
    s.session.oscquery.effective.reset();
    s.session.osc.judgement = OscJudgement::Unknown;
}
// Sets the time as well as the flag, because the guide shows its closing step only when it knows
// how recently it was finished. The flag alone describes a returning player, who gets no cue.
void first_clip_posted(EngineState& s, std::uint64_t ago_ms)
{
    s.onboarding.guide_done = GuideDone::Done;
    s.onboarding.guide_done_at = now - ago_ms;
}
// Only the paths matter: the guide reads the state and does not need the files to exist.
CaptureReady ready_clip()
{
    CaptureReady clip;
    clip.files.video = "clips/a.mp4";
    clip.files.poster = "clips/a.jpg";
    return clip;
}

// Takes the arguments that vary from case to case first and leaves the loaded flag for last, so
// just the one case without a loaded world has to give it.
GuideCue cue(std::uint8_t emphasis, GuideOsc osc, GuideStep step, bool world_loaded = true)
{
    return GuideCue { emphasis, world_loaded, osc, step };
}

// Several conditions can hold at once, and the first rule that fits decides. A missing token beats
// a finished guide, a clip waiting for OK beats the world test, and an OSC problem beats the
// camera. Many cases therefore combine two changes to show which one wins.
TEST(GuideCue, FollowsTheRulesInOrder)
{
    struct Case {
        char const* name;
        std::function<void(EngineState&)> change;
        GuideCue expected;
    };
    auto const none = GuideCue::none();
    Case const cases[] = {
        { "guide overlay off", [](EngineState& s) { s.settings.guide_overlay = false; }, none },
        { "no device token", [](EngineState& s) { s.settings.token.reset(); }, none },
        { "no token even just after the first clip",
            [](EngineState& s) {
                // The recent finish alone would show the closing step, so the empty result proves
                // that the token is tested first.
                s.settings.token.reset();
                first_clip_posted(s, seconds(10));
            },
            none },
        { "first clip 179 s ago, camera closed", [](EngineState& s) { first_clip_posted(s, seconds(179)); },
            cue(0, GuideOsc::On, GuideStep::Done) },
        { "first clip 179 s ago, camera open",
            [](EngineState& s) {
                // An open camera raises the emphasis from 0 to 1 and leaves the step alone. The
                // next case shows that a recording does the same.
                first_clip_posted(s, seconds(179));
                s.session.camera.state = CameraState::Open;
            },
            cue(1, GuideOsc::On, GuideStep::Done) },
        { "first clip 179 s ago, recording",
            [](EngineState& s) {
                first_clip_posted(s, seconds(179));
                s.capture = CaptureMachine(CaptureRecording {});
            },
            cue(1, GuideOsc::On, GuideStep::Done) },
        { "first clip 179.999 s ago", [](EngineState& s) { first_clip_posted(s, seconds(180) - 1); },
            cue(0, GuideOsc::On, GuideStep::Done) },
        { "first clip 180 s ago", [](EngineState& s) { first_clip_posted(s, seconds(180)); }, none },
        { "first clip 179 s ago, VRChat not running",
            [](EngineState& s) {
                // The closing step needs VRChat running, even inside its 180 s.
                first_clip_posted(s, seconds(179));
                s.session.vrchat_running = false;
            },
            none },
        { "finished instant ahead of the clock",
            [](EngineState& s) {
                // The clock may be set back after the finish. Subtracting this later time from now
                // would wrap to a huge age, so the result must still count as just finished.
                s.onboarding.guide_done = GuideDone::Done;
                s.onboarding.guide_done_at = now + seconds(5);
            },
            cue(0, GuideOsc::On, GuideStep::Done) },
        { "a returning player's account is done", [](EngineState& s) { s.onboarding.guide_done = GuideDone::Done; }, none },
        { "the account not read yet", [](EngineState& s) { s.onboarding.guide_done = GuideDone::Unknown; }, none },
        { "landing still pending", [](EngineState& s) { s.onboarding.landing_pending = true; }, none },
        { "clip waits for OK between worlds",
            [](EngineState& s) {
                // A waiting clip can be sent from anywhere, so this step comes ahead of the world
                // test.
                s.session.vrc.world_ready = false;
                s.capture = CaptureMachine(ready_clip());
            },
            cue(1, GuideOsc::On, GuideStep::Send) },
        { "uploaded clip not yet sent, VRChat closed",
            [](EngineState& s) {
                // A watched clip counts as waiting too, even with VRChat closed.
                s.session.vrchat_running = false;
                s.onboarding.guide_watch_clip = "clip-1";
            },
            cue(1, GuideOsc::On, GuideStep::Send) },
        { "recording in a world", [](EngineState& s) { s.capture = CaptureMachine(CaptureRecording {}); },
            cue(1, GuideOsc::On, GuideStep::Recording) },
        { "recording outside a world",
            [](EngineState& s) {
                // Unlike the send step, the recording step is shown only inside a world.
                s.capture = CaptureMachine(CaptureRecording {});
                s.session.vrc.world_ready = false;
            },
            none },
        { "VRChat not running", [](EngineState& s) { s.session.vrchat_running = false; }, none },
        { "in world by the entered flag alone",
            [](EngineState& s) {
                // Either flag is enough to count as being in a world. This one alone also counts
                // the world as loaded.
                s.session.vrc.world_ready = false;
                s.session.guide_world_ready = true;
            },
            cue(0, GuideOsc::On, GuideStep::Camera) },
        { "not in a world", [](EngineState& s) { s.session.vrc.world_ready = false; }, none },
        { "world loaded 2 s ago, OSC unknown",
            [](EngineState& s) {
                // There is no port here, yet 2 s after loading it is too early to call that a
                // problem, so the guide still shows the check.
                osc_unknown(s);
                s.guide.in_world_since = now - seconds(2);
            },
            cue(0, GuideOsc::Unknown, GuideStep::OscCheck) },
        { "world loaded 5 s ago, judgement unknown, port known",
            [](EngineState& s) {
                // Five seconds in, a known port keeps the check going. The next case has the same
                // age but no port and already moves on to the OSC step.
                s.session.osc.judgement = OscJudgement::Unknown;
                s.guide.in_world_since = now - seconds(5);
            },
            cue(0, GuideOsc::Unknown, GuideStep::OscCheck) },
        { "world loaded 5 s ago, judgement unknown, no port",
            [](EngineState& s) {
                osc_unknown(s);
                s.guide.in_world_since = now - seconds(5);
            },
            cue(0, GuideOsc::Unknown, GuideStep::Osc) },
        { "world loaded 11 s ago, OSC still unknown",
            [](EngineState& s) {
                osc_unknown(s);
                s.guide.in_world_since = now - seconds(11);
            },
            cue(0, GuideOsc::Unknown, GuideStep::Osc) },
        { "world loaded 11 s ago, OSC unknown, camera open",
            [](EngineState& s) {
                // The open camera raises the emphasis, but the step stays with OSC, which has to
                // be settled before the shutter step.
                osc_unknown(s);
                s.guide.in_world_since = now - seconds(11);
                s.session.camera.state = CameraState::Open;
            },
            cue(1, GuideOsc::Unknown, GuideStep::Osc) },
        { "world not yet loaded, OSC unknown",
            [](EngineState& s) {
                // With no time of entry the world counts as not loaded, so the check is shown
                // however long it takes.
                osc_unknown(s);
                s.guide.osc_step_shown = false;
                s.guide.in_world_since.reset();
            },
            cue(0, GuideOsc::Unknown, GuideStep::OscCheck, false) },
        { "OSC off by VRChat's start failure",
            [](EngineState& s) {
                // A start failure is certain knowledge, so OSC reads as off after only 1 s, with
                // no check period.
                s.session.oscquery.effective.reset();
                s.session.osc.judgement = OscJudgement::Unknown;
                s.session.oscquery.osc_start_failed = true;
                s.guide.in_world_since = now - seconds(1);
            },
            cue(0, GuideOsc::Off, GuideStep::Osc) },
        { "OSC on, camera open", [](EngineState& s) { s.session.camera.state = CameraState::Open; },
            cue(1, GuideOsc::On, GuideStep::Shutter) },
        { "OSC on, camera closed", [](EngineState&) {}, cue(0, GuideOsc::On, GuideStep::Camera) },
        { "OSC on, camera unknown", [](EngineState& s) { s.session.camera.state = CameraState::Unknown; },
            cue(0, GuideOsc::On, GuideStep::Camera) },
    };
    for (auto const& c : cases) {
        EngineState state = base_state();
        c.change(state);
        GuideCue const got = guide_cue(state, now);
        // The small number types are printed as int, because a stream would show an eight-bit
        // value as a character.
        EXPECT_EQ(got, c.expected) << c.name << ": got emphasis " << int(got.emphasis) << " step "
                                   << guide_step_word(got.step) << " osc " << int(got.osc);
    }
}

// The empty cue is told apart by emphasis 2, as real cues here use 0 and 1. The remaining values
// are fixed at zero so that two empty cues compare equal.
TEST(GuideCue, NoCueIsEmphasisTwoWithZeroBytes)
{
    GuideCue const none = GuideCue::none();
    EXPECT_TRUE(none.is_none());
    EXPECT_EQ(none.emphasis, 2);
    EXPECT_FALSE(none.world_loaded);
    EXPECT_EQ(static_cast<int>(none.osc), 0);
    EXPECT_EQ(static_cast<int>(none.step), 0);
}

// The output log began at `began_ago_ms`; one search found nothing and did not hold.
EngineState searched_in_world(std::uint64_t began_ago_ms)
{
    EngineState state = base_state();
    // The base state has a port and a usable judgement. Both must be cleared, or the fruitless
    // search would not affect the result.
    osc_unknown(state);
    state.session.oscq_search = { .log_started_at = now - began_ago_ms, .searches = 1, .hold = false };
    return state;
}

// The 25 s run from the start of the log, not from entering the world, which was 600 s ago in all
// the timed cases. The limit itself counts: 24.999 s is unknown and 25 s is off.
TEST(GuideConditions, OscTurnsOffTwentyFiveSecondsAfterAFruitlessSearch)
{
    struct Case {
        char const* name;
        std::uint64_t began_ago_ms;
        std::function<void(EngineState&)> change;
        GuideOsc expected;
    };
    // The cases at 60 s are well past the limit, so their single change is what keeps OSC unknown.
    // The first three use this empty change, because there only the time matters.
    auto const nothing = [](EngineState&) {};
    Case const cases[] = {
        { "24 s", seconds(24), nothing, GuideOsc::Unknown },
        { "24.999 s", seconds(25) - 1, nothing, GuideOsc::Unknown },
        { "25 s", seconds(25), nothing, GuideOsc::Off },
        { "no search yet", seconds(60), [](EngineState& s) { s.session.oscq_search.searches = 0; }, GuideOsc::Unknown },
        { "search holds", seconds(60), [](EngineState& s) { s.session.oscq_search.hold = true; }, GuideOsc::Unknown },
        { "no log start", seconds(60), [](EngineState& s) { s.session.oscq_search.log_started_at.reset(); }, GuideOsc::Unknown },
        { "port known", seconds(60), [](EngineState& s) { s.session.oscquery.effective = 9001; }, GuideOsc::Unknown },
        { "not in a world", seconds(60), [](EngineState& s) { s.session.vrc.world_ready = false; }, GuideOsc::Unknown },
        { "VRChat stopped", seconds(60), [](EngineState& s) { s.session.vrchat_running = false; }, GuideOsc::Unknown },
        { "log start ahead", 0, [](EngineState& s) { s.session.oscq_search.log_started_at = now + seconds(30); }, GuideOsc::Unknown },
    };
    for (auto const& c : cases) {
        EngineState state = searched_in_world(c.began_ago_ms);
        c.change(state);
        EXPECT_EQ(guide_conditions(state, now).osc, c.expected) << c.name;
    }
}

// A finished clip waits to be sent and no longer counts as capturing. The check period is over
// because OSC is already usable.
TEST(GuideConditions, ReadsTheNineValues)
{
    EngineState state = base_state();
    state.capture = CaptureMachine(ready_clip());
    state.session.camera.state = CameraState::Open;
    GuideConditions const c = guide_conditions(state, now);
    EXPECT_TRUE(c.active);
    EXPECT_TRUE(c.vrchat_running);
    EXPECT_FALSE(c.capturing);
    EXPECT_TRUE(c.awaiting_send);
    EXPECT_FALSE(c.osc_check_window);
    EXPECT_TRUE(c.in_world);
    EXPECT_TRUE(c.world_loaded);
    EXPECT_EQ(c.osc, GuideOsc::On);
    EXPECT_EQ(c.camera, CameraState::Open);

    // One change at a time is enough to make the guide inactive. The last one sets just the
    // finishing time and leaves the flag at not done.
    for (auto change : std::initializer_list<std::function<void(EngineState&)>> {
             [](EngineState& s) { s.settings.token.reset(); },
             [](EngineState& s) { s.onboarding.landing_pending = true; },
             [](EngineState& s) { s.settings.guide_overlay = false; },
             [](EngineState& s) { s.onboarding.guide_done = GuideDone::Done; },
             [](EngineState& s) { s.onboarding.guide_done = GuideDone::Unknown; },
             [](EngineState& s) { s.onboarding.guide_done_at = now; },
         }) {
        EngineState off = base_state();
        change(off);
        EXPECT_FALSE(guide_conditions(off, now).active);
    }
}

// This step is reported where guide_cue gives no cue at all: between worlds, with VRChat closed,
// or for a player who finished long ago. The order of the remaining rules agrees with the cue's.
TEST(GuideStateStep, ReportsTheStepWithoutTheWorldTest)
{
    struct Case {
        char const* name;
        std::function<void(EngineState&)> change;
        GuideStep expected;
    };
    Case const cases[] = {
        { "finished", [](EngineState& s) { s.onboarding.guide_done = GuideDone::Done; }, GuideStep::Done },
        { "ready clip", [](EngineState& s) { s.capture = CaptureMachine(ready_clip()); }, GuideStep::Send },
        { "recording", [](EngineState& s) { s.capture = CaptureMachine(CaptureRecording {}); }, GuideStep::Recording },
        { "between worlds, camera open",
            [](EngineState& s) {
                // guide_cue shows nothing outside a world, but here the open camera still leads to
                // the shutter step.
                s.session.vrc.world_ready = false;
                s.session.camera.state = CameraState::Open;
            },
            GuideStep::Shutter },
        { "between worlds, OSC unknown",
            [](EngineState& s) {
                // The base state's 600 s in the world are past the check period, so this is the
                // OSC step and not the check.
                s.session.vrc.world_ready = false;
                osc_unknown(s);
            },
            GuideStep::Osc },
        { "VRChat not running", [](EngineState& s) { s.session.vrchat_running = false; }, GuideStep::Launch },
    };
    for (auto const& c : cases) {
        EngineState state = base_state();
        c.change(state);
        // Compares the words of the steps, so a failure prints readable names instead of numbers.
        EXPECT_STREQ(guide_step_word(guide_state_step(state, now)), guide_step_word(c.expected)) << c.name;
    }
}

}
}
