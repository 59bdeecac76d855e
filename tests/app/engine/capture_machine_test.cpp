// SPDX-License-Identifier: MIT
#include "app/engine/capture_machine.h"

#include <gtest/gtest.h>

using namespace velmarin;

namespace {

// Drives the capture machine through its states: idle, armed, recording and ready.
// try_start_recording takes an armed machine to recording, finish_recording leads on to ready or
// back to armed, and clear ends in idle. Time is a plain number passed in by the caller, so the
// window edges can be hit exactly. Machines compare as whole values, which lets a test keep the
// original and show that a refused call changed nothing.
CaptureSlot window(std::optional<std::uint64_t> from, std::optional<std::uint64_t> until)
{
    CaptureSlot slot;
    slot.day = "2026-12-16";
    slot.slot = "h21";
    slot.auto_from = from;
    slot.auto_until = until;
    return slot;
}

// With the defaults there is no prompt and automatic starts are allowed, so only the window or a
// forced call decides.
CaptureMachine armed(CaptureSlot target, bool auto_allowed = true, bool open_prompt = false)
{
    return CaptureMachine(CaptureArmed { .target = std::move(target), .auto_allowed = auto_allowed, .open_prompt = open_prompt });
}

ClipFiles clip()
{
    return { .video = "/c/clip-1.mp4", .poster = "/c/clip-1.jpg", .selfie_video = std::nullopt, .selfie_poster = std::nullopt };
}

}

TEST(TryStartRecording, ArmedStartsWhenForcedAskedForOrInsideTheAutomaticWindow)
{
    struct Case {
        char const* name;
        CaptureMachine machine;
        std::uint64_t now;
        bool forced;
        CaptureTransition expected;
    };
    // The window includes its start and excludes its end: with 1000 to 2000, the times 1000 and
    // 1999 start while 999 and 2000 do not. Both ends must be set for an automatic start. Forcing
    // helps only an armed machine; a ready one answers PendingClip and keeps its clip.
    std::vector<Case> const cases {
        { "just before the window", armed(window(1000, 2000)), 999, false, CaptureTransition::Unchanged },
        { "the window's start", armed(window(1000, 2000)), 1000, false, CaptureTransition::StartRecording },
        { "the window's last instant", armed(window(1000, 2000)), 1999, false, CaptureTransition::StartRecording },
        { "the window's end is outside", armed(window(1000, 2000)), 2000, false, CaptureTransition::Unchanged },
        { "no end, no window", armed(window(1000, std::nullopt)), 1500, false, CaptureTransition::Unchanged },
        { "no start, no window", armed(window(std::nullopt, 2000)), 1500, false, CaptureTransition::Unchanged },
        { "forced outside the window", armed(window(1000, 2000)), 5000, true, CaptureTransition::StartRecording },
        { "asked for outside the window", armed(window(1000, 2000), true, true), 5000, false, CaptureTransition::StartRecording },
        { "idle", CaptureMachine(), 1500, true, CaptureTransition::Unchanged },
        { "recording", CaptureMachine(CaptureRecording { .target = window(1000, 2000) }), 1500, true, CaptureTransition::Unchanged },
        { "ready", CaptureMachine(CaptureReady { .target = window(1000, 2000), .files = clip() }), 1500, true, CaptureTransition::PendingClip },
    };
    for (auto const& c : cases) {
        // Works on a copy, so the case still holds the machine as it was before the call.
        auto machine = c.machine;
        EXPECT_EQ(machine.try_start_recording(c.now, c.forced), c.expected) << c.name;
        if (c.expected == CaptureTransition::StartRecording) {
            auto const* recording = machine.get_if<CaptureRecording>();
            ASSERT_TRUE(recording) << c.name;
            // The recording must carry the armed slot over unchanged. The fallback to an empty
            // slot avoids dereferencing a null target.
            EXPECT_EQ(recording->target, c.machine.target() ? *c.machine.target() : CaptureSlot {}) << c.name;
        } else if (!c.machine.holds<CaptureArmed>()) {
            EXPECT_EQ(machine, c.machine) << c.name << ": nothing else changes";
        }
    }
}

TEST(TryStartRecording, APromptStartsOnceAndAutoAllowedTravelsAlong)
{
    // No window and no automatic permission, which leaves the open prompt as the only reason to
    // start.
    auto machine = armed(window(std::nullopt, std::nullopt), false, true);
    EXPECT_EQ(machine.try_start_recording(1500, false), CaptureTransition::StartRecording);
    EXPECT_FALSE(machine.get_if<CaptureRecording>()->auto_allowed);

    // The failed recording arms again without the prompt: the next unforced start is refused.
    EXPECT_EQ(machine.finish_recording(std::nullopt), CaptureTransition::RecordFailed);
    EXPECT_EQ(machine.try_start_recording(1500, false), CaptureTransition::Unchanged);
    EXPECT_EQ(machine, armed(window(std::nullopt, std::nullopt), false, false)) << "a refused start changes nothing else";
}

TEST(FinishRecording, AClipMakesItReadyAFailureArmsAgainAndOtherStatesStay)
{
    auto const target = window(1000, 2000);

    // Uses false for auto_allowed, so a failure path that re-armed with true would be noticed.
    CaptureMachine recording(CaptureRecording { .target = target, .auto_allowed = false });
    auto failed = recording;
    EXPECT_EQ(failed.finish_recording(std::nullopt), CaptureTransition::RecordFailed);
    EXPECT_EQ(failed, armed(target, false, false)) << "armed again with the old auto_allowed and no prompt";

    auto done = recording;
    EXPECT_EQ(done.finish_recording(clip()), CaptureTransition::Ready);
    auto const* ready = done.get_if<CaptureReady>();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->target, target);
    EXPECT_EQ(ready->files, clip());
    EXPECT_FALSE(ready->files.selfie_video) << "no selfie files recorded, none held";

    // A clip arriving when nothing is being recorded must be refused without touching the machine,
    // even one armed for a slot.
    for (auto const& other : { CaptureMachine(), armed(target) }) {
        auto machine = other;
        EXPECT_EQ(machine.finish_recording(clip()), CaptureTransition::Unchanged);
        EXPECT_EQ(machine, other);
    }
}

TEST(CaptureMachine, ClearGivesBackOnlyAReadyClip)
{
    CaptureMachine ready(CaptureReady { .target = window(1, 2), .files = clip() });
    // Clearing ends in idle from either state, but only a ready machine has files to return. The
    // caller receives them here because the machine no longer holds them afterwards.
    auto held = ready.clear();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->files, clip());
    EXPECT_TRUE(ready.holds<CaptureIdle>());

    auto recording = CaptureMachine(CaptureRecording { .target = window(1, 2) });
    EXPECT_FALSE(recording.clear());
    EXPECT_TRUE(recording.holds<CaptureIdle>());
}
