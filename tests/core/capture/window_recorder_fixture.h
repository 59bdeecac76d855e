// SPDX-License-Identifier: MIT
// What the window recorder's tests start from: a private display for the fake VRChat's
// window, besides what every recorder test has.
#pragma once

#include "core/capture/window_recorder.h"
#include "fakes/fake_vrchat_process.h"
#include "support/capture_fixture.h"
#include "support/private_display.h"

#include <gtest/gtest.h>

#include <future>

namespace velmarin::testing {

class WindowRecorderTest : public CaptureFixture {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
    }
    void TearDown() override { platform::testing_hooks::set_capture_settings_unavailable(false, false); }

    void start_vrchat(std::string name = "VRChat.exe", std::string window_class = "UnityWndClass")
    {
        fakes::FakeVrchatProcessOptions options;
        options.name = std::move(name);
        options.window = fakes::FakeX11WindowLook { "VRChat", std::move(window_class), 0, 0, 1280, 720 };
        options.window_frames = true;
        vrchat.emplace(options);
    }

    // Starts a recording on a thread of its own and waits for its first frame.
    std::future<Result<RecordedClip>> record_until_first_frame(WindowRecorderEnv env = {})
    {
        auto recording = std::async(std::launch::async, [this, env] { return record_window_clip(dir.path(), "clip-1", env); });
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "clip-1.jpg"); })) << "no first frame";
        return recording;
    }

    static std::string error_of(Result<RecordedClip> const& result) { return result ? "ok" : result.error().full_text(); }

    PrivateDisplay display;
    std::optional<fakes::FakeVrchatProcess> vrchat;
};

}
