// SPDX-License-Identifier: MIT
#include "support/video_frames.h"

#include "support/media.h"

#include <sstream>

namespace velmarin::testing {

// Runs ffprobe for the duration, size and frame times and ffmpeg for the pictures, then pairs the
// two streams by position. The clip's width and height are the source's, while each grey picture
// has the size asked for.
std::optional<DecodedClip> decode_clip(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height)
{
    std::string const quoted = "'" + path.string() + "'";
    auto duration = run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted);
    auto size = run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + quoted);
    auto times = run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + quoted);
    // Raw grey output has one byte per pixel and no headers, so picture n starts at n × width ×
    // height.
    auto pictures = run_command("ffmpeg -v error -i " + quoted + " -vf scale=" + std::to_string(width) + ":"
        + std::to_string(height) + " -f rawvideo -pix_fmt gray -");
    if (!duration || !size || !times || !pictures)
        return std::nullopt;
    DecodedClip clip;
    clip.duration = std::stod(*duration);
    char comma = 0;
    // Reads text such as "1920,1080", with the char taking the comma.
    std::istringstream(*size) >> clip.width >> comma >> clip.height;
    std::size_t const frame_bytes = std::size_t(width) * height;
    std::istringstream lines(*times);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line == "N/A")
            continue;
        // Stops when no whole picture is left for this time. At 320 × 180 a picture is 57,600
        // bytes, so the third needs 172,800.
        if ((index + 1) * frame_bytes > pictures->size())
            break;
        DecodedFrame frame;
        frame.time = std::stod(line);
        frame.grey.assign(pictures->begin() + static_cast<std::ptrdiff_t>(index * frame_bytes),
            pictures->begin() + static_cast<std::ptrdiff_t>((index + 1) * frame_bytes));
        clip.frames.push_back(std::move(frame));
        ++index;
    }
    return clip;
}

}
