// SPDX-License-Identifier: MIT
// Helpers for tests of video files: synthetic frames, ffprobe readings, box order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

/// An NV12 frame (Y plane, then interleaved UV) with a pattern that moves with `index`.
std::vector<std::uint8_t> make_nv12_frame(std::uint32_t width, std::uint32_t height, std::uint32_t index);

/// What ffprobe says about the first video stream of a file.
struct ProbedVideo {
    std::string codec;
    std::string profile;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::int64_t> frame_pts; // decoded frames in presentation order
};

/// A clip of `frames` frames at 30 a second written with the program's own H.264 writer;
/// false when it could not be written.
bool write_test_clip(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height, std::uint32_t frames);

/// The bytes of a JPEG (quality 95) of a smooth gradient, or of noise; empty on failure.
std::string test_jpeg(std::uint32_t width, std::uint32_t height, bool noise = false);

/// The first bytes of a PNG that declares width × height pixels: the signature, a correct
/// header chunk and an empty data chunk, without any picture data.
std::string png_header_only(std::uint32_t width, std::uint32_t height);

/// Runs ffprobe on `path`; nothing when it fails.
std::optional<ProbedVideo> probe_video(std::filesystem::path const& path);

/// The four-character types of the file's top-level boxes, in order.
std::vector<std::string> top_level_boxes(std::filesystem::path const& path);

/// The value of `key` among the software encoder's settings, which it writes as text into
/// the stream ("... subme=2 ..."); empty when the file holds no such setting.
std::string encoder_setting(std::filesystem::path const& path, std::string const& key);

/// Runs a shell command and returns its standard output; nothing on a non-zero exit.
std::optional<std::string> run_command(std::string const& command);

}
