// SPDX-License-Identifier: MIT
// Shaping the texts of a diagnostic report: long lines cut by characters, blocks held to a
// byte budget at line starts, and the test for VRChat's OSC lines. All work on UTF-8 and
// never split a character.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// The mark `keep_head` puts after a cut head (22 bytes).
inline constexpr std::string_view report_cut_mark = "…（以下省略）\n";

/// A text of at most `n` characters unchanged; a longer one as its first `n` characters
/// followed by "…(+removed)".
std::string truncate_chars_with_count(std::string_view text, std::size_t n);

/// Whether a VRChat log line is about OSC: it holds none of VRChat's world and player
/// words, and "OSC" stands in it after a non-letter and before anything but a lower-case
/// letter ("OSC", "OSCQuery", "[OSC]" count; "OSCar", "xOSC" do not).
bool is_osc_line(std::string_view line);

/// The OSC lines of `lines`, in order, each cut to 1,000 characters.
std::vector<std::string> keep_osc_lines(std::span<std::string const> lines);

/// Every line (split at LF, an empty piece after a final LF kept) cut to 1,000 characters.
std::string cut_long_lines(std::string_view text);

/// A text of at most `max` bytes unchanged; otherwise its whole lines that end before
/// byte max - 22, followed by `report_cut_mark`.
std::string keep_head(std::string_view text, std::size_t max);

/// Appends LF to a text that is not empty and does not end with one.
std::string end_with_newline(std::string_view text);

/// A text of at most `max` bytes unchanged; otherwise its tail of at most `max` bytes from
/// a line start (empty when no line starts there).
std::string keep_tail(std::string_view text, std::size_t max);

}
