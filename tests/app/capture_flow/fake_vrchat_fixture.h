// SPDX-License-Identifier: MIT
// Tests of the capture flow with the real recorders against the fake VRChat process
// ("VRChat.exe" with its window and its Spout stand-in) on a private X display.
#pragma once

#include "core/encoder/clip_encoder.h"
#include "core/encoder/encoder_verdict.h"
#include "fakes/fake_vrchat_process.h"
#include "support/private_display.h"
#include "support/spout_session.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmarin::testing {

class FakeVrchatTest : public ::testing::Test {
protected:
    /// Skips without an X display; the software encoder with a known adapter name.
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
        set_env("VELMARIN_ENCODER", nullptr);
        set_env("VELMARIN_FORCE_HW_ENCODER_HANG", nullptr);
        testing_hooks::set_gpu_adapter_name("Test GPU");
        testing_hooks::reset_encoder_verdict();
    }
    void TearDown() override { testing_hooks::reset_encoder_verdict(); }

    /// Starts the fake VRChat with its 640x360 window and a 320x180 lens sender.
    void start_vrchat(bool window_frames)
    {
        using namespace std::chrono_literals;
        fakes::FakeVrchatProcessOptions options;
        options.window = fakes::FakeX11WindowLook { "VRChat", "UnityWndClass", 0, 0, 640, 360 };
        options.window_frames = window_frames;
        options.spout = fakes::FakeVrchatSpoutOptions { 320, 180, false, 1280, 720, 150ms };
        vrchat.emplace(options);
    }

    SpoutSession session;
    PrivateDisplay display;
    std::optional<fakes::FakeVrchatProcess> vrchat;
};

}
