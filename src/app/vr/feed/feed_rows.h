// SPDX-License-Identifier: MIT
// The feed's display records made from the service's answers: clip rows, groups with their
// members, month summary rows, the shown name of a user and the reaction kinds.
#pragma once

#include "app/vr/feed/feed_state.h"
#include "core/api/feed_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::vr {

/// The reaction kinds in index order ("heart" is 0, "fire" is 5).
inline constexpr std::array<std::string_view, 6> reaction_kinds = { "heart", "laugh", "wow", "aww", "clap", "fire" };

/// The index of a reaction kind, compared byte for byte; 255 for none of them.
std::uint8_t reaction_index(std::optional<std::string_view> kind);

/// The six counts and the player's own index from a clip's reactions (all 0 and 255 without).
void apply_reactions(ClipRow& row, std::optional<ApiReactions> const& reactions);

/// The first of the names, in order, that is not empty once emoji and white space are
/// removed; "?" when none is.
std::string pick_display_name(std::optional<std::string_view> first, std::optional<std::string_view> second,
    std::optional<std::string_view> third);

/// The shown name of a user: nickname, then VRChat name, then display name.
std::string user_display_name(ApiUser const& user);

/// One row per clip, in the same order.
std::vector<ClipRow> map_clip_rows(std::span<ApiClip const> clips);

/// The groups with their members as the pictures show them, in the service's order.
std::vector<FeedGroup> map_groups(std::span<ApiGroup const> groups);

/// A month's recap clips as (day, row) pairs: no caption, no reactions, the slot "now" for
/// a highlight and empty otherwise.
MonthSummary map_month_summary(std::span<RecapClip const> clips);

}
