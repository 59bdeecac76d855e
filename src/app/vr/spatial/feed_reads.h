// SPDX-License-Identifier: MIT
// The reads of the feed the page on screen needs, each asked for at most once per wait, and
// the timed steps that go with them (the recap's next card, the closing of a sent sheet).
// They are worked out again only when something they are worked out from has changed or
// the first of their waits and timers runs out: between two such moments a pass would ask
// for nothing and change nothing.
#pragma once

#include "app/vr/spatial/home_state.h"
#include "app/vr/spatial/home_view.h"
#include "app/vr/spatial/panel_request.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace velmarin::vr {

/// What the last pass of the reads was worked out from, as it left the home, and the first
/// moment a pass from the same could ask for something or change the home. (The recap's
/// clock is not among them: it is only ever started again later, which a due moment kept
/// from before meets early, and a pass made early changes nothing.)
struct KeptFeedReads {
    HomeViewSource source;
    std::map<std::string, std::uint64_t> fetch_keys;
    std::set<std::pair<std::string, std::int64_t>> seen_sent;
    bool live_connected { false };
    std::uint64_t due_ms { 0 };
};

/// The throttle: true (and the time stored) when `key` was not asked for within `wait_ms`.
bool throttle_passes(std::map<std::string, std::uint64_t>& times, std::string const& key, std::uint64_t wait_ms, std::uint64_t now_ms);

/// One pass of the reads at `now_ms`: what to ask for, with the home's throttles, recap and
/// sheet moved on. `due_ms` is lowered to the first moment a wait or timer of the pass runs
/// out.
PanelRequests feed_reads_pass(HomeState& home, FeedData const& feed, std::uint64_t now_ms, std::uint64_t& due_ms);

/// The pass, made only when `kept` does not stand for this home, feed and time; keeps what
/// the pass was made from.
PanelRequests kept_feed_reads(std::optional<KeptFeedReads>& kept, HomeState& home, FeedData const& feed, std::uint64_t now_ms);

}
