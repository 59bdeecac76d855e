// SPDX-License-Identifier: MIT
// The preview run's sample clips and their posters, made by the ffmpeg command line from a
// solid colour each (colours the phone pictures' pixel checks look for), in
// "<folder>/clips/<name>.mp4" and "<folder>/clips/<name>-poster.jpg".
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

/// A poster's colour: its clip's colour at half strength, so a poster tells itself from a
/// video frame.
inline std::array<std::uint8_t, 3> poster_colour(std::string_view name)
{
    auto rgb = clip_colour(name);
    for (auto& channel : rgb)
        channel = static_cast<std::uint8_t>(channel / 2);
    return rgb;
}

/// The colour source of the ffmpeg command line: "color=c=0xRRGGBB:s=320x180".
inline std::string solid_source(std::array<std::uint8_t, 3> rgb)
{
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return std::string("color=c=") + colour + ":s=320x180";
}

/// Writes one 2 s clip of 30 frames a second in a solid colour.
inline void write_solid_clip(std::filesystem::path const& path, std::array<std::uint8_t, 3> rgb)
{
    auto const made = testing::run_command({ "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               solid_source(rgb) + ":r=30:d=2", "-c:v", "libx264",
                                               "-pix_fmt", "yuv420p", "-qp", "0", path.string() },
        std::chrono::seconds(60));
    ASSERT_EQ(made.status, 0) << "ffmpeg could not write " << path;
}

/// Writes one 320 x 180 JPEG picture in a solid colour.
inline void write_solid_poster(std::filesystem::path const& path, std::array<std::uint8_t, 3> rgb)
{
    auto const made = testing::run_command({ "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               solid_source(rgb), "-frames:v", "1", "-q:v", "2", path.string() },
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

/// The five sample clips' posters, "<folder>/clips/<name>-poster.jpg", each in its
/// `poster_colour`.
inline void write_sample_posters(std::filesystem::path const& folder)
{
    std::filesystem::create_directories(folder / "clips");
    for (auto const& clip : sample_clip_colours)
        write_solid_poster(folder / "clips" / (std::string(clip.name) + "-poster.jpg"), poster_colour(clip.name));
}

}
