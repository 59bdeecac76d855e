// SPDX-License-Identifier: MIT
// The preview run's sample clips, made by the ffmpeg command line from a solid colour each
// (a colour the phone pictures' pixel checks look for), in "<folder>/clips/<name>.mp4".
#pragma once

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmarin::vr::samples {

struct SampleClipColour {
    std::string_view name;
    std::array<std::uint8_t, 3> rgb;
};

inline constexpr std::array<SampleClipColour, 5> sample_clip_colours { {
    { "aquarium", { 30, 100, 200 } },
    { "beach", { 230, 200, 80 } },
    { "cafeday", { 180, 100, 60 } },
    { "lake", { 40, 160, 120 } },
    { "lanterns", { 220, 40, 80 } },
} };

inline std::array<std::uint8_t, 3> clip_colour(std::string_view name)
{
    for (auto const& clip : sample_clip_colours) {
        if (clip.name == name)
            return clip.rgb;
    }
    ADD_FAILURE() << "no sample clip " << name;
    return {};
}

/// Writes one 2 s clip of 30 frames a second in a solid colour.
inline void write_solid_clip(std::filesystem::path const& path, std::array<std::uint8_t, 3> rgb)
{
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    auto const made = testing::run_command({ "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               std::string("color=c=") + colour + ":s=320x180:r=30:d=2", "-c:v", "libx264",
                                               "-pix_fmt", "yuv420p", "-qp", "0", path.string() },
        std::chrono::seconds(60));
    ASSERT_EQ(made.status, 0) << "ffmpeg could not write " << path;
}

/// The five sample clips in "<folder>/clips".
inline void write_sample_clips(std::filesystem::path const& folder)
{
    std::filesystem::create_directories(folder / "clips");
    for (auto const& clip : sample_clip_colours)
        write_solid_clip(folder / "clips" / (std::string(clip.name) + ".mp4"), clip.rgb);
}

}
