// SPDX-License-Identifier: MIT
// The phone feed's record: the player's groups, unsent clips and today's log per group, as
// the wrist card and the phone pictures read them.
#pragma once

#include "app/vr/feed/feed_state.h"

#include <cstdint>
#include <map>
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

}
