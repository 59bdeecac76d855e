// SPDX-License-Identifier: MIT
#include "app/vr/spatial/spatial_view.h"

#include <cmath>
#include <limits>

namespace velmarin::vr {

// Packs the cell for calendar_cell_from_word to undo, so the two must change together. A cell with
// count 5, mine 1 and today 1 becomes 0x0001'0001'0000'0005.
std::uint64_t calendar_cell_word(CalendarCell const& cell)
{
    // Each flag is widened to 64 bits before its shift, because shifting a 32-bit value by 32 or
    // more is undefined.
    return std::uint64_t { cell.count } | (std::uint64_t { cell.mine } << 32) | (std::uint64_t { cell.selectable } << 40)
        | (std::uint64_t { cell.today } << 48) | (std::uint64_t { cell.chosen } << 56);
}

CalendarCell calendar_cell_from_word(std::uint64_t word)
{
    // The one-byte casts drop the flags above the wanted one, so only the count needs a mask.
    return CalendarCell {
        .count = static_cast<std::uint32_t>(word & 0xFFFF'FFFFU),
        .mine = static_cast<std::uint8_t>(word >> 32),
        .selectable = static_cast<std::uint8_t>(word >> 40),
        .today = static_cast<std::uint8_t>(word >> 48),
        .chosen = static_cast<std::uint8_t>(word >> 56),
    };
}

namespace {

// Two absent actions are equal, and an absent one differs from any present one.
bool same_action(std::optional<PanelAction> a, std::optional<PanelAction> b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // The presence check above guarantees that b holds a value whenever a does.
    return !a || a->value == b->value;
}

}

bool views_equal_but_pointer(SpatialView const& a, SpatialView const& b)
{
    // A field added to SpatialView must be added here too, since operator== relies on this list
    // and would otherwise miss its changes.
    return a.status_text == b.status_text && a.unsent_count == b.unsent_count && a.new_today == b.new_today
        && a.status_shown == b.status_shown && a.can_capture == b.can_capture && a.review_waiting == b.review_waiting
        && a.chips == b.chips && a.chips_loading == b.chips_loading && a.screen == b.screen
        && a.picture_ids == b.picture_ids && a.panel_width_cm == b.panel_width_cm && a.list_scroll == b.list_scroll
        && a.content_scroll == b.content_scroll && a.lang == b.lang && a.follow == b.follow;
}

bool SpatialView::operator==(SpatialView const& other) const
{
    return views_equal_but_pointer(*this, other) && same_action(hover_action, other.hover_action)
        && same_action(press_action, other.press_action);
}

std::int32_t round_to_i32(float value)
{
    // NaN has to go first: it fails both range checks below and would reach a cast that is
    // undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    float const rounded = std::round(value);
    // 2^31 is the first float past the range; every float below it converts exactly.
    if (rounded >= 2147483648.0F) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= -2147483648.0F) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

}
