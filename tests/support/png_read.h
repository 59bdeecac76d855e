// SPDX-License-Identifier: MIT
// PNG files read back with libpng, for tests of the pictures the program writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmarin::testing {

/// The file's pixels as 8-bit R, G, B, A with its size; empty when libpng cannot read it.
std::vector<std::uint8_t> read_png_rgba(std::filesystem::path const& path, std::uint32_t& width, std::uint32_t& height);

}
