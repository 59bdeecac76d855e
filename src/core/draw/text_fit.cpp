// SPDX-License-Identifier: MIT
#include "core/draw/text_fit.h"

#include "base/utf8.h"

#include <algorithm>

namespace velmarin::draw {

namespace {

/// The width at which `fit_text_lines` measures the joined lines, so only line feeds
/// break them.
constexpr std::int32_t unbounded_width = 100000;

// The last step is shortened to land on the minimum: from 21 with a minimum of 18 the sizes are
// 21, 19, 18.
std::int32_t smaller_size(std::int32_t size, std::int32_t min_size) { return std::max(size - 2, min_size); }

/// Sizes below 1 px or above `max_font_size` are taken as those bounds.
std::int32_t sane_size(std::int32_t size) { return std::clamp(size, 1, max_font_size); }

}

// Works on code points so that no break can fall inside a UTF-8 sequence. The breaking itself is
// left to the overload that takes a callback, which measures each candidate line on one line and
// compares only its width.
std::string break_lines(TextMeasurer& measurer, std::int32_t size, bool bold, std::string_view text, std::int32_t width,
    BreakMode mode)
{
    std::u32string const characters = utf8::to_code_points(text);
    auto fits = [&](std::u32string_view line) {
        return measurer.measure(size, bold, utf8::from_code_points(line), width, false).width <= width;
    };
    return utf8::from_code_points(draw::break_lines(characters, mode, fits));
}

SingleLineFit fit_single_line(TextMeasurer& measurer, std::string_view text, std::int32_t width, std::int32_t height,
    std::int32_t max_size, std::int32_t min_size, bool bold)
{
    max_size = sane_size(max_size);
    min_size = sane_size(min_size);
    std::int32_t size = max_size;
    while (true) {
        TextExtent const extent = measurer.measure(size, bold, text, width, false);
        bool const fits = extent.width <= width && extent.height <= height;
        // The minimum ends the loop whether or not the text fits, and `fits` tells the caller
        // which it was.
        if (fits || size <= min_size) {
            return { size, fits };
        }
        // Not held at the minimum as in smaller_size: from 20 with a minimum of 17 the sizes tried
        // are 20, 18, 16.
        size -= 2;
    }
}

WrappedFit fit_wrapped_text(TextMeasurer& measurer, std::string_view text, std::int32_t width, std::int32_t box_height,
    std::int32_t max_size, std::int32_t min_size, bool bold)
{
    max_size = sane_size(max_size);
    min_size = sane_size(min_size);
    // The mode is the outer loop, so careful breaking at a small size is preferred to loose
    // breaking at a larger one.
    for (BreakMode mode : { BreakMode::Careful, BreakMode::Loose }) {
        std::int32_t size = max_size;
        while (true) {
            std::string lines = break_lines(measurer, size, bold, text, width, mode);
            // Only the height is tested against the box. Measuring with wrapping on also counts
            // the extra rows of a line still wider than `width`.
            std::int32_t const height = measurer.measure(size, bold, lines, width, true).height;
            if (height <= box_height) {
                return { std::move(lines), size, height, true };
            }
            if (size <= min_size) {
                // Leaves the size loop only; the next mode starts again from the largest size.
                break;
            }
            size = smaller_size(size, min_size);
        }
    }
    // Neither mode fitted. The lines are still returned, so the caller has something to draw along
    // with `fits` false.
    std::string lines = break_lines(measurer, min_size, bold, text, width, BreakMode::Loose);
    std::int32_t const height = measurer.measure(min_size, bold, lines, width, true).height;
    return { std::move(lines), min_size, height, false };
}

LinesFit fit_text_lines(TextMeasurer& measurer, std::string_view text, std::int32_t width, std::int32_t max_lines,
    std::int32_t max_size, std::int32_t min_size, bool bold)
{
    max_size = sane_size(max_size);
    min_size = sane_size(min_size);
    std::u32string const characters = utf8::to_code_points(text);
    std::int32_t size = max_size;
    LinesFit result;
    while (true) {
        // The callback reads `size` by reference, so each round breaks the text again with the
        // widths of the current size.
        TextLines const laid = break_text_lines(characters, [&](std::u32string_view plain) {
            return measurer.measure(size, bold, utf8::from_code_points(plain), width, false).width <= width;
        });
        result.text.clear();
        for (std::size_t i = 0; i < laid.lines.size(); ++i) {
            if (i > 0) {
                result.text += '\n';
            }
            result.text += utf8::from_code_points(laid.lines[i]);
        }
        // A negative limit counts as 0; cast directly it would become a huge unsigned number and
        // allow any count of lines.
        bool const bad = laid.lines.size() > static_cast<std::size_t>(std::max(max_lines, 0)) || laid.forced;
        result.size = size;
        result.fits = !bad;
        // `result` is filled before this test, so leaving at the minimum size keeps that layout
        // with `fits` false.
        if (size <= min_size || !bad) {
            break;
        }
        size = smaller_size(size, min_size);
    }
    // The lines are already final, and measuring them at `width` could wrap one a second time and
    // overstate the height.
    result.height = measurer.measure(result.size, bold, result.text, unbounded_width, true).height;
    return result;
}

FitResult fit_text_size(TextMeasurer& measurer, std::string_view text, std::int32_t width, std::int32_t height,
    std::int32_t max_size, std::int32_t min_single, std::int32_t min_wrapped)
{
    max_size = sane_size(max_size);
    min_single = sane_size(min_single);
    // Does not go below `min_single`: from 40 with a minimum of 35 it tries 40, 38, 36. A minimum
    // above `max_size` skips the one-line attempt entirely.
    for (std::int32_t size = max_size; size >= min_single; size -= 2) {
        TextExtent const extent = measurer.measure(size, true, text, width, false);
        if (extent.width <= width && extent.height <= height) {
            return { size, false, extent.height };
        }
    }
    // Starts again from `max_size`, so the wrapped text can come out larger than the smallest
    // one-line size tried.
    WrappedFit const wrapped = fit_wrapped_text(measurer, text, width, height, max_size, min_wrapped, true);
    // The broken lines and the `fits` flag are not passed on: `wrapped` is true even when the text
    // did not fit at the smallest size.
    return { wrapped.size, true, wrapped.height };
}

}
