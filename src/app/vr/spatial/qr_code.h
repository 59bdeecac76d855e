// SPDX-License-Identifier: MIT
// The QR codes of the panel's invite page: a text encoded as one segment (numeric,
// alphanumeric or byte mode chosen from the whole text) in the smallest version that holds
// it at level M, the level then raised to Q and H while the data still fits, the mask with
// the lowest penalty; drawn centred in a rect with whole-pixel modules and a quiet zone of
// two modules.
#pragma once

#include "core/draw/canvas.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmarin::vr {

/// The error correction levels the encoder picks from, lowest first.
enum class QrLevel : std::uint8_t {
    M = 0,
    Q = 1,
    H = 2,
};

/// How the text's characters are packed.
enum class QrMode : std::uint8_t {
    None = 0, // an empty text: no segment
    Numeric = 1,
    Alphanumeric = 2,
    Byte = 3,
};

/// An encoded symbol: size × size modules, row by row, 1 for dark.
struct QrSymbol {
    std::int32_t version { 1 };
    QrLevel level { QrLevel::M };
    QrMode mode { QrMode::None };
    std::int32_t mask { 0 };
    std::int32_t size { 21 };
    std::vector<std::uint8_t> modules;

    bool dark(std::int32_t row, std::int32_t column) const
    {
        return modules[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(column)] != 0;
    }
};

/// The mode of a text: none for an empty text, numeric for digits only, alphanumeric for
/// the 45 characters "0-9", "A-Z" and " $%*+-./:" only, else byte.
QrMode qr_mode_of(std::string_view text);

/// The symbol of `text`; none when it is too long for version 40 at level M.
std::optional<QrSymbol> qr_encode(std::string_view text);

/// Where a symbol of `size` modules lands in `rect`: the module size (at least 1) and the
/// square of the symbol with its quiet zone of two modules on every side, centred.
struct QrPlacement {
    std::int32_t module { 1 };
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t side { 0 };
};
QrPlacement qr_placement(draw::PixelRect rect, std::int32_t size);

/// Draws the code of `text` in `rect`: a white square, then the dark modules in black.
/// Nothing for a text too long for any version.
void draw_qr_code(draw::GdiCanvas& canvas, std::string_view text, draw::PixelRect rect);

}
