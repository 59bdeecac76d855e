// SPDX-License-Identifier: MIT
// The pages of the spatial panel besides Home, each pushed into the page header (R2) and
// the page content (R3) of a screen that already holds the frame: Clip, Review and Recap
// (one clip large), Sheet, Group, Report and Ask (choices), Menu and Calendar. `content`
// is the clamped content scroll offset.
#pragma once

#include "app/vr/spatial/spatial_view.h"
#include "app/vr/spatial/ui_list.h"

#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

/// The large picture of a page: a dark well, the poster when the view holds it, else the
/// placeholder word.
void picture_well(UiList& list, SpatialView const& view, std::optional<std::string> const& media, PixelRect rect);

void build_clip_page(SpatialView const& view, HomeScreenClip const& page, UiList& header, UiList& content,
    std::vector<PictureLayerSpec>& layers);
void build_review_page(SpatialView const& view, HomeScreenReview const& page, UiList& header, UiList& content);
void build_recap_page(SpatialView const& view, HomeScreenRecap const& page, UiList& header, UiList& content,
    std::vector<PictureLayerSpec>& layers);

void build_sheet_page(
    SpatialView const& view, HomeScreenSheet const& page, UiList& header, UiList& content, std::int32_t scroll);
void build_group_page(
    SpatialView const& view, HomeScreenGroup const& page, UiList& header, UiList& content, std::int32_t scroll);
void build_report_page(SpatialView const& view, UiList& header, UiList& content);
void build_ask_page(SpatialView const& view, HomeScreenAsk const& page, UiList& header, UiList& content);

void build_menu_page(
    SpatialView const& view, HomeScreenMenu const& page, UiList& header, UiList& content, std::int32_t scroll);
void build_calendar_page(SpatialView const& view, HomeScreenCalendar const& page, UiList& header, UiList& content);

/// The link as the invite page prints it: the part after the first "://", up to a second
/// "://" when there is one; the whole link when it holds none.
std::string link_without_scheme(std::string const& link);

}
