// SPDX-License-Identifier: MIT
// The panel feed's shared record: what the VR pictures show from the service, left there by
// short background reads, with the queue of action outcomes and the keys of the reads in
// flight. The display row of one clip is shared with the phone feed.
#pragma once

#include "core/api/feed_records.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmarin::vr {

/// The display row of one clip.
struct ClipRow {
    std::string id;
    std::string user_id;
    std::string user_name;
    std::string slot;
    std::string main_url;
    std::optional<std::string> caption;
    std::optional<std::string> sub_url;
    std::int64_t posted_at { 0 };
    /// Counts of "heart", "laugh", "wow", "aww", "clap", "fire".
    std::array<std::uint32_t, 6> reaction_counts {};
    std::int32_t utc_offset_min { 0 };
    /// The player's own reaction (0 to 5 in the order above), 255 for none.
    std::uint8_t my_reaction { 255 };
    bool operator==(ClipRow const&) const = default;
};

struct FeedMember {
    std::string id;
    std::string name;
    bool operator==(FeedMember const&) const = default;
};

struct FeedGroup {
    std::string id;
    std::string name;
    std::vector<FeedMember> members;
    bool operator==(FeedGroup const&) const = default;
};

/// One group's clips of one day, with the start of that day's "now" moment when given.
struct DayLogEntry {
    std::optional<std::int64_t> now_at;
    std::vector<ClipRow> rows;
};

/// An action outcome for the panel: kind 0 a confirmed action failed, 1 it succeeded,
/// 2 a send finished; the value as each kind defines it.
struct FeedNotice {
    std::uint8_t kind { 0 };
    std::uint8_t value { 0 };
    bool operator==(FeedNotice const&) const = default;
};

/// A scope ("me" or a group id) and a month ("2026-05").
using ScopeMonth = std::pair<std::string, std::string>;
/// A group id and a day.
using GroupDay = std::pair<std::string, std::string>;

/// The data the panel pictures show. Absent optional values were not read yet. The maps are
/// ordered, so service-chosen keys cannot degrade them.
struct FeedData {
    std::string server_base;
    std::optional<std::string> self_id;
    std::optional<std::vector<FeedGroup>> groups;
    std::optional<std::string> logs_day;
    std::optional<std::vector<ClipRow>> unsent_rows;
    std::optional<std::vector<std::string>> unsent_targets;
    std::map<std::string, Logs> logs_by_day;
    std::map<GroupDay, DayLogEntry> day_logs;
    std::map<ScopeMonth, Calendar> calendars;
    std::map<ScopeMonth, std::vector<std::pair<std::string, ClipRow>>> month_summaries;
    std::map<std::string, ApiGroupMeta> group_meta;
    std::set<std::string> blocked;
    std::uint64_t change_counter { 0 };
    std::set<GroupDay> failed_day_logs;
    std::uint64_t unsent_version { 0 };
    std::set<ScopeMonth> failed_calendars;
    std::set<ScopeMonth> failed_month_summaries;
    bool groups_failed { false };
    bool logs_failed { false };
};

/// The shared record behind the feed's lock: the data, the outcomes the panel has not taken
/// yet, and the keys of the tasks running now.
struct FeedState {
    FeedData data;
    std::deque<FeedNotice> notices;
    std::set<std::string> in_flight;
};

}
