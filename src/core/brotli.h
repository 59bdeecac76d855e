// SPDX-License-Identifier: MIT
// Brotli streams (RFC 7932): the stored form of the embedded local pages.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>

namespace velmarin {

/// Decompresses one whole Brotli stream. Fails on a damaged or truncated stream, on bytes
/// after its end, and when the output would pass `max_bytes`.
Result<std::string> brotli_decompress(std::span<std::uint8_t const> compressed, std::size_t max_bytes);

}
