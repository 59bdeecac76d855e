// SPDX-License-Identifier: MIT
// Reading the fakes' numbered pattern back from a fetched frame (bottom-up BGRA).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmarin::testing {

/// A bottom-up BGRA frame as a top-down grey picture.
std::vector<std::uint8_t> grey_of_frame(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height);

/// The pattern number a bottom-up BGRA frame shows.
std::optional<std::uint32_t> frame_number_of(std::span<std::uint8_t const> bgra, std::uint32_t width, std::uint32_t height);

}
