// SPDX-License-Identifier: MIT
#include "app/engine/capture_state.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
namespace fs = std::filesystem;

namespace {

// Covers the helpers around the capture state: its JSON form, the removal of clip files within
// their folder, and the updates of OSCQuery endpoints and camera state. The JSON is compared as
// exact text, so key order and explicit nulls count as part of the format. File removal relies on
// path_is_inside, whose rules have a table of their own. The endpoint and camera tests start from
// blocks with known contents and check what each event or observed mode changes and what it leaves
// alone.
CaptureSlot first_clip_offer()
{
    CaptureSlot slot;
    slot.day = "2026-12-16";
    slot.slot = "first";
    slot.kind = SlotKind::Hourly;
    slot.deadline = 1'700'000'600'000;
    slot.first = true;
    slot.local = false;
    slot.auto_from = 0;
    slot.auto_until = 1'700'000'600'000;
    return slot;
}

}

TEST(CaptureState, ArmedFirstClipOfferSerialisesExactly)
{
    CaptureState state = CaptureArmed { first_clip_offer(), true, false };
    // An unset window_end is written as null rather than left out, and an auto_from of 0 stays 0,
    // so zero and unset remain distinct.
    EXPECT_EQ(capture_state_json(state),
        R"({"state":"armed","target":{"day":"2026-12-16","slot":"first","kind":"hourly","deadline":1700000600000,)"
        R"("window_end":null,"first":true,"local":false,"auto_from":0,"auto_until":1700000600000},)"
        R"("auto_allowed":true,"open_prompt":false})");
}

TEST(CaptureState, EveryStateHasItsTagAndPayload)
{
    // Complements the first-clip offer: window_end is set here while the deadline and the
    // automatic window are not, so each of these optional fields is seen both with a value and as
    // null.
    CaptureSlot now;
    now.day = "2026-12-16";
    now.slot = "now";
    now.kind = SlotKind::Now;
    now.window_end = 5;
    now.local = true;
    std::string const target = R"({"day":"2026-12-16","slot":"now","kind":"now","deadline":null,"window_end":5,)"
                               R"("first":false,"local":true,"auto_from":null,"auto_until":null})";
    struct Case {
        CaptureState state;
        std::string expected;
    };
    // The clip's files are written flat beside the target, not as a nested object, and missing
    // selfie files appear as null.
    std::vector<Case> const cases {
        { CaptureIdle {}, R"({"state":"idle"})" },
        { CaptureRecording { now, false }, R"({"state":"recording","target":)" + target + R"(,"auto_allowed":false})" },
        { CaptureReady { now, { "/c/a.mp4", "/c/a.jpg", std::nullopt, std::nullopt } },
            R"({"state":"ready","target":)" + target + R"(,"video":"/c/a.mp4","poster":"/c/a.jpg","selfie_video":null,"selfie_poster":null})" },
        { CaptureReady { now, { "/c/a.mp4", "/c/a.jpg", fs::path("/c/s.mp4"), fs::path("/c/s.jpg") } },
            R"({"state":"ready","target":)" + target + R"(,"video":"/c/a.mp4","poster":"/c/a.jpg","selfie_video":"/c/s.mp4","selfie_poster":"/c/s.jpg"})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(capture_state_json(c.state), c.expected);
    EXPECT_EQ(capture_target(CaptureIdle {}), nullptr);
    // The target is read through a pointer, so it is taken from the stored case and not from a
    // temporary.
    EXPECT_EQ(capture_target(cases[1].state)->slot, "now");
}

TEST(CaptureState, PathInsideIsComparedByComponent)
{
    struct Case {
        char const* inner;
        char const* folder;
        bool inside;
    };
    // A shared text prefix is not enough: /d/clips2 begins with /d/clips but is another component.
    // Dots are resolved first, so /d/clips/../x.mp4 counts as /d/x.mp4 and is outside, while
    // /d/clips/./a/../b.mp4 counts as /d/clips/b.mp4 and is inside. The folder is not inside
    // itself, and a relative path does not match an absolute folder.
    std::vector<Case> const cases {
        { "/d/clips/a.mp4", "/d/clips", true },
        { "/d/clips/last/a.mp4", "/d/clips/", true },
        { "/d/clips2/a.mp4", "/d/clips", false },
        { "/d/clipsa.mp4", "/d/clips", false },
        { "/d/clips", "/d/clips", false },
        { "/d/clips/../x.mp4", "/d/clips", false },
        { "/d/clips/./a/../b.mp4", "/d/clips", true },
        { "d/clips/a.mp4", "/d/clips", false },
        { "/other/a.mp4", "/d/clips", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(path_is_inside(c.inner, c.folder), c.inside) << c.inner << " in " << c.folder;
}

TEST(CaptureState, RemovingClipFilesSparesFilesOutsideTheClipFolder)
{
    velmarin::testing::TempDir dir;
    auto const clips = dir / "clips";
    fs::create_directories(clips);
    auto const video = clips / "a.mp4";
    auto const poster = dir / "elsewhere.jpg";
    auto const selfie = clips / "s.mp4";
    for (auto const& file : { video, poster, selfie })
        velmarin::testing::write_text(file, "x");
    // The last path was never created, so removal must cope with a missing file. The poster exists
    // but lies outside the folder, and being part of the clip must not be enough to delete it.
    CaptureReady clip { first_clip_offer(), video, poster, selfie, clips / "missing.jpg" };
    remove_clip_files(clips, clip);
    EXPECT_FALSE(fs::exists(video));
    EXPECT_FALSE(fs::exists(selfie));
    EXPECT_TRUE(fs::exists(poster)) << "a file outside the clip folder is never deleted";
}

TEST(CaptureState, LogEventsMoveTheEndpoints)
{
    struct Case {
        char const* name;
        std::optional<std::uint16_t> log;
        std::optional<std::uint16_t> probe;
        std::uint8_t kind;
        std::uint16_t value;
        std::optional<std::uint16_t> log_after;
        std::optional<std::uint16_t> probe_after;
        bool camera_reset;
        bool failed_after;
    };
    // Kind 7 advertises a port, 8 withdraws one and 9 reports a failed start. The camera is reset
    // exactly in the rows where the effective port changes. Advertising 9001 over a probe on 9002
    // moves it from 9002 to 9001 and resets; withdrawing 9001 while the probe is on 9002 leaves it
    // at 9002 and does not.
    std::vector<Case> const cases {
        { "advertise on a fresh start", std::nullopt, std::nullopt, 7, 9001, 9001, std::nullopt, true, false },
        { "advertise replaces a different probe port", std::nullopt, 9002, 7, 9001, 9001, std::nullopt, true, false },
        { "advertise of the probed port keeps it", std::nullopt, 9001, 7, 9001, 9001, 9001, false, false },
        { "withdraw of the probe's port", 9001, 9001, 8, 9001, std::nullopt, std::nullopt, true, false },
        { "withdraw of another port keeps the probe", 9001, 9002, 8, 9001, std::nullopt, 9002, false, false },
        { "withdraw of a port not in use", 9001, std::nullopt, 8, 9005, 9001, std::nullopt, false, false },
        { "osc failed to start", 9001, std::nullopt, 9, 0, 9001, std::nullopt, false, true },
        { "an unrelated kind", 9001, std::nullopt, 1, 0, 9001, std::nullopt, false, false },
    };
    for (auto const& c : cases) {
        // The effective port is the probe's if there is one, otherwise the log's. The failed flag
        // starts as true so that an event clearing it can be seen.
        OscQueryBlock oscquery { c.log, c.probe, c.probe ? c.probe : c.log, true };
        // Every field starts with a value a reset would change, so a partial reset shows.
        CameraBlock camera { CameraState::Open, 2, 10, 20, 1 };
        apply_oscquery_log_event(oscquery, camera, c.kind, c.value);
        EXPECT_EQ(oscquery.log_endpoint, c.log_after) << c.name;
        EXPECT_EQ(oscquery.probe_endpoint, c.probe_after) << c.name;
        EXPECT_EQ(oscquery.effective, c.probe_after ? c.probe_after : c.log_after) << c.name;
        // Kinds 7 and 8 clear the flag and 9 sets it. Any other kind leaves the initial true,
        // which is why the kind 1 row expects true although its failed_after is false.
        EXPECT_EQ(oscquery.osc_start_failed, c.failed_after || (c.kind != 7 && c.kind != 8 && c.kind != 9)) << c.name;
        if (c.camera_reset) {
            EXPECT_EQ(camera.state, CameraState::Unknown) << c.name;
            EXPECT_EQ(camera.failed_reads, 0u) << c.name;
            EXPECT_FALSE(camera.pending_mode || camera.open_seen_at || camera.closed_seen_at) << c.name;
        } else {
            EXPECT_EQ(camera.state, CameraState::Open) << c.name;
            EXPECT_EQ(camera.pending_mode, 2) << c.name;
        }
    }
}

TEST(CaptureState, OwnModeChangeIsNotTakenForThePlayers)
{
    CameraBlock camera;
    // Mode 2 is recorded as the program's own pending change. Seeing it three times must neither
    // alter the state nor use up the pending mark.
    camera.pending_mode = 2;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(observe_camera_mode(camera, 2, 100), CameraState::Unknown);
    EXPECT_EQ(camera.pending_mode, 2);
    EXPECT_FALSE(camera.open_seen_at.has_value());

    // Mode 1 differs from the pending 2, so it is taken as the player's change: the state opens,
    // the time is stamped and the pending mark goes.
    EXPECT_EQ(observe_camera_mode(camera, 1, 200), CameraState::Open);
    EXPECT_FALSE(camera.pending_mode.has_value());
    EXPECT_EQ(camera.open_seen_at, 200u);
    EXPECT_EQ(observe_camera_mode(camera, 0, 300), CameraState::Closed);
    EXPECT_EQ(camera.closed_seen_at, 300u);
    // A negative mode must not open the camera.
    EXPECT_EQ(observe_camera_mode(camera, -4, 400), CameraState::Closed);
    // The same mode 2 that was ignored at the start now opens the camera, because the observation
    // at 200 removed the pending mark.
    EXPECT_EQ(observe_camera_mode(camera, 2, 500), CameraState::Open) << "no pending mode any more";
}
