// SPDX-License-Identifier: MIT
// The files of the local page folder, compiled into the program as Brotli streams by
// cmake/EmbedAssets.cmake.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmarin {

struct EmbeddedAsset {
    /// "/offline.html".
    std::string_view path;
    std::string_view mime_type;
    std::span<std::uint8_t const> brotli;
};

/// Every embedded file, in the order the build lists them.
std::span<EmbeddedAsset const> embedded_assets();

}
