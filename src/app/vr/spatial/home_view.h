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
#include <map>
#include <optional>
#include <string>
#include <vector>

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

/// The parts of the home a view reads, as a build left them, and the feed's shared data:
/// what the page on show and its clips are worked out from.
struct HomeViewSource {
    std::optional<SendSheet> sheet;
    std::vector<HomePage> history;
    std::optional<std::string> log_key;
    std::optional<std::string> chosen_day;
    std::optional<DayOrder> day_order;
    std::optional<HomePage> page;
    std::optional<HomePage> review_return;
    std::map<std::string, std::uint64_t> new_until;
    float list_scroll { 0 };
    float content_scroll { 0 };
    std::uint8_t ask_stage { 0 };
    FeedData feed;
};

HomeViewSource home_view_source(HomeState const& home, FeedData const& feed);
/// Whether the home's parts are equal and the feed's shared parts the very same.
bool same_home_view_source(HomeViewSource const& kept, HomeState const& home, FeedData const& feed);

/// What a home view was built from: its source and the other inputs. Equal inputs build the
/// same view, so the panel builds its view again only when one of them has changed or a new
/// mark has run out since (`same_home_view_inputs`).
struct HomeViewInputs {
    HomeViewSource source;
    Lang lang { Lang::Ja };
    PanelFollow follow { PanelFollow::Fixed };
    std::int32_t width_cm { 0 };
    PanelScreenModel model;
    std::optional<PanelAction> hover;
    std::optional<PanelAction> press;
    PictureMap picture_ids;
    /// When the view was built, and the first new mark then still to run out (none: no mark
    /// left to run out).
    std::uint64_t built_ms { 0 };
    std::optional<std::uint64_t> mark_ends_ms;
};

/// The inputs of a view just built by `build_home_view` with these arguments (the home as
/// the build left it).
HomeViewInputs home_view_inputs(HomeState const& home, FeedData const& feed, Lang lang, PanelFollow follow, std::int32_t width_cm,
    PanelScreenModel const& model, std::optional<PanelAction> hover, std::optional<PanelAction> press,
    PictureMap const& picture_ids, std::uint64_t now_ms);

/// Whether a view built now from these arguments would be the view built from `kept`: the
/// same inputs (the feed's shared parts the very same), and no new mark run out since.
bool same_home_view_inputs(HomeViewInputs const& kept, HomeState const& home, FeedData const& feed, Lang lang, PanelFollow follow,
    std::int32_t width_cm, PanelScreenModel const& model, std::optional<PanelAction> hover, std::optional<PanelAction> press,
    PictureMap const& picture_ids, std::uint64_t now_ms);

/// The view of `build_home_view` for these arguments, built only when `kept` (what the last
/// view was built from, none when there is none) says it would differ; `kept` then holds
/// what this one was built from. None while the last view stands.
std::optional<SpatialView> changed_home_view(std::optional<HomeViewInputs>& kept, HomeState& home, FeedData const& feed, Lang lang,
    PanelFollow follow, std::int32_t width_cm, PanelScreenModel const& model, std::optional<PanelAction> hover,
    std::optional<PanelAction> press, PictureMap const& picture_ids, std::uint64_t now_ms);

}
