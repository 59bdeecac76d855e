// SPDX-License-Identifier: MIT
// Requests behind the day log, the groups, the calendar and the month recap, the query
// text of the calendar and recap, and the sample clips of the phone's preview pictures.
#pragma once

#include "base/result.h"
#include "core/api/client.h"
#include "core/api/clips.h"
#include "core/api/feed_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// A day text with everything but the digits and "-" removed.
std::string filter_day(std::string_view day);

/// GET "/api/day?group={id}" with "&day={filtered day}" when a day is given.
Result<Day> fetch_day(ApiClient const& client, std::string_view group_id, std::optional<std::string_view> day);

/// GET "/api/logs", or "/api/logs?day={filtered day}".
Result<Logs> fetch_logs(ApiClient const& client, std::optional<std::string_view> day);

/// POST "/api/logs/{id}/seen" with {"until":N}, or {} without `until`; the answer is not read.
Result<void> mark_log_seen(ApiClient const& client, std::string_view group_id, std::optional<std::uint64_t> until);

/// GET "/api/groups", the groups with their names and members.
Result<std::vector<ApiGroup>> fetch_groups(ApiClient const& client);

/// GET "/api/groups", the groups with their invitation codes and owner flags.
Result<std::vector<ApiGroupMeta>> fetch_group_meta(ApiClient const& client);

/// GET "/api/blocks", the blocked users.
Result<std::vector<Row>> fetch_blocks(ApiClient const& client);

/// POST "/api/blocks/{user id}"; the answer is not read.
Result<void> block_user(ApiClient const& client, std::string_view user_id);

/// POST "/api/groups/{id}/leave"; the answer is not read.
Result<void> leave_group(ApiClient const& client, std::string_view group_id);

/// "scope=S", or "month=YYYY-MM&scope=S". The scope is "me" or a group id; fails with
/// "invalid scope" or "invalid month" (the scope is checked first).
Result<std::string> recap_query(std::string_view scope, std::optional<std::string_view> month);

/// GET "/api/calendar?" with `recap_query`.
Result<Calendar> fetch_calendar(ApiClient const& client, std::string_view scope, std::optional<std::string_view> month);

/// GET "/api/recap?" with `recap_query`.
Result<Recap> fetch_recap(ApiClient const& client, std::string_view scope, std::optional<std::string_view> month);

/// One clip of the phone's made-up preview timeline.
struct SampleClip {
    std::string id;
    std::string user_id;
    std::string display_name;
    std::string slot;
    std::string main_url;
    std::string sub_url;
    std::optional<std::string> caption;
    std::array<std::uint32_t, 6> counts {};
    std::uint8_t mine { 0 };
    std::int64_t posted_at { 0 };
    std::int32_t utc_offset_min { 540 };
    bool operator==(SampleClip const&) const = default;
};

/// Builds sample clip `n` of member `member_index` (its name from `names`, empty when out of
/// range), posted `age_min` minutes before `now_ms`. Sends nothing.
SampleClip sample_clip(std::span<std::string const> names, std::int64_t now_ms, std::uint32_t n, std::size_t member_index,
    std::int64_t age_min, std::string_view slot, std::optional<std::string_view> caption,
    std::array<std::uint32_t, 6> const& counts, std::uint8_t mine);

}
