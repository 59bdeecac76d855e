// SPDX-License-Identifier: MIT
// The layout of the spatial panel: one view becomes the screen the drawer paints, with
// every position, size, colour, text and pointer target of the 1440 × 900 picture decided
// from the view alone, in the view's language. This file lays out the frame every page
// shares (top bar, left column of logs, header and content backgrounds) and the Home page
// with its grid of clip tiles; the other pages are in spatial_pages.h.
#pragma once

#include "app/vr/spatial/spatial_view.h"
#include "app/vr/spatial/ui_list.h"

#include <cstdint>
#include <optional>

namespace velmarin::vr {

/// The largest scroll offsets of the left list and of the page content of a view.
struct ScrollRanges {
    std::int32_t list { 0 };
    std::int32_t content { 0 };
};

/// The list range is 128 px per chip less 772; the content range is the tile grid's height
/// past the window on Home, 116 px per group less 348 on the send sheet, 676 on the settings
/// page, 116 px per member less 480 on a group's page, and 0 elsewhere (never below 0).
ScrollRanges spatial_scroll_ranges(SpatialView const& view);

/// The screen of a view. Never fails; reads nothing but the view.
SpatialScreen build_spatial_screen(SpatialView const& view);

/// The caption of one clip tile in `rect`: the name with its shadow, the time badge and the
/// clip-count badge.
void tile_label(UiList& list, HomeTile const& tile, PixelRect rect);

/// The first index of a list whose entry i sits at `step` × i − `scroll` and is shown from
/// `lowest` on: the entries above it need not be looked at, so a long list costs only what
/// the window shows.
std::size_t first_shown(std::int32_t scroll, std::int32_t step, std::int32_t lowest);

/// Whether the view holds a picture under `media` that has pixels: a missing, empty or
/// zero-size picture leaves the dark well (and its placeholder) in its place.
bool has_picture(SpatialView const& view, std::string const& media);

/// The payload of the entry at `index` of a list whose entries carry their index: none past
/// 254, where the one-byte payload could no longer tell the entry apart. Such an entry gets
/// no pointer target, so a press can never act on another entry than the one drawn.
std::optional<std::uint8_t> entry_payload(std::size_t index);

}
