// SPDX-License-Identifier: MIT
// Reading a clip back as a test sees it: its duration, each frame's time and picture
// (decoded by the ffmpeg command-line tools, scaled to a small grey picture).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velmarin::testing {

/// One decoded frame: its presentation time and a grey picture of the asked size.
struct DecodedFrame {
    double time { 0 };
    std::vector<std::uint8_t> grey;
};

struct DecodedClip {
    double duration { 0 }; // seconds, as the container says
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<DecodedFrame> frames;
};

/// Decodes every frame of `path` scaled to `width` × `height`; nothing when the tools fail.
std::optional<DecodedClip> decode_clip(std::filesystem::path const& path, std::uint32_t width = 320, std::uint32_t height = 180);

}
