// SPDX-License-Identifier: MIT
// The phone feed's record: the player's groups, unsent clips and today's log per group, as
// the wrist card and the phone pictures read them.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/feed/feed_state.h"
#include "core/guarded.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmarin::vr {

struct PhoneFeed {
    /// The outcome of each send, oldest first: 1 sent, 0 not sent.
    std::vector<std::uint8_t> send_results;
    std::optional<std::string> self_id;
    std::optional<std::vector<FeedGroup>> groups;
    std::optional<std::vector<ClipRow>> unsent_rows;
    std::optional<std::vector<std::string>> unsent_targets;
    /// Today's log of each group read so far, by group id.
    std::map<std::string, std::vector<ClipRow>> today_logs;
    /// The start of a group's current "now" moment (Unix ms), when the service gave one.
    std::map<std::string, std::int64_t> now_starts;
    std::uint64_t change_counter { 0 };
    std::uint64_t unsent_version { 0 };
    std::set<std::string> failed_today_logs;
    bool groups_failed { false };
    std::set<std::string> in_flight;
};

/// One phone feed, held by the wrist card and by every task that runs for it.
class PhoneFeedShared {
public:
    PhoneFeedShared();

    Guarded<PhoneFeed> state;
    /// The phone feed's unsent read, run by `refresh_unsent` under the key "unsent" (filled in
    /// by the phone feed's reads; while empty nothing is read). It must end with
    /// `feed_fetch_done(feed, "unsent")`.
    std::function<void(Engine&, std::shared_ptr<PhoneFeedShared> const&)> load_unsent;
};

using PhoneFeedHandle = std::shared_ptr<PhoneFeedShared>;

/// Takes the phone feed's lock. A holder that ended in a fault left the data usable.
inline Guarded<PhoneFeed>::Guard lock_feed_state(PhoneFeedShared& feed) { return feed.state.lock(); }

/// Puts `key` into the phone feed's key set; true when it was not there (the caller may
/// start its task), false when it was (the caller starts nothing).
bool feed_fetch_begin(PhoneFeedShared& feed, std::string const& key);

/// Removes `key` from the phone feed's key set if it is there; changes nothing else.
void feed_fetch_done(PhoneFeedShared& feed, std::string const& key);

/// Starts the phone feed's unsent read as a pool job unless "unsent" is in flight there.
void refresh_unsent(Engine& engine, PhoneFeedHandle const& feed);

}
