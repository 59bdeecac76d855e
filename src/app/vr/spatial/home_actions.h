// SPDX-License-Identifier: MIT
// What a press on a button of the home's pages does: the page actions (codes 0 to 34)
// change the home's page, history, chosen log and day, send sheet and question stage, and
// return the requests that must follow. An action whose subject is gone (a page, a list
// entry, a feed record), whose payload is outside its table or whose key does not read
// changes nothing and returns no request.
#pragma once

#include "app/vr/feed/feed_state.h"
#include "app/vr/spatial/home_state.h"
#include "app/vr/spatial/panel_request.h"

#include <cstdint>

namespace velmarin::vr {

/// Applies page action `code` (with `payload` where the action has one) to `home`.
PanelRequests home_apply_action(
    HomeState& home, std::uint8_t code, std::uint8_t payload, FeedData const& feed, std::uint64_t now_ms);

/// The day's clips of the home's rows in row order, each with its row key.
struct DayClip {
    std::string row_key;
    ClipRow clip;
};
std::vector<DayClip> home_day_clips(HomeState& home, FeedData const& feed);

}
