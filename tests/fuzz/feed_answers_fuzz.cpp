// SPDX-License-Identifier: MIT
// The service's feed answers as the VR feeds read them, from arbitrary bytes: the first
// byte chooses the answer ("0" to "6": a day, a logs list, a calendar, a recap, the unsent
// clips, the groups, one clip; other bytes by their remainder), the rest is its JSON text,
// read strictly and turned into the rows the pictures show. No crash; a row per clip in
// order with the clip's id, a shown name that is valid UTF-8 and not empty, a caption only
// where one has more than white space, and a reaction of the player among the six kinds
// or none.
#include "app/vr/feed/feed_rows.h"
#include "base/utf8.h"
#include "core/api/clips.h"
#include "core/api/feed_records.h"
#include "core/json_strict.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

using namespace velmarin;

namespace {

// The groups answer: {"groups": [...]}.
struct Groups {
    std::vector<ApiGroup> groups;
};

Result<void> read_json(JsonValue const& v, Groups& out) { return json::read_record(v, "R", { json::required("groups", out.groups) }); }

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void check_row(vr::ClipRow const& row)
{
    check(!row.user_name.empty() && utf8::is_valid(row.user_name));
    check(!row.caption || !utf8::trim(*row.caption).empty());
    check(row.my_reaction < vr::reaction_kinds.size() || row.my_reaction == 255);
}

void check_rows(std::span<ApiClip const> clips)
{
    auto const rows = vr::map_clip_rows(clips);
    check(rows.size() == clips.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        check(rows[i].id == clips[i].id && rows[i].main_url == clips[i].main.url);
        check_row(rows[i]);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    switch (static_cast<std::uint8_t>(data[0] - '0') % 7) {
    case 0:
        if (auto day = read_json_text<Day>(text))
            check_rows(day->log.clips);
        break;
    case 1:
        (void)read_json_text<Logs>(text);
        break;
    case 2:
        (void)read_json_text<Calendar>(text);
        break;
    case 3:
        if (auto recap = read_json_text<Recap>(text)) {
            auto const summary = vr::map_month_summary(recap->clips);
            check(summary.size() == recap->clips.size());
            for (std::size_t i = 0; i < summary.size(); ++i) {
                check(summary[i].first == recap->clips[i].day && summary[i].second.id == recap->clips[i].id);
                check_row(summary[i].second);
            }
        }
        break;
    case 4:
        if (auto unsent = read_json_text<Unsent>(text))
            check_rows(unsent->clips);
        break;
    case 5:
        if (auto groups = read_json_text<Groups>(text)) {
            auto const shown = vr::map_groups(groups->groups);
            check(shown.size() == groups->groups.size());
            for (std::size_t i = 0; i < shown.size(); ++i) {
                check(shown[i].id == groups->groups[i].id && shown[i].members.size() == groups->groups[i].members.size());
                for (auto const& member : shown[i].members)
                    check(!member.name.empty() && utf8::is_valid(member.name));
            }
        }
        break;
    default:
        if (auto clip = read_json_text<ApiClip>(text))
            check_rows(std::span(&*clip, 1));
        break;
    }
    return 0;
}
