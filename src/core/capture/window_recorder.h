// SPDX-License-Identifier: MIT
// Recording VRChat's window for 3 seconds when its camera lens cannot be used: the window
// is captured frame by frame, every frame is cut to the client area (the game picture
// without the window manager's frame), encoded, and the first encoded frame becomes the
// poster. Also raising VRChat's window to the front.
#pragma once

#include "base/result.h"
#include "core/capture/frame_pixels.h"
#include "core/capture/recorded_clip.h"
#include "core/encoder/clip_encoder.h"
#include "core/time_source.h"
#include "platform/window_capture.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarin {

/// Where the client area lies in the captured picture of the window's frame: its corner
/// relative to the frame's corner, and its size.
struct ClientCrop {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t w { 0 };
    std::int32_t h { 0 };
    bool operator==(ClientCrop const&) const = default;
};

/// "ClientCrop { x: 8, y: 31, w: 1920, h: 1080 }".
std::string client_crop_text(ClientCrop const& crop);

/// The path that finishing the encoder reported, shared by the recorder and its handler.
struct WrittenVideo {
    std::mutex lock;
    std::optional<std::filesystem::path> path;
};

/// The frame handler's state, used on the capture's thread only.
struct WindowFrameHandler {
    std::optional<ClipEncoder> clip_encoder;
    bool encoder_opened { false };
    std::uint32_t enc_width { 0 };
    std::uint32_t enc_height { 0 };
    std::optional<std::filesystem::path> poster_path;
    std::optional<std::int64_t> started; // monotonic milliseconds of `time`
    ClientCrop crop;
    std::filesystem::path video_path;
    std::shared_ptr<WrittenVideo> written_video;
    std::chrono::milliseconds duration { 3000 };
    std::shared_ptr<TimeSource> time { system_time_source() };
};

/// Handles one captured frame: cuts it to the crop, opens the encoder with the first
/// usable frame, writes the poster from the first encoded frame, encodes (handing the
/// picture over whole when the crop is the frame and the encoder writes with the hardware
/// engine alone), then `finish_when_due`.
Result<void> on_window_frame(WindowFrameHandler& handler, platform::CapturedFrame const& frame,
    platform::CaptureControl& control);

/// Once the recording has run for its duration: finishes the encoder, keeps its reported
/// path in `written_video`, and asks the capture to stop.
Result<void> finish_when_due(WindowFrameHandler& handler, platform::CaptureControl& control);

/// What the window recorder runs on.
struct WindowRecorderEnv {
    std::shared_ptr<TimeSource> time { system_time_source() };
    /// Stops the capture from outside (a recording the capture flow gave up on); the
    /// recording then fails and leaves no files.
    std::shared_ptr<platform::CaptureControl> control { std::make_shared<platform::CaptureControl>() };
};

/// Records "{name}.mp4" and "{name}.jpg" in `dir` from VRChat's window; blocks for the
/// whole recording. Errors carry the words the capture flow sorts by: "見つかりません"
/// (no VRChat window), "最小化" (minimised or too small), "録画に失敗しました" (the capture
/// failed or ended without a finished file; then no file of the recording is left).
Result<RecordedClip> record_window_clip(std::filesystem::path const& dir, std::string const& name,
    WindowRecorderEnv const& env = {});

/// Raises VRChat's window to the front when there is one; nothing is reported.
void bring_vrchat_to_front();

/// Deletes the video, the poster and the video's software side copy, ignoring errors.
void discard_recording_files(std::filesystem::path const& video, std::filesystem::path const& poster);

/// The crop clipped to a frame of `width` × `height`: its left and top, and the size that
/// lies inside the frame.
struct CropInFrame {
    std::uint32_t left { 0 };
    std::uint32_t top { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};
CropInFrame clip_crop(ClientCrop const& crop, std::uint32_t width, std::uint32_t height);

}
