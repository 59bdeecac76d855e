// SPDX-License-Identifier: MIT
// What every recorder test starts from: a Spout session of its own, a log to read back,
// a folder for the clips, and the video encoder in its first-run state (no verdict yet,
// no switches from the environment).
#pragma once

#include "core/encoder/clip_encoder.h"
#include "core/encoder/encoder_verdict.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/spout_session.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace velmarin::testing {

class CaptureFixture : public ::testing::Test {
protected:
    CaptureFixture()
    {
        set_env("VELMARIN_ENCODER", nullptr);
        set_env("VELMARIN_FORCE_HW_ENCODER_HANG", nullptr);
        velmarin::testing_hooks::set_gpu_adapter_name("Test GPU");
        velmarin::testing_hooks::reset_encoder_verdict();
    }
    ~CaptureFixture() override { velmarin::testing_hooks::reset_encoder_verdict(); }

    /// Waits (in small steps, at most `limit`) until `done` holds; whether it did.
    static bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return velmarin::testing::eventually(done, limit);
    }

    SpoutSession session;
    LogCapture log;
    TempDir dir;
};

}
