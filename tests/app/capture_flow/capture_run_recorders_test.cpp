// SPDX-License-Identifier: MIT
// The capture run with the real recorders against the fake VRChat process ("VRChat.exe"
// with its window and its Spout stand-in) on a private X display.
#include "app/capture_flow/capture_run.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/capture_flow/fake_vrchat_fixture.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;

namespace {

class CaptureRunRecorders : public velmarin::testing::FakeVrchatTest {
protected:
    void start_vrchat() { FakeVrchatTest::start_vrchat(true); }

    static Settings settings(bool allow_window)
    {
        Settings s = default_settings();
        s.allow_window_capture = allow_window;
        s.auto_post = false;
        return s;
    }
};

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
