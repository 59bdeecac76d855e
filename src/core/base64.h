// SPDX-License-Identifier: MIT
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding), and the unpadded
// base64url form.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::base64 {

/// The padded base64 text of `bytes`.
std::string encode(std::span<std::uint8_t const> bytes);
/// The base64url text of `bytes` ("-" and "_" for "+" and "/") without padding.
std::string encode_url(std::span<std::uint8_t const> bytes);

/// Decodes canonical padded base64: the length must be a multiple of 4, padding only at
/// the end and exactly as much as needed, no other characters (no white space), and the
/// unused bits of the last character must be zero. The error describes the fault.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}
