// SPDX-License-Identifier: MIT
// The fake VRChat's Spout senders: while its camera is in mode 2 and streaming, the lens
// sender "VRCSender1" (and, when asked, the face mirror "VRCFaceCamSender") appear after a
// short delay and show 60 numbered frames a second; LookAtMe turns the lens picture to
// the player's colours. The sender directory exists from the start.
#pragma once

#include "core/oscquery.h"
#include "fakes/fake_spout.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmarin::fakes {

struct FakeVrchatSpoutOptions {
    std::uint32_t lens_width { 1920 };
    std::uint32_t lens_height { 1080 };
    bool face_mirror { false };
    std::uint32_t face_width { 1280 };
    std::uint32_t face_height { 720 };
    /// How long after the camera starts streaming the senders appear.
    std::chrono::milliseconds delay { 150 };
};

class FakeVrchatSpout {
public:
    /// Starts the senders' thread; `camera` tells the camera's current state.
    FakeVrchatSpout(FakeVrchatSpoutOptions options, std::function<CameraFlags()> camera);
    ~FakeVrchatSpout();
    FakeVrchatSpout(FakeVrchatSpout const&) = delete;
    FakeVrchatSpout& operator=(FakeVrchatSpout const&) = delete;

    /// With false no sender ever appears (VRChat whose Spout output does not work).
    void set_enabled(bool enabled);
    /// The senders published now.
    std::vector<std::string> published() const;
    /// The lens sender's current frame number (0 without one).
    std::uint32_t lens_frame() const;

private:
    void run();
    FakeVrchatSpoutOptions m_options;
    std::function<CameraFlags()> m_camera;
    FakeSpoutDirectory m_directory;
    mutable std::mutex m_lock;
    std::unique_ptr<FakeSpoutSender> m_lens;
    std::unique_ptr<FakeSpoutSender> m_face;
    std::atomic<bool> m_enabled { true };
    std::atomic<bool> m_stopping { false };
    std::atomic<std::uint32_t> m_lens_frame { 0 };
    std::thread m_thread;
};

}
