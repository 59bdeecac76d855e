// SPDX-License-Identifier: MIT
// Line breaking of the VR pictures' texts with Japanese rules: no line starts with closing
// punctuation or small kana, none ends with an opening bracket, and the careful mode
// prefers breaks after punctuation and particles and at zero-width spaces the author
// placed. The breakers take the fit test of one line from the caller, so the rules hold
// whatever measures the text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::draw {

/// May not start a line.
bool is_no_break_before(char32_t c);
/// May not end a line.
bool is_no_break_after(char32_t c);
/// Closing brackets, full and half width.
bool is_closing_bracket(char32_t c);
/// The particles a line may end after: は が を に へ と で の も や.
bool is_particle(char32_t c);
/// Punctuation a line may end after.
bool is_break_after_punct(char32_t c);
/// Full-width opening brackets, before which a line may end.
bool is_opening_bracket(char32_t c);
/// U+3041 to U+309F.
bool is_hiragana(char32_t c);
/// Code points from U+1100 on (kana, kanji, Hangul and the like).
bool is_wide(char32_t c);

/// The zero-width space authors put into texts as a break hint.
inline constexpr char32_t break_hint = U'\u200B';

/// Whether a line may end before character `p` of one paragraph in the careful mode.
bool is_break_opportunity(std::u32string_view c, std::size_t p);

/// How freely `break_lines` breaks.
enum class BreakMode : std::uint8_t {
    /// Between any two wide characters and after spaces, within the kinsoku rules.
    Loose = 0,
    /// Only at the opportunities of `is_break_opportunity`.
    Careful = 1,
};

/// Whether the characters given, as one line, fit the width.
using LineFits = std::function<bool(std::u32string_view line)>;

/// Breaks each paragraph of `text` (split at line feeds) into lines that fit; the result
/// joins the lines with line feeds and keeps the zero-width spaces. A single character
/// that does not fit forms a line of its own.
std::u32string break_lines(std::u32string_view text, BreakMode mode, LineFits const& fits);

/// The lines of the guide cards' texts: the whole text as one paragraph (line feeds are
/// ordinary characters), broken in the careful mode, fitted without its zero-width spaces.
struct TextLines {
    /// Each line without zero-width spaces.
    std::vector<std::u32string> lines;
    /// Some line had no break opportunity and was cut where the kinsoku rules allowed.
    bool forced { false };
};
TextLines break_text_lines(std::u32string_view text, LineFits const& fits_plain);

/// `text` without zero-width spaces.
std::u32string without_break_hints(std::u32string_view text);

}
