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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace velmarin::testing {

/// The names of the files in `folder`, sorted.
inline std::vector<std::string> files_in(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Waits (at most `limit`) until no thread of the video encoder runs in this process:
/// its software writers, its hardware engine's worker and the threads that finish or
/// release an engine. Whether they all ended.
inline bool encoder_threads_ended(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto running = [] {
        std::error_code ec;
        for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            // The kernel keeps 15 bytes of "velmarin-cpu-encoder", "velmarin-gpu-transcode",
            // "velmarin-encoder-finish" and "velmarin-encoder-drop".
            if (name == "velmarin-cpu-en" || name == "velmarin-gpu-tr" || name == "velmarin-encode")
                return true;
        }
        return false;
    };
    return velmarin::testing::eventually([&] { return !running(); }, limit);
}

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
