// SPDX-License-Identifier: MIT
// The capture run with the real recorders against the fake VRChat process ("VRChat.exe"
// with its window and its Spout stand-in) on a private X display.
#include "app/capture_flow/capture_run.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/capture_flow/fake_vrchat_fixture.h"

#include "support/capture_fixture.h"
#include "support/fake_vrchat_clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;

namespace {

// Runs whole captures through run_capture with the real recorders, while a fake VRChat process
// supplies the window, the camera and the Spout frames. The window-capture setting and the
// OSCQuery port choose the road: without a port the window is recorded or the run is refused, with
// one the lens is tried first. Each test starts VRChat, builds the fixture, moves it to recording
// with start_recording, then calls run_capture and checks the log, the state word and the clip
// files.
class CaptureRunRecorders : public velmarin::testing::FakeVrchatTest {
protected:
    void start_vrchat() { FakeVrchatTest::start_vrchat(true); }

    // Auto-posting is off so that a finished clip stays in the ready state, where the tests fetch
    // its files with ready_clip.
    static Settings settings(bool allow_window)
    {
        Settings s = default_settings();
        s.allow_window_capture = allow_window;
        s.auto_post = false;
        return s;
    }
};

// Both pieces must be in the same line. The text between them stays unchecked, which lets a line
// with a measured time in its middle match.
bool logged(CaptureFlowFixture& f, std::string_view start, std::string_view part)
{
    for (auto const& line : f.log().lines()) {
        if (line.starts_with(start) && line.find(part) != std::string::npos)
            return true;
    }
    return false;
}
}

TEST_F(CaptureRunRecorders, WithoutAPortTheWindowRecorderRecordsVrchatsWindow)
{
    start_vrchat();
    CaptureFlowFixture f(settings(true));
    f.start_recording();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, real_capture_devices());

    EXPECT_TRUE(logged(f, "[rec] 録れました: slot=2026-12-16/h12 trigger=toast source=window", "（reason=no_port）"));
    ASSERT_EQ(f.state_word(), "ready");
    // This takes a copy: the lock is a temporary that is released at the end of the statement, and
    // the file checks below run without it.
    auto const ready = *ready_clip(*lock_state(f.engine()));
    EXPECT_TRUE(std::filesystem::is_regular_file(ready.files.video));
    EXPECT_GT(std::filesystem::file_size(ready.files.video), 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(ready.files.poster));
    EXPECT_EQ(ready.files.video.parent_path(), f.engine().clips_dir);
}

TEST_F(CaptureRunRecorders, WithoutAPortAndWithoutWindowCaptureNothingIsRecorded)
{
    start_vrchat();
    CaptureFlowFixture f(settings(false));
    f.start_recording();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, real_capture_devices());

    EXPECT_TRUE(logged(f, "[rec] 録れませんでした: slot=2026-12-16/h12 trigger=toast reason=no_port", "OSC がオフの可能性"));
    EXPECT_EQ(f.state_word(), "armed");
    EXPECT_TRUE(f.clip_files().empty());
}

TEST_F(CaptureRunRecorders, WithAPortTheLensOfTheOpenCameraIsRecorded)
{
    start_vrchat();
    ASSERT_EQ(vrchat->command("camera set 1 0 0"), "ok");
    CaptureFlowFixture f(settings(false));
    // The port belongs to the running process, so VRChat has to be started before it can be handed
    // to the engine.
    f.set_port(vrchat->oscquery_port());
    f.start_recording();
    run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, real_capture_devices());

    EXPECT_TRUE(logged(f, "[rec] 録れました: slot=2026-12-16/h12 trigger=toast source=lens", "ms）"));
    ASSERT_EQ(f.state_word(), "ready");
    auto const ready = *ready_clip(*lock_state(f.engine()));
    EXPECT_GT(std::filesystem::file_size(ready.files.video), 0u);
    // The camera is given back as it was.
    EXPECT_EQ(vrchat->command("camera"), "camera 1 0 0");
}

// The lens's frames stop after its encoder opened; the window recorder takes over under
// the same name. The clip is the window's, and nothing of the lens's recording is left or
// written over it.
TEST_F(CaptureRunRecorders, AFallbackAfterAFailedLensRecordingKeepsOnlyTheWindowsClip)
{
    start_vrchat();
    ASSERT_EQ(vrchat->command("camera set 1 0 0"), "ok");
    CaptureFlowFixture f(settings(true));
    f.set_port(vrchat->oscquery_port());
    f.start_recording();
    // run_capture blocks until the recording is over, so it gets its own thread and this one can
    // cut the frames off halfway.
    std::thread capture([&] {
        run_capture(f.engine(), CaptureTransition::StartRecording, RecordingTrigger::Toast, real_capture_devices());
    });
    // The encoder's log line shows that the lens recording is under way. The result is kept and
    // asserted after the join, because an ASSERT here would leave the function with a joinable
    // thread, and destroying that ends the whole test program.
    bool const lens_open = velmarin::testing::eventually([&] { return f.log().count("[enc] 書き出し: ") >= 1; });
    EXPECT_TRUE(lens_open);
    EXPECT_EQ(vrchat->command("spout off"), "ok");
    capture.join();
    ASSERT_TRUE(lens_open);

    EXPECT_TRUE(logged(f, "[lens] ウィンドウ録画にします（other）: ", "Spout のフレームが取れなくなりました"));
    ASSERT_EQ(f.state_word(), "ready");
    auto const ready = *ready_clip(*lock_state(f.engine()));
    auto const clip = velmarin::testing::read_numbered_clip(ready.files.video);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->width, 640u) << "the window's picture, not the 320x180 lens";
    EXPECT_EQ(clip->height, 360u);
    EXPECT_NEAR(clip->duration, 3.0, 0.3);
    // An encoder thread may outlast run_capture and still write. The file list and the second read
    // of the clip count as final once those threads have ended.
    ASSERT_TRUE(velmarin::testing::encoder_threads_ended());
    auto files = f.clip_files();
    // The listing is sorted to compare it with a fixed order, poster before video.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::filesystem::path> { ready.files.poster, ready.files.video }));
    EXPECT_EQ(velmarin::testing::read_numbered_clip(ready.files.video)->width, 640u) << "still the window's once every writer ended";
}
