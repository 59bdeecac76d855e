// SPDX-License-Identifier: MIT
// The home's state worded into one view of the spatial panel, in the UI language: the status
// band, the left list of logs, the page on show, the pictures and the pointer. The builder
// changes the home in three ways only: it clamps the two scroll offsets into the view's
// ranges, turns a page whose subject is gone back into Home (a clip no longer in the shown
// day, a group no longer in the loaded groups list), and leaves the review when no staged
// clip remains.
#pragma once

#include "app/vr/feed/feed_state.h"
#include "app/vr/spatial/home_state.h"
#include "app/vr/spatial/panel_screen_model.h"
#include "app/vr/spatial/spatial_view.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmarin::vr {

/// What one Calendar page's cells are made from.
struct CalendarCellContext {
    std::string month;
    Calendar const* answer { nullptr };
    std::optional<std::string> upper;
    std::optional<std::string> lower;
    std::optional<std::string> today;
    std::optional<std::string> shown_day;
};

/// The packed cell of day `day` of the context's month (see `calendar_cell_word` of a cell):
/// the count and own mark from the answer; selectable when not after the upper bound and
/// not before the lower bound (a day with clips before it still is); today and chosen.
std::uint64_t calendar_cell_word(CalendarCellContext const& context, std::uint32_t day);

/// The view of the home for one tick. `width_cm` is the panel's width in centimetres;
/// `hover` and `press` are the pointer's actions on the panel; `picture_ids` the pictures
/// the panel holds; `now_ms` the current time (rows count as new until their mark).
SpatialView build_home_view(HomeState& home, FeedData const& feed, Lang lang, PanelFollow follow, std::int32_t width_cm,
    PanelScreenModel const& model, std::optional<PanelAction> hover, std::optional<PanelAction> press,
    PictureMap picture_ids, std::uint64_t now_ms);

}
