// SPDX-License-Identifier: MIT
// The text helpers of the program for byte-oriented UTF-8 code: checking, decoding one
// character, stepping over characters, Unicode white space and trimming, lossy decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmarin::utf8 {

/// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid(std::string_view text);

/// The code point starting at byte `at`; U+FFFD for a malformed sequence.
char32_t decode_at(std::string_view text, std::size_t at);

/// Appends the UTF-8 form of the code point `c` (a value up to U+10FFFF) to `out`.
void append(std::string& out, char32_t c);

/// The length in bytes of the character starting at byte `at`: its well-formed sequence,
/// or the malformed bytes that `decode_lossy` replaces by one U+FFFD (at least 1). 0 at or
/// past the end. Stepping by it visits the characters that `decode_at` reads.
std::size_t sequence_length(std::string_view text, std::size_t at);

/// The first `count` characters of `text` (each as `sequence_length` steps).
std::string_view first_characters(std::string_view text, std::size_t count);

/// Whether a code point has Unicode's White_Space property (tab to carriage return, space,
/// U+0085, no-break space, U+1680, U+2000 to U+200A, the line and paragraph separators,
/// U+202F, U+205F and the ideographic space).
bool is_white_space(char32_t c);

/// `text` without White_Space characters at its start and end.
std::string_view trim(std::string_view text);
/// `text` without White_Space characters at its end.
std::string_view trim_end(std::string_view text);

/// The largest character boundary at or before `limit` (`limit` itself when it is one).
std::size_t floor_boundary(std::string_view text, std::size_t limit);

/// Whether a byte is an ASCII letter (A to Z, a to z).
inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// Whether a code point is a letter or a number (an approximation of Unicode's
/// Alphabetic and Numeric properties: punctuation, symbols, spaces and controls are not).
bool is_alphanumeric(char32_t c);

/// The number of code points in well-formed `text`.
std::size_t count_code_points(std::string_view text);

/// `bytes` decoded as UTF-8 with every malformed sequence (its maximal subpart) replaced
/// by U+FFFD.
std::string decode_lossy(std::string_view bytes);

/// The code points of `text`, each malformed sequence read as one U+FFFD.
std::u32string to_code_points(std::string_view text);

/// The UTF-8 form of `code_points` (each a value up to U+10FFFF).
std::string from_code_points(std::u32string_view code_points);

}
