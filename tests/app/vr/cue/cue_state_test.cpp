// SPDX-License-Identifier: MIT
#include "app/vr/cue/cue_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace velmarin;

namespace {

// A raw code and its value, kept as bare bytes so that a scenario can also send codes cue_event
// does not act on, such as 255.
struct Event {
    std::uint8_t event;
    std::uint8_t value;
};

// One frame of a scenario: the events applied just before it, the owner's inputs and what
// the frame must show. Alpha is checked to within a thousandth.
struct Step {
    // Milliseconds on one clock for the whole scenario. Later steps depend on state left by
    // earlier ones, so steps must stay in time order.
    std::uint64_t at;
    std::vector<Event> events;
    bool recording;
    // 2 means nothing is being waited for. 1 and 0 both show kind 4 and come back as its arg.
    std::uint8_t waiting;
    std::uint8_t kind;
    std::uint8_t arg;
    // Already scaled by the cue's own peak: 0.85 for digits, recording and the camera wait, 0.75
    // for results.
    float alpha;
    // 255 means no result started in this frame. A started result reports its arg here for one
    // frame, so steps that merely continue a result leave the default.
    std::uint8_t fresh = 255;
    // An edge, not a level: 1 on the frame where recording starts, 0 where it ends, and 2 on
    // frames without a change.
    std::uint8_t change = 2;
};

struct Scenario {
    char const* what;
    std::vector<Step> steps;
};

// The kind of a frame that shows nothing; its arg is then left unchecked.
constexpr std::uint8_t none = 255;

// Plays one scenario against a single CueState, so fades, rate limits and recording edges carry
// over from step to step.
void run(Scenario const& scenario)
{
    CueState state;
    for (auto const& step : scenario.steps) {
        SCOPED_TRACE(::testing::Message() << scenario.what << " at " << step.at << " ms");
        // Events go in before the frame and with the same time, so a cue started here is seen at
        // age 0, where its alpha is still 0.
        for (auto const& e : step.events)
            cue_event(state, e.event, e.value, step.at);
        auto const frame = cue_frame(state, step.recording, step.waiting, step.at);
        EXPECT_EQ(frame.kind, step.kind);
        if (step.kind != none) {
            EXPECT_EQ(frame.arg, step.arg);
        }
        EXPECT_NEAR(frame.alpha, step.alpha, 0.001);
        EXPECT_EQ(frame.fresh_result, step.fresh);
        EXPECT_EQ(frame.recording_change, step.change);
    }
}

}

TEST(CueState, FramesFollowTheirTimeTable)
{
    // A result rises for 150 ms, holds for 1500 and falls for 300. The captured one appears at
    // 600, so it is half faded at 2400 (0.375) and gone at 2550. Digits hold for 1400 ms after the
    // last one, and a following digit does not rise again. Recording that replaces a digit keeps
    // its rise: 100 of 150 ms gives 0.567. For the once-a-minute limit, neither the refused event
    // at 30,000 nor the other value at 30,001 moves the minute begun at 0, so 60,000 passes.
    Scenario const scenarios[] = {
        { "captured result after 600 ms",
            {
                { 0, { { 2, 0 } }, false, 2, none, 0, 0 },
                { 599, {}, false, 2, none, 0, 0 },
                { 600, {}, false, 2, 5, 1, 0, 1 },
                { 675, {}, false, 2, 5, 1, 0.375F },
                { 750, {}, false, 2, 5, 1, 0.75F },
                { 2250, {}, false, 2, 5, 1, 0.75F },
                { 2400, {}, false, 2, 5, 1, 0.375F },
                { 2550, {}, false, 2, none, 0, 0 },
            } },
        { "a share choice in VR cancels the captured result",
            {
                { 0, { { 2, 0 } }, false, 2, none, 0, 0 },
                { 300, { { 2, 1 } }, false, 2, none, 0, 0 },
                { 600, {}, false, 2, none, 0, 0 },
                { 1000, {}, false, 2, none, 0, 0 },
            } },
        { "recording counts 1, 2, 3 and fades when it ends",
            {
                { 0, {}, true, 2, 3, 1, 0, 255, 1 },
                { 999, {}, true, 2, 3, 1, 0.85F },
                { 1000, {}, true, 2, 3, 2, 0.85F },
                { 2500, {}, true, 2, 3, 3, 0.85F },
                { 9000, {}, true, 2, 3, 3, 0.85F },
                { 9100, {}, false, 2, 3, 3, 0.85F, 255, 0 },
                { 9250, {}, false, 2, 3, 3, 0.425F },
                { 9400, {}, false, 2, none, 0, 0 },
            } },
        { "count digits 3, 2, 1 one second apart",
            {
                { 0, { { 0, 3 } }, false, 2, 2, 3, 0 },
                { 75, {}, false, 2, 2, 3, 0.425F },
                { 1000, { { 0, 2 } }, false, 2, 2, 2, 0.85F },
                { 2000, { { 0, 1 } }, false, 2, 2, 1, 0.85F },
                { 3399, {}, false, 2, 2, 1, 0.85F },
                { 3400, {}, false, 2, 2, 1, 0.85F },
                { 3550, {}, false, 2, 2, 1, 0.425F },
                { 3700, {}, false, 2, none, 0, 0 },
            } },
        { "recording drops the count digit and any result",
            {
                { 0, { { 0, 1 }, { 5, 0 } }, false, 2, 2, 1, 0, 6 },
                { 100, {}, true, 2, 3, 1, 0.85F * 100 / 150, 255, 1 },
            } },
        { "the camera wait pulses between 1 and 0.75",
            {
                { 0, {}, false, 1, 4, 1, 0 },
                { 400, {}, false, 1, 4, 1, 0.74375F },
                { 800, {}, false, 1, 4, 1, 0.6375F },
                { 1600, {}, false, 0, 4, 0, 0.85F },
            } },
        { "a live result cancels the fade-out and the fade does not come back",
            {
                { 0, {}, false, 1, 4, 1, 0 },
                { 500, { { 1, 0 } }, false, 2, 5, 0, 0, 0 },
                { 2300, {}, false, 2, 5, 0, 0.375F },
                { 2450, {}, false, 2, none, 0, 0 },
            } },
        { "OSC off is shown once a minute, a network failure separately",
            {
                { 0, { { 4, 0 } }, false, 2, 5, 4, 0, 4 },
                { 30'000, { { 4, 0 } }, false, 2, none, 0, 0 },
                { 30'001, { { 4, 1 } }, false, 2, 5, 5, 0, 5 },
                { 60'000, { { 4, 0 } }, false, 2, 5, 4, 0, 4 },
                { 60'100, { { 4, 2 } }, false, 2, 5, 4, 0.75F * 100 / 150 },
            } },
        { "other events change nothing",
            {
                { 0, { { 3, 1 }, { 6, 0 }, { 255, 9 } }, false, 2, none, 0, 0 },
            } },
    };
    for (auto const& scenario : scenarios)
        run(scenario);
}

// Checks the bare envelope, given as rise, hold and fall in milliseconds, without any peak
// scaling. The end is exclusive: with 150, 1500 and 300, 1949 still gives 1/300 and 1950 gives
// nothing. A zero rise starts at 1 and a zero fall ends right after the hold, so neither may lead
// to a division by zero.
TEST(CueState, FadeEnvelopeRisesHoldsAndEnds)
{
    struct Case {
        std::uint64_t at;
        FadeEnvelope envelope;
        std::optional<float> expected;
    };
    Case const cases[] = {
        { 0, { 150, 1500, 300 }, 0.0F },
        { 75, { 150, 1500, 300 }, 0.5F },
        { 1650, { 150, 1500, 300 }, 1.0F },
        { 1800, { 150, 1500, 300 }, 0.5F },
        { 1949, { 150, 1500, 300 }, 1.0F / 300 },
        { 1950, { 150, 1500, 300 }, std::nullopt },
        { 99, { 100, 200, 0 }, 0.99F },
        { 300, { 100, 200, 0 }, std::nullopt },
        { 0, { 0, 10, 10 }, 1.0F },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.at);
        auto const got = fade_envelope(c.at, c.envelope);
        // Must be an ASSERT: past this point both optionals are known to agree, so testing got
        // alone is enough before reading both.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 0.0001);
        }
    }
}

// The cue's fields are the time it was sent away, if any, its start, its arg and whether it is
// timed. A timed cue starting at 1000 rises for 250 ms, begins to leave at 3750 and is over at
// 4250, so at 4000 opacity and fade_out are both 0.5. Sending it away at 2000 shortens the exit to
// 300 ms. An untimed cue loses opacity at its end while fade_out stays 0.
TEST(CueState, HandCuesRiseBlinkAndSlideAway)
{
    struct Case {
        char const* what;
        HandCue cue;
        std::uint64_t at;
        std::optional<CueFade> expected;
    };
    Case const cases[] = {
        { "timed, rising", { std::nullopt, 1000, 1, true }, 1125, CueFade { 0.5F, 0, false } },
        { "timed, opaque from 250 ms", { std::nullopt, 1000, 1, true }, 1250, CueFade { 1, 0, false } },
        { "timed, second blink phase", { std::nullopt, 1000, 1, true }, 1400, CueFade { 1, 0, true } },
        { "timed, third blink phase", { std::nullopt, 1000, 1, true }, 1800, CueFade { 1, 0, false } },
        { "timed, last moment before its end", { std::nullopt, 1000, 1, true }, 3749, CueFade { 1, 0, false } },
        { "timed, fading after 2.75 s", { std::nullopt, 1000, 1, true }, 4000, CueFade { 0.5F, 0.5F, false } },
        { "timed, over after the 500 ms fade", { std::nullopt, 1000, 1, true }, 4250, std::nullopt },
        { "sent away early slides for 300 ms", { 2000, 1000, 0, true }, 2150, CueFade { 0.5F, 0.5F, false } },
        { "sent away early is over after 300 ms", { 2000, 1000, 0, true }, 2300, std::nullopt },
        { "a clock before the start counts as its start", { std::nullopt, 1000, 0, true }, 500, CueFade { 0, 0, false } },
        { "untimed, fading in", { std::nullopt, 0, 0, false }, 125, CueFade { 0.5F, 0, false } },
        { "untimed, holding", { std::nullopt, 0, 0, false }, 1000, CueFade { 1, 0, false } },
        { "untimed, fading out", { std::nullopt, 0, 0, false }, 1700, CueFade { 0.5F, 0, false } },
        { "untimed, over at 1,950 ms", { std::nullopt, 0, 0, false }, 1950, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const got = cue_fade_state(c.cue, c.at);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // Both are empty here, which is the expected end of the cue, so there is nothing to
        // compare.
        if (!got)
            continue;
        EXPECT_NEAR(got->opacity, c.expected->opacity, 0.0001);
        EXPECT_NEAR(got->fade_out, c.expected->fade_out, 0.0001);
        EXPECT_EQ(got->blink, c.expected->blink);
    }
}

TEST(CueState, HandCueShowsAfterSteadyCuesAndCountDigitDropsIt)
{
    CueState state;
    // Set directly because no event is used to start a hand cue here. At 500 it is past its 250 ms
    // rise, so the frame shows the full 0.85.
    state.hand_cue = HandCue { std::nullopt, 0, 1, true };
    auto frame = cue_frame(state, false, 2, 500);
    EXPECT_EQ(frame.kind, 1);
    EXPECT_EQ(frame.arg, 1);
    EXPECT_NEAR(frame.alpha, 0.85, 0.001);

    // The digit clears the hand cue inside cue_event itself, before a frame is asked for, so the
    // hand cue cannot return when the digit ends.
    cue_event(state, 0, 3, 600);
    EXPECT_FALSE(state.hand_cue);
    EXPECT_EQ(cue_frame(state, false, 2, 600).kind, 2);
}

// The event 4 at time 0 starts the minute that has to outlive the reset, and the frame at 10 is
// what stores recording in the state and uses up its start edge.
TEST(CueState, ResetKeepsRecordingAndRateLimits)
{
    CueState state;
    cue_event(state, 4, 0, 0);
    cue_event(state, 2, 0, 0);
    (void)cue_frame(state, true, 2, 10);
    reset_cue(state);
    // Idle although recording is still true: the flag is memory for finding edges, not a cue on
    // show.
    EXPECT_TRUE(state.idle());
    EXPECT_TRUE(state.recording);
    // Still limited: no new result within the minute.
    cue_event(state, 4, 0, 100);
    // The reset has already emptied the result, so one found here could only come from the event
    // at 100.
    EXPECT_FALSE(state.result);
    // Still recording: no second start edge.
    EXPECT_EQ(cue_frame(state, true, 2, 200).recording_change, 2);
}
