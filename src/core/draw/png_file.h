// SPDX-License-Identifier: MIT
// PNG files of finished pictures (8-bit R, G, B, A with straight alpha) and the sample
// pictures' report.
#pragma once

#include "base/result.h"
#include "core/draw/canvas.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::draw {

/// Writes width × height R, G, B, A pixels (straight alpha, rows top to bottom) as a PNG
/// file. Fails when the buffer is shorter than the picture or the file cannot be written.
Result<void> write_png_rgba(
    std::filesystem::path const& path, std::span<std::uint8_t const> pixels, std::uint32_t width, std::uint32_t height);

/// The 8-bit R, G, B, A pixels (straight alpha) of a PNG in memory, with its size; empty
/// when it does not decode.
std::vector<std::uint8_t> decode_png_rgba(std::span<unsigned char const> png, std::uint32_t& width, std::uint32_t& height);

/// Saves `image` as "<folder>/<name>.png" and appends its report line: "<name>.png WxH ok",
/// or "... CLIPPED: [..]" listing the texts that did not fit (each one counted as a
/// problem). A buffer of the wrong size or a failed write becomes a report line and one
/// problem. Never fails towards the caller.
void save_sample_png(std::filesystem::path const& folder, std::string_view name, CanvasImage const& image,
    std::uint32_t width, std::uint32_t height, std::string& report, std::uint64_t& problems);

/// The texts as a list of quoted strings: ["a", "b"] (escaped as JSON strings).
std::string quoted_list(std::span<std::string const> texts);

}
