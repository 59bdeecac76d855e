// SPDX-License-Identifier: MIT
// Size fitting of the VR pictures' texts: every text has a largest and a smallest size and
// shrinks in 2 px steps until it fits its box; wrapped texts are broken by the Japanese
// line breakers first. The loops take their measurements from a `TextMeasurer`, which the
// canvas implements with its fonts.
#pragma once

#include "core/draw/line_break.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmarin::draw {

/// A measured text's extent in pixels.
struct TextExtent {
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    bool operator==(TextExtent const&) const = default;
};

/// Measures texts in the font of a size and weight.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    /// The extent of `text` (UTF-8) at `size` px: on one line (line feeds still break)
    /// when `wrap` is false, else broken at `width` px.
    virtual TextExtent measure(std::int32_t size, bool bold, std::string_view text, std::int32_t width, bool wrap) = 0;
};

/// The largest font size in px; the fitting loops take sizes outside 1 to this as those
/// bounds.
inline constexpr std::int32_t max_font_size = 4096;

/// A wrapped text fitted into a box.
struct WrappedFit {
    std::string text; // the lines joined by line feeds (zero-width spaces kept)
    std::int32_t size { 0 };
    std::int32_t height { 0 };
    bool fits { false };
};

/// A line-limited text fitted to a width.
struct LinesFit {
    std::string text; // the lines joined by line feeds, without zero-width spaces
    std::int32_t size { 0 };
    std::int32_t height { 0 };
    bool fits { false };
};

/// The size of a bold text in a box.
struct FitResult {
    std::int32_t size { 0 };
    bool wrapped { false };
    std::int32_t height { 0 };
};

/// The size a one-line text is drawn at, and whether it fitted there.
struct SingleLineFit {
    std::int32_t size { 0 };
    bool fits { false };
};

/// The lines of `text` that fit `width` at `size`, joined by line feeds.
std::string break_lines(TextMeasurer& measurer, std::int32_t size, bool bold, std::string_view text, std::int32_t width,
    BreakMode mode);

/// The one-line loop: from `max_size` down in 2 px steps while above `min_size`; stops at
/// the first size that fits (so an odd max − min ends at min − 1).
SingleLineFit fit_single_line(TextMeasurer& measurer, std::string_view text, std::int32_t width, std::int32_t height,
    std::int32_t max_size, std::int32_t min_size, bool bold);

/// The largest size at which the careful breaking fits the box, else the largest at which
/// the loose breaking does, else the loose breaking at `min_size` (not fitting).
WrappedFit fit_wrapped_text(TextMeasurer& measurer, std::string_view text, std::int32_t width, std::int32_t box_height,
    std::int32_t max_size, std::int32_t min_size, bool bold);

/// The guide cards' layout: the careful breaking of the whole text at the largest size
/// with at most `max_lines` lines and no forced cut, else at `min_size`.
LinesFit fit_text_lines(TextMeasurer& measurer, std::string_view text, std::int32_t width, std::int32_t max_lines,
    std::int32_t max_size, std::int32_t min_size, bool bold);

/// The size of a bold text in a w × h box: one line from `max_size` down to `min_single`,
/// else wrapped down to `min_wrapped`.
FitResult fit_text_size(TextMeasurer& measurer, std::string_view text, std::int32_t width, std::int32_t height,
    std::int32_t max_size, std::int32_t min_single, std::int32_t min_wrapped);

}
