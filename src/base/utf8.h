// SPDX-License-Identifier: MIT
// Small UTF-8 helpers for byte-oriented text code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmarin::utf8 {

/// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid(std::string_view text);

/// The code point starting at byte `at`; U+FFFD for a malformed sequence.
char32_t decode_at(std::string_view text, std::size_t at);

/// The largest character boundary at or before `limit` (`limit` itself when it is one).
std::size_t floor_boundary(std::string_view text, std::size_t limit);

/// Whether a code point is a letter or a number (an approximation of Unicode's
/// Alphabetic and Numeric properties: punctuation, symbols, spaces and controls are not).
bool is_alphanumeric(char32_t c);

/// The number of code points in well-formed `text`.
std::size_t count_code_points(std::string_view text);

/// `bytes` decoded as UTF-8 with every malformed sequence (its maximal subpart) replaced
/// by U+FFFD.
std::string decode_lossy(std::string_view bytes);

}
