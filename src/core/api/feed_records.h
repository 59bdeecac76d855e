// SPDX-License-Identifier: MIT
// The service's answer records of clips, groups and feeds: a group's day log, the list of
// logs, the groups in two readings, the calendar and the month recap, each read strictly
// with `read_json` (see json_strict.h).
#pragma once

#include "base/result.h"
#include "core/json_strict.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmarin {

/// A user as the feeds show one.
struct ApiUser {
    std::string id;
    std::optional<std::string> display_name;
    std::optional<std::string> vrc_display_name;
    std::optional<std::string> nickname;
    bool operator==(ApiUser const&) const = default;
};

/// Where a clip's video or poster is fetched (`fetch_media`).
struct ApiMedia {
    std::string url;
    bool operator==(ApiMedia const&) const = default;
};

struct ApiReactions {
    /// Reaction word to its count, ordered by word. Of a word given twice the later count holds.
    std::map<std::string, std::uint32_t> counts;
    /// The user's own reaction word.
    std::optional<std::string> mine;
    bool operator==(ApiReactions const&) const = default;
};

/// One clip of the service.
struct ApiClip {
    std::string id;
    ApiUser user;
    std::uint64_t posted_at { 0 };
    std::string slot;
    std::string day;
    std::optional<std::string> caption;
    /// Offset from UTC in minutes that goes with the clip's times (540 is UTC+9).
    std::int32_t utc_offset_min { 540 };
    ApiMedia main;
    std::optional<ApiMedia> sub;
    std::optional<ApiReactions> reactions;
    bool operator==(ApiClip const&) const = default;
};

/// A group as `fetch_groups` reads it.
struct ApiGroup {
    std::string id;
    std::string name;
    std::vector<ApiUser> members;
};

/// The same group objects as `fetch_group_meta` reads them.
struct ApiGroupMeta {
    std::string id;
    std::optional<std::string> invite_code;
    bool is_owner { false };
};

struct DayLog {
    std::vector<ApiClip> clips;
};

struct DayNow {
    std::optional<std::uint64_t> started_at;
};

/// One group's log of one day.
struct Day {
    std::string day;
    DayLog log;
    std::optional<DayNow> now;
};

struct LogsMe {
    std::uint32_t clip_count { 0 };
};

/// One group's log in the list of logs.
struct LogRow {
    std::string id;
    std::string name;
    std::uint32_t member_count { 0 };
    std::uint32_t clip_count { 0 };
    std::uint32_t unread { 0 };
    bool operator==(LogRow const&) const = default;
};

/// The list of logs of one day.
struct Logs {
    std::string day;
    bool today { false };
    std::optional<std::string> current_day;
    std::optional<std::string> prev_day;
    std::optional<std::string> next_day;
    // The read mark, as the service gives it (it may be below zero).
    std::optional<std::int64_t> read_at;
    LogsMe me;
    std::vector<LogRow> logs;
};

struct CalendarDay {
    std::string day;
    std::uint32_t count { 0 };
    bool mine { false };
    bool operator==(CalendarDay const&) const = default;
};

/// One month of the calendar.
struct Calendar {
    std::string month;
    std::vector<std::string> posted;
    std::optional<std::string> today;
    std::optional<std::string> last_day;
    std::optional<std::string> first_day;
    std::vector<CalendarDay> days;
};

struct RecapClip {
    std::string id;
    std::string day;
    std::uint64_t posted_at { 0 };
    std::int32_t utc_offset_min { 540 };
    bool highlight { false };
    ApiUser user;
    ApiMedia main;
    std::optional<ApiMedia> sub;
};

/// One month's recap.
struct Recap {
    std::string month;
    bool current { false };
    std::vector<RecapClip> clips;
};

Result<void> read_json(JsonValue const& value, ApiUser& out);
Result<void> read_json(JsonValue const& value, ApiMedia& out);
Result<void> read_json(JsonValue const& value, ApiReactions& out);
Result<void> read_json(JsonValue const& value, ApiClip& out);
Result<void> read_json(JsonValue const& value, ApiGroup& out);
Result<void> read_json(JsonValue const& value, ApiGroupMeta& out);
Result<void> read_json(JsonValue const& value, DayLog& out);
Result<void> read_json(JsonValue const& value, DayNow& out);
Result<void> read_json(JsonValue const& value, Day& out);
Result<void> read_json(JsonValue const& value, LogsMe& out);
Result<void> read_json(JsonValue const& value, LogRow& out);
Result<void> read_json(JsonValue const& value, Logs& out);
Result<void> read_json(JsonValue const& value, CalendarDay& out);
Result<void> read_json(JsonValue const& value, Calendar& out);
Result<void> read_json(JsonValue const& value, RecapClip& out);
Result<void> read_json(JsonValue const& value, Recap& out);

}
