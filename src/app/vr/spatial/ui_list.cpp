// SPDX-License-Identifier: MIT
#include "app/vr/spatial/ui_list.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmarin::vr {

// The list shares ownership of `hits`; it may be null when only the painting is wanted.
UiList ui_list_new(std::shared_ptr<HitList> hits) { return UiList { .items = {}, .hits = std::move(hits), .clip = {} }; }

// Primary and Selected look the same. Secondary leaves the switch and takes the colours at the
// end, as would a value that isn't listed.
ButtonColours button_colours(ButtonStyle style)
{
    switch (style) {
    case ButtonStyle::Primary:
    case ButtonStyle::Selected:
        return { rgb(0xF59E0B), rgb(0x1A1204) };
    case ButtonStyle::Disabled:
        return { rgb(0x232733), rgb(0x7B8394) };
    case ButtonStyle::Danger:
        return { rgb(0xF87171), rgb(0x1F0606) };
    case ButtonStyle::Secondary:
        break;
    }
    return { rgb(0x2F374A), rgb(0xF3F4F6) };
}

void ui_push_round_rect(UiList& list, PixelRect rect, std::int32_t radius, Colour colour)
{
    list.items.emplace_back(DrawRect { .rect = rect, .radius = radius, .colour = colour });
}

// Records the clip twice: as an item for the painter and in list.clip for later ui_push_hit calls.
// Writing only one would let picture and pointer targets disagree. A new clip replaces the old one
// rather than narrowing it, and nullopt ends clipping.
void ui_push_clip(UiList& list, std::optional<PixelRect> rect)
{
    list.items.emplace_back(DrawClip { .rect = rect });
    list.clip = rect;
}

// Adds a pointer target cut to the current clip, so a half-scrolled button reacts only where it is
// visible. A 100 px high rect at y 100 under a clip that starts at y 150 keeps its lower 50 px. A
// disabled target is still added, marked as such.
void ui_push_hit(UiList& list, PixelRect rect, PanelAction action, bool enabled, std::int32_t radius)
{
    PixelRect cut = rect;
    if (list.clip) {
        auto const overlap = draw::rect_intersect(rect, *list.clip);
        if (!overlap) {
            // Wholly outside the clip, so nothing could be pressed.
            return;
        }
        cut = *overlap;
    }
    if (cut.w <= 0 || cut.h <= 0 || !list.hits) {
        return;
    }
    // The uncut rectangle goes along because the radius belongs to its corners, not to those made
    // by the cut.
    list.hits->push_back(HitItem { .rect = cut, .full_rect = rect, .radius = radius, .action = action, .enabled = enabled });
}

namespace {

// Common base of the text helpers, which then switch on the one flag they need. The text is
// copied, so the caller's string may go away afterwards.
DrawText text_item(std::string_view text, PixelRect rect, std::int32_t largest, std::int32_t smallest, bool bold,
    Colour colour, TextAlign align)
{
    return DrawText {
        .text = std::string(text),
        .rect = rect,
        .largest = largest,
        .smallest = smallest,
        .bold = bold,
        .wrap = false,
        .shadow = false,
        .quiet = false,
        .symbol = false,
        .align = align,
        .colour = colour,
    };
}

}

void ui_push_fit_text(UiList& list, std::string_view text, PixelRect rect, std::int32_t largest, std::int32_t smallest,
    bool bold, Colour colour, TextAlign align)
{
    list.items.emplace_back(text_item(text, rect, largest, smallest, bold, colour, align));
}

void ui_push_wrap_text(UiList& list, std::string_view text, PixelRect rect, std::int32_t largest, std::int32_t smallest,
    bool bold, Colour colour, TextAlign align)
{
    DrawText item = text_item(text, rect, largest, smallest, bold, colour, align);
    item.wrap = true;
    list.items.emplace_back(std::move(item));
}

// Passing the size as both largest and smallest leaves no room for shrinking.
void ui_push_quiet_text(
    UiList& list, std::string_view text, PixelRect rect, std::int32_t size, bool bold, Colour colour, TextAlign align, bool shadow)
{
    DrawText item = text_item(text, rect, size, size, bold, colour, align);
    item.quiet = true;
    item.shadow = shadow;
    list.items.emplace_back(std::move(item));
}

void ui_push_symbol(UiList& list, std::string_view text, PixelRect rect, std::int32_t size, Colour colour)
{
    DrawText item = text_item(text, rect, size, size, false, colour, TextAlign::Centre);
    item.symbol = true;
    list.items.emplace_back(std::move(item));
}

namespace {

// Shared by the painted face and the pointer target, so that both have the same corners.
constexpr std::int32_t button_radius = 24;

void button_face(UiList& list, PixelRect rect, Colour background)
{
    ui_push_round_rect(list, rect, button_radius, background);
}

}

// Paints without adding a pointer target; ui_button adds one on top.
void ui_button_face(UiList& list, std::string_view label, PixelRect rect, ButtonStyle style)
{
    ButtonColours const colours = button_colours(style);
    button_face(list, rect, colours.background);
    // The label keeps 8 px free at each side: a 200 px button leaves 184 px for its text.
    ui_push_fit_text(list, label, { rect.x + 8, rect.y, rect.w - 16, rect.h }, 46, 38, true, colours.label, TextAlign::Centre);
}

void ui_button(UiList& list, std::string_view label, PixelRect rect, ButtonStyle style, PanelAction action)
{
    ui_button_face(list, label, rect, style);
    ui_push_hit(list, rect, action, style != ButtonStyle::Disabled, button_radius);
}

// Uses smaller type than ui_button_face, 40 down to 32 instead of 46 down to 38, and also insets
// the label by 4 px above and below, to make room for several lines.
void ui_button_wrap(UiList& list, std::string_view label, PixelRect rect, ButtonStyle style, PanelAction action)
{
    ButtonColours const colours = button_colours(style);
    button_face(list, rect, colours.background);
    ui_push_wrap_text(
        list, label, { rect.x + 8, rect.y + 4, rect.w - 16, rect.h - 8 }, 40, 32, true, colours.label, TextAlign::Centre);
    ui_push_hit(list, rect, action, style != ButtonStyle::Disabled, button_radius);
}

void ui_choice_button(UiList& list, std::string_view label, PixelRect rect, bool secondary, PanelAction action)
{
    ui_button(list, label, rect, secondary ? ButtonStyle::Secondary : ButtonStyle::Primary, action);
}

void ui_choice_button_wrap(UiList& list, std::string_view label, PixelRect rect, bool secondary, PanelAction action)
{
    ui_button_wrap(list, label, rect, secondary ? ButtonStyle::Secondary : ButtonStyle::Primary, action);
}

// Takes its colours from the same pairs as Secondary and Disabled in button_colours; a change
// there has to be repeated here.
void ui_symbol_button(UiList& list, std::string_view symbol, PixelRect rect, bool enabled, PanelAction action)
{
    button_face(list, rect, enabled ? rgb(0x2F374A) : rgb(0x232733));
    ui_push_symbol(list, symbol, rect, 52, enabled ? rgb(0xF3F4F6) : rgb(0x7B8394));
    ui_push_hit(list, rect, action, enabled, button_radius);
}

void ui_back_button(UiList& list, Lang lang)
{
    // In the order of Lang, like the sets in spatial_words.h.
    static constexpr std::array<std::string_view, 4> labels { "‹ 戻る", "‹ Back", "‹ 뒤로", "‹ 返回" };
    ui_choice_button(list, labels[static_cast<std::size_t>(lang) & 3U], { 376, 120, 200, 96 }, true,
        PanelAction::page(PageAction::Back));
}

namespace {

// The grid's area: the scroll window plus one gap.
constexpr float grid_width = 1064.0F;
// Each tile is reckoned with its 16 px gap, and the last row needs none, so the window's 652 px
// count as 668.
constexpr float grid_height = 668.0F;

struct GridCandidate {
    std::size_t columns { 0 };
    bool fits { false };
    float spare { 0 };
    bool wanted { false };
    bool also_ok { false };
    float width { 0 };
};

/// The tiles (from 0) whose row begins at least 0.3 of a row above the bottom when `rows_visible`
/// rows fit.
std::size_t seen_tiles(std::size_t count, std::size_t columns, float rows_visible)
{
    // With 2.25 rows visible, rows 0 and 1 count, but row 2 shows only 0.25 of itself and does
    // not.
    std::size_t seen = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t const row = k / columns; // whole rows
        if (rows_visible - static_cast<float>(row) >= 0.3F) {
            ++seen;
        } else {
            break; // later rows are lower still
        }
    }
    return seen;
}

// Rates one column count by how well its rows fill the window. `wanted` marks a good layout,
// `also_ok` a second choice, and `fits` one that needs no scrolling, with `spare` the height it
// leaves empty.
GridCandidate grid_candidate(std::size_t count, std::size_t columns)
{
    GridCandidate candidate { .columns = columns };
    float const w = grid_width / static_cast<float>(columns);
    // 9 × 0.0625 is 9/16, the tile's shape: two columns give cells 532 wide and 299.25 high.
    float const h = w * 9.0F * 0.0625F;
    // Rounds up, so a partly filled last row counts as a row.
    std::size_t const rows = (count + columns - 1) / columns;
    float const height = h * static_cast<float>(rows);
    std::size_t const three = std::min<std::size_t>(count, 3);
    std::size_t const two = std::min<std::size_t>(count, 2);
    candidate.width = w;
    // The half pixel over 668 absorbs rounding. Four tiles in two columns take 598.5, leaving 69.5
    // spare, which is within 167 and therefore wanted. Two tiles side by side leave 368.75, so
    // they fit but aren't wanted.
    if (height <= 668.5F) {
        candidate.fits = true;
        candidate.spare = grid_height - height;
        candidate.wanted = candidate.spare <= 167.0F;
        return candidate;
    }
    // The number of rows the window shows: about 1.12 for one column and 2.23 for two. The
    // fraction is the part of the next row that peeks in at the bottom and hints that there is
    // more to scroll.
    float const v = grid_height / h;
    float const whole = std::floor(v);
    float const f = v - whole;
    std::size_t const seen = seen_tiles(count, columns, v);
    if (f > 0.92F) {
        if (static_cast<float>(rows) < whole + 2.0F) {
            candidate.fits = true;
            candidate.spare = 0;
            candidate.wanted = seen >= three;
            return candidate;
        }
        float const h2 = grid_height / (whole + 1.15F);
        float const w2 = h2 * 16.0F / 9.0F;
        candidate.width = w2;
        if (grid_width - static_cast<float>(columns) * w2 <= 106.4F) {
            std::size_t const seen2 = seen_tiles(count, columns, grid_height / h2);
            candidate.wanted = seen2 >= three;
            candidate.also_ok = seen2 >= two;
        }
        return candidate;
    }
    if (f >= 0.08F) {
        candidate.wanted = seen >= three;
        candidate.also_ok = seen >= two;
    }
    return candidate;
}

// Needs at least one candidate, since the last resort is back(); choose_tile_grid returns early
// for a count of 0.
GridCandidate choose_candidate(std::vector<GridCandidate> const& candidates)
{
    // Candidates come in rising column count, so the first wanted one has the largest tiles. Five
    // tiles pass over one column, where only one tile is seen, and take two columns, where four
    // are.
    for (auto const& candidate : candidates) {
        if (candidate.wanted) {
            return candidate;
        }
    }
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (it->also_ok) {
            return *it;
        }
    }
    GridCandidate const* best = nullptr;
    // Reached by two tiles, for example: one column would scroll and shows too little, so the two
    // columns that fit are taken. The strict comparison keeps the fewer columns on a tie.
    for (auto const& candidate : candidates) {
        if (candidate.fits && (best == nullptr || candidate.spare < best->spare)) {
            best = &candidate;
        }
    }
    return best != nullptr ? *best : candidates.back();
}

}

TileGrid choose_tile_grid(std::size_t count)
{
    TileGrid grid;
    if (count == 0) {
        // Exactly the window's height, so an empty grid has nothing to scroll.
        grid.content_height = scroll_window.h;
        return grid;
    }
    std::vector<GridCandidate> candidates;
    // Stopping at the count avoids columns that would stay empty.
    for (std::size_t columns = 1; columns <= std::min<std::size_t>(count, 4); ++columns) {
        candidates.push_back(grid_candidate(count, columns));
    }
    GridCandidate const chosen = choose_candidate(candidates);
    std::int32_t tile_w = 240;
    if (!std::isnan(chosen.width)) {
        float const floored = std::floor(chosen.width);
        std::int32_t const whole = floored >= 2147483647.0F ? 2147483647 : static_cast<std::int32_t>(floored);
        // Takes the gap off the cell: 532 becomes 516 for two columns, and 1064 becomes 1048 for
        // one.
        tile_w = std::clamp(whole - 16, 240, 1048);
    }
    // Whole-number division rounds down: 516 wide gives 290 high.
    std::int32_t const tile_h = tile_w * 9 / 16;
    auto const columns = static_cast<std::int32_t>(chosen.columns);
    // Centres the columns; two of them fill all 1064 px, so the grid starts at 0.
    std::int32_t const left = std::max(0, (1064 - columns * (tile_w + 16)) / 2);
    grid.columns = columns;
    grid.rects.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        auto const column = static_cast<std::int32_t>(k % chosen.columns);
        auto const row = static_cast<std::int64_t>(k / chosen.columns);
        // Worked out in 64 bits and then capped, so a huge count can't overflow. Positions are
        // relative to the content's top, without scrolling: row 1 of a two-column grid begins at
        // 306.
        auto const y = std::min<std::int64_t>(row * (tile_h + 16), INT32_MAX);
        grid.rects.push_back({ left + column * (tile_w + 16), static_cast<std::int32_t>(y), tile_w, tile_h });
    }
    auto const rows = static_cast<std::int64_t>((count + chosen.columns - 1) / chosen.columns);
    // The gap below the last row is taken off: five tiles in two columns make 3 × 306 − 16 = 902.
    // The lower bound of 652 keeps short grids as tall as the window.
    grid.content_height = static_cast<std::int32_t>(std::clamp<std::int64_t>(rows * (tile_h + 16) - 16, 652, INT32_MAX));
    return grid;
}

Colour style_colour(std::uint8_t index)
{
    static constexpr std::array<std::uint32_t, 13> table {
        0x12151D,
        0xF3F4F6,
        0xAAB1C0,
        0xFBBF24,
        0x4ADE80,
        0xF59E0B,
        0x1A1204,
        0x262D3D,
        0x3D4860,
        0x1E222C,
        0x6B7384,
        0x0B0E14,
        0x1A1E28,
    };
    // An index past the table gives the first colour instead of reading beyond the end.
    return rgb(index < table.size() ? table[index] : table[0]);
}

// Mixes a grey that brightens towards the middle with a narrow highlight. Meant for t between 0
// and 1: a negative sine raised to 0.6 gives NaN.
ShimmerColour shimmer_colour(float t)
{
    float const a = std::pow(std::sin(std::numbers::pi_v<float> * t), 0.6F);
    float const r0 = 0.22745098F + a * 0.38823533F;
    float const g0 = 0.23921569F + a * 0.39607847F;
    float const b0 = 0.2627451F + a * 0.40784314F;
    float const x = (t - 0.38F) / 0.06F;
    // The highlight peaks at t = 0.38 with strength 0.35 and fades quickly: at 0.5, x is 2 and
    // only about 0.006 is left.
    float const s = std::exp(-(x * x)) * 0.35F;
    // Moves each channel the fraction s of its way to white, so the highlight can't push it past
    // 1.
    return { r0 + (1.0F - r0) * s, g0 + (1.0F - g0) * s, b0 + (1.0F - b0) * s };
}

}
