// SPDX-License-Identifier: MIT
#include "support/media.h"

#include "core/photo.h"
#include "core/small_video/h264_writer.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <random>
#include <sstream>

namespace velmarin::testing {

// Makes synthetic frames, clips and still pictures, and reads finished video files back through
// ffprobe or from their raw bytes. A test clip takes its frames from the NV12 generator and hands
// them to the H.264 writer in time order. The probe runs two ffprobe commands through the shell
// helper and parses the text they print, while the box and encoder readers load the whole file and
// scan it. Nothing is kept between calls, and the noise has a fixed seed, so equal arguments give
// equal pictures.
std::vector<std::uint8_t> make_nv12_frame(std::uint32_t width, std::uint32_t height, std::uint32_t index)
{
    std::vector<std::uint8_t> out(std::size_t(width) * height * 3 / 2);
    // Luma stays between 16 and 215, and each step of index shifts the diagonal pattern by four
    // pixels: in row 0, x = 4 of frame 0 and x = 0 of frame 1 are both 20.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            out[std::size_t(y) * width + x] = static_cast<std::uint8_t>(16 + ((x + y + index * 4) % 200));
    // The UV plane follows the width * height luma bytes and has rows of the same length, as a
    // half-width row holds two bytes per sample. A 4 × 2 frame has luma in bytes 0 to 7 and its
    // one UV row in bytes 8 to 11.
    std::uint8_t* uv = out.data() + std::size_t(width) * height;
    for (std::uint32_t y = 0; y < height / 2; ++y)
        for (std::uint32_t x = 0; x < width / 2; ++x) {
            uv[std::size_t(y) * width + 2 * x] = static_cast<std::uint8_t>(64 + (x + index) % 128);
            uv[std::size_t(y) * width + 2 * x + 1] = static_cast<std::uint8_t>(64 + (y + index) % 128);
        }
    return out;
}

std::optional<std::string> run_command(std::string const& command)
{
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    // The pipe is drained to its end before pclose waits for the command, which could otherwise
    // block on a full pipe.
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        return std::nullopt;
    return out;
}

std::optional<ProbedVideo> probe_video(std::filesystem::path const& path)
{
    // Without wrappers ffprobe prints one key=value pair a line, such as width=640, which the loop
    // below splits at the first equals sign.
    auto stream = run_command("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,width,height "
                              "-of default=noprint_wrappers=1 '"
        + path.string() + "'");
    if (!stream)
        return std::nullopt;
    ProbedVideo video;
    std::istringstream lines(*stream);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        auto key = line.substr(0, eq);
        auto value = line.substr(eq + 1);
        if (key == "codec_name")
            video.codec = value;
        else if (key == "profile")
            video.profile = value;
        else if (key == "width")
            video.width = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "height")
            video.height = static_cast<std::uint32_t>(std::stoul(value));
    }
    auto frames = run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 '" + path.string() + "'");
    if (!frames)
        return std::nullopt;
    std::istringstream pts(*frames);
    for (std::string line; std::getline(pts, line);) {
        // A frame without a time stamp is printed as N/A, on which stoll would throw. It is left
        // out, so the list can be shorter than the number of frames.
        if (!line.empty() && line != "N/A")
            video.frame_pts.push_back(std::stoll(line));
    }
    return video;
}

std::vector<std::string> top_level_boxes(std::filesystem::path const& path)
{
    std::string bytes = read_text(path);
    std::vector<std::string> out;
    std::size_t at = 0;
    // A box starts with a 32-bit big-endian size, which counts the header too, and a
    // four-character type. Fewer than 8 bytes left cannot hold another header.
    while (at + 8 <= bytes.size()) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])); };
        std::uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        out.push_back(bytes.substr(at + 4, 4));
        // Size 1 means that the real size follows the type as a 64-bit number; size 0 means that
        // the box runs to the end of the file.
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (std::size_t i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        // A size smaller than the header cannot lead to a next box, and 0 would repeat this one
        // forever. The type read here stays in the list.
        if (size < 8)
            break;
        at += size;
    }
    return out;
}

std::string encoder_setting(std::filesystem::path const& path, std::string const& key)
{
    std::string const bytes = read_text(path);
    auto const options = bytes.find("options: ");
    if (options == std::string::npos)
        return {};
    // The blank and the equals sign make the key match as a whole: "me" does not match inside
    // "subme=2". The first setting is found too, through the blank that ends "options: ".
    auto const at = bytes.find(" " + key + "=", options);
    if (at == std::string::npos)
        return {};
    auto const value = at + key.size() + 2;
    // The explicit length 2 keeps the null byte in the set, so the last setting ends where the
    // text does.
    auto const end = bytes.find_first_of(std::string_view(" \0", 2), value);
    return bytes.substr(value, end == std::string::npos ? std::string::npos : end - value);
}

bool write_test_clip(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height, std::uint32_t frames)
{
    auto writer = open_h264_writer(path, width, height, 30, 1, 2'000'000);
    if (!writer)
        return false;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Sample i starts where the one before it ends: sample 3 starts at 999'999.
        if (!write_nv12_sample(*writer, make_nv12_frame(width, height, i), std::int64_t(i) * 333'333, 333'333))
            return false;
    }
    return finalize_h264_writer(*writer).has_value();
}

std::string test_jpeg(std::uint32_t width, std::uint32_t height, bool noise)
{
    Picture picture { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3) };
    std::mt19937 random(7);
    // Without noise all three channels get the same value, rising with the column: a width of 4
    // gives 0, 63, 127 and 191.
    for (std::size_t i = 0; i < picture.rgb.size(); ++i)
        picture.rgb[i] = noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>((i / 3 % width) * 255 / width);
    auto jpeg = encode_fitted_jpeg(picture, std::max(width, height), 95);
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

std::string png_header_only(std::uint32_t width, std::uint32_t height)
{
    auto const put32 = [](std::string& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    auto const add_chunk = [&](std::string const& type_and_data) {
        // The checksum covers the chunk's type and data but not its length field.
        std::uint32_t crc = 0xFFFFFFFF;
        for (char c : type_and_data) {
            crc ^= static_cast<std::uint8_t>(c);
            // The subtraction gives a mask of all ones when the lowest bit is set and zero
            // otherwise, so the polynomial is applied without a branch.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320 & (0U - (crc & 1)));
        }
        // The length leaves out the four type bytes: 13 for the header chunk, 0 for IDAT.
        put32(png, static_cast<std::uint32_t>(type_and_data.size() - 4));
        png += type_and_data;
        put32(png, ~crc);
    };
    std::string header = "IHDR";
    put32(header, width);
    put32(header, height);
    header += std::string { 8, 6, 0, 0, 0 }; // 8-bit RGBA, no interlace
    add_chunk(header);
    add_chunk("IDAT"); // where the picture data would start
    return png;
}

}
