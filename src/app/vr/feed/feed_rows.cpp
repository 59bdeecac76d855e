// SPDX-License-Identifier: MIT
#include "app/vr/feed/feed_rows.h"

#include "app/vr/common/panel_texts.h"
#include "base/utf8.h"

#include <algorithm>

namespace velmarin::vr {

namespace {

// The fields that a clip and a recap clip fill alike.
template<typename Clip>
ClipRow row_of(Clip const& clip)
{
    // Slot, caption and reactions are left at their defaults for the callers to fill, since the
    // two clip types differ there.
    ClipRow row;
    row.id = clip.id;
    row.user_id = clip.user.id;
    row.user_name = user_display_name(clip.user);
    row.main_url = clip.main.url;
    if (clip.sub)
        row.sub_url = clip.sub->url;
    row.posted_at = static_cast<std::int64_t>(clip.posted_at);
    row.utc_offset_min = clip.utc_offset_min;
    return row;
}

}

// The index is the kind's position in `reaction_kinds`: the third kind gives 2. Both no kind and
// an unknown one give 255, so the list must stay shorter than that.
std::uint8_t reaction_index(std::optional<std::string_view> kind)
{
    if (!kind)
        return 255;
    auto it = std::ranges::find(reaction_kinds, *kind);
    return it == reaction_kinds.end() ? 255 : static_cast<std::uint8_t>(it - reaction_kinds.begin());
}

void apply_reactions(ClipRow& row, std::optional<ApiReactions> const& reactions)
{
    // Cleared first because the row may come from the cache: without reactions it must not keep
    // its old counts or the player's old choice.
    row.reaction_counts = {};
    row.my_reaction = 255;
    if (!reactions)
        return;
    for (std::size_t k = 0; k < reaction_kinds.size(); ++k) {
        // Looked up by the known kinds, so a kind the service adds is left out and a missing one
        // counts 0.
        auto it = reactions->counts.find(std::string(reaction_kinds[k]));
        row.reaction_counts[k] = it == reactions->counts.end() ? 0 : it->second;
    }
    if (reactions->mine)
        row.my_reaction = reaction_index(*reactions->mine);
}

std::string pick_display_name(std::optional<std::string_view> first, std::optional<std::string_view> second,
    std::optional<std::string_view> third)
{
    // A name must survive the stripping of emoji to be used: with no first name, a second of emoji
    // alone and a third of "Abc", the result is "Abc". When none is left, "?" keeps the name from
    // being blank.
    for (auto const& name : { first, second, third }) {
        if (!name)
            continue;
        std::string shown = strip_emoji(*name);
        if (!shown.empty())
            return shown;
    }
    return "?";
}

std::string user_display_name(ApiUser const& user)
{
    // The views point into `user`, which outlives the call.
    auto view = [](std::optional<std::string> const& text) -> std::optional<std::string_view> {
        if (!text)
            return std::nullopt;
        return std::string_view(*text);
    };
    // The nickname goes first, then the VRChat name, then the service's display name.
    return pick_display_name(view(user.nickname), view(user.vrc_display_name), view(user.display_name));
}

std::vector<ClipRow> map_clip_rows(std::span<ApiClip const> clips)
{
    std::vector<ClipRow> rows;
    rows.reserve(clips.size());
    for (auto const& clip : clips) {
        ClipRow row = row_of(clip);
        row.slot = clip.slot;
        // A caption of nothing but white space, Unicode's (the ideographic space among it)
        // included, is none; one with words keeps its spaces.
        if (clip.caption && !utf8::trim(*clip.caption).empty())
            row.caption = clip.caption;
        apply_reactions(row, clip.reactions);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<FeedGroup> map_groups(std::span<ApiGroup const> groups)
{
    std::vector<FeedGroup> out;
    out.reserve(groups.size());
    for (auto const& group : groups) {
        FeedGroup shown { group.id, group.name, {} };
        shown.members.reserve(group.members.size());
        for (auto const& member : group.members)
            shown.members.push_back(FeedMember { member.id, user_display_name(member) });
        out.push_back(std::move(shown));
    }
    return out;
}

MonthSummary map_month_summary(std::span<RecapClip const> clips)
{
    // Keeps the order of the input and one entry a clip, so a day with several clips appears
    // several times.
    MonthSummary out;
    out.reserve(clips.size());
    for (auto const& clip : clips) {
        ClipRow row = row_of(clip);
        // Highlights are marked through the slot field. Captions and reactions are not filled for
        // these rows.
        row.slot = clip.highlight ? "now" : "";
        out.emplace_back(clip.day, std::move(row));
    }
    return out;
}

}
