// SPDX-License-Identifier: MIT
#include "core/api/feeds.h"

#include "core/api/calls.h"

#include <fmt/format.h>

namespace velmarin {

using namespace api_calls;

namespace {

// Builds and sends the requests for day logs, groups, blocks, the calendar and the recap, and also
// makes up sample clips without any request. Text from the caller is dealt with before it enters a
// path or query: ids are checked, months are checked for their form, and days are stripped to
// digits and dashes. A refused id or month returns an error before anything is sent. Reads then go
// through one template that decodes the answer into the wanted record, while calls that change
// something leave the answer unread.
Result<void> check_group_id(std::string_view group_id)
{
    if (!is_safe_id(group_id))
        return fail("invalid group id");
    return {};
}

struct GroupsAnswer {
    std::vector<ApiGroup> groups;
};
// Kept apart from GroupsAnswer although both read "groups" from the same path: the element type
// decides which fields of each group are read.
struct GroupMetaAnswer {
    std::vector<ApiGroupMeta> groups;
};
struct BlocksAnswer {
    std::vector<Row> blocks;
};

Result<void> read_json(JsonValue const& v, GroupsAnswer& r)
{
    return json::read_record(v, "R", { json::required("groups", r.groups) });
}
Result<void> read_json(JsonValue const& v, GroupMetaAnswer& r)
{
    return json::read_record(v, "R", { json::required("groups", r.groups) });
}
Result<void> read_json(JsonValue const& v, BlocksAnswer& r)
{
    return json::read_record(v, "R", { json::required("blocks", r.blocks) });
}

// Checks the form only, not the range of the month number. "2024-07" passes, "2024-7" fails on its
// length and "2024/07" on the separator. The length is tested first, so month[4] is there to read.
bool is_month(std::string_view month)
{
    if (month.size() != 7 || month[4] != '-')
        return false;
    for (std::size_t i = 0; i < month.size(); ++i) {
        if (i != 4 && (month[i] < '0' || month[i] > '9'))
            return false;
    }
    return true;
}

template<typename T>
Result<T> get(ApiClient const& client, std::string_view path)
{
    auto request = TRY(make_request(client, HttpMethod::Get, path));
    return send_read<T>(client, request);
}

Result<void> post_unread(ApiClient const& client, std::string_view path)
{
    auto request = TRY(make_request(client, HttpMethod::Post, path));
    return send_unread(client, request);
}

}

// Drops other characters instead of refusing the text: "2024-07-01 " becomes "2024-07-01", and
// "2024/07/01" becomes "20240701". A text with neither digits nor dashes becomes empty, and the
// callers then still send "day=" with no value.
std::string filter_day(std::string_view day)
{
    std::string out;
    for (char c : day) {
        if ((c >= '0' && c <= '9') || c == '-')
            out += c;
    }
    return out;
}

Result<Day> fetch_day(ApiClient const& client, std::string_view group_id, std::optional<std::string_view> day)
{
    TRY(check_group_id(group_id));
    std::string path = fmt::format("/api/day?group={}", group_id);
    if (day)
        path += "&day=" + filter_day(*day);
    return get<Day>(client, path);
}

Result<Logs> fetch_logs(ApiClient const& client, std::optional<std::string_view> day)
{
    std::string path = "/api/logs";
    if (day)
        path += "?day=" + filter_day(*day);
    return get<Logs>(client, path);
}

Result<void> mark_log_seen(ApiClient const& client, std::string_view group_id, std::optional<std::uint64_t> until)
{
    TRY(check_group_id(group_id));
    auto request = TRY(make_request(client, HttpMethod::Post, fmt::format("/api/logs/{}/seen", group_id)));
    auto body = json_body();
    body.begin_object();
    // Without `until` the key is left out, not written as null, so the body is an empty object.
    if (until)
        body.key("until").number(*until);
    body.end_object();
    set_json_body(request, body);
    return send_unread(client, request);
}

Result<std::vector<ApiGroup>> fetch_groups(ApiClient const& client)
{
    auto answer = TRY(get<GroupsAnswer>(client, "/api/groups"));
    // The explicit move matters: a member of a local variable is not moved by a plain return, so
    // the whole vector would be copied.
    return std::move(answer.groups);
}

Result<std::vector<ApiGroupMeta>> fetch_group_meta(ApiClient const& client)
{
    auto answer = TRY(get<GroupMetaAnswer>(client, "/api/groups"));
    return std::move(answer.groups);
}

Result<std::vector<Row>> fetch_blocks(ApiClient const& client)
{
    auto answer = TRY(get<BlocksAnswer>(client, "/api/blocks"));
    return std::move(answer.blocks);
}

Result<void> block_user(ApiClient const& client, std::string_view user_id)
{
    if (!is_safe_id(user_id))
        return fail("invalid user id");
    return post_unread(client, fmt::format("/api/blocks/{}", user_id));
}

Result<void> leave_group(ApiClient const& client, std::string_view group_id)
{
    TRY(check_group_id(group_id));
    return post_unread(client, fmt::format("/api/groups/{}/leave", group_id));
}

Result<std::string> recap_query(std::string_view scope, std::optional<std::string_view> month)
{
    if (scope != "me" && !is_safe_id(scope))
        return fail("invalid scope");
    if (!month)
        return fmt::format("scope={}", scope);
    if (!is_month(*month))
        return fail("invalid month");
    // Both values have passed their checks by now, which is why they go into the query without
    // escaping.
    return fmt::format("month={}&scope={}", *month, scope);
}

Result<Calendar> fetch_calendar(ApiClient const& client, std::string_view scope, std::optional<std::string_view> month)
{
    auto query = TRY(recap_query(scope, month));
    return get<Calendar>(client, "/api/calendar?" + query);
}

Result<Recap> fetch_recap(ApiClient const& client, std::string_view scope, std::optional<std::string_view> month)
{
    auto query = TRY(recap_query(scope, month));
    return get<Recap>(client, "/api/recap?" + query);
}

SampleClip sample_clip(std::span<std::string const> names, std::int64_t now_ms, std::uint32_t n, std::size_t member_index,
    std::int64_t age_min, std::string_view slot, std::optional<std::string_view> caption,
    std::array<std::uint32_t, 6> const& counts, std::uint8_t mine)
{
    SampleClip clip;
    clip.id = fmt::format("c{}", n);
    clip.user_id = fmt::format("u{}", member_index);
    // An index past the end leaves the name empty, while user_id is still built from it: with two
    // names, index 2 gives "u2" and no name.
    if (member_index < names.size())
        clip.display_name = names[member_index];
    clip.slot = std::string(slot);
    // Both addresses reuse the clip's id: n = 3 gives the id "c3" with "/media/c3/main" and
    // "/media/c3/sub".
    clip.main_url = fmt::format("/media/c{}/main", n);
    clip.sub_url = fmt::format("/media/c{}/sub", n);
    if (caption)
        clip.caption = std::string(*caption);
    clip.counts = counts;
    clip.mine = mine;
    // Minutes to milliseconds: an age of 90 gives 5,400,000 ms before now_ms. The values are
    // signed, so a negative age lies after now_ms.
    clip.posted_at = now_ms - age_min * 60'000;
    clip.utc_offset_min = 540;
    return clip;
}

}
