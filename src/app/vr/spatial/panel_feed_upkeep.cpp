// SPDX-License-Identifier: MIT
#include "app/vr/spatial/panel_feed_upkeep.h"

#include "app/vr/spatial/feed_reads.h"

#include <algorithm>
#include <optional>

namespace velmarin::vr {

namespace {

// Brings the panel's state in line with the shared feed once per call. Under the feed lock it
// copies the feed if its counter moved and takes the waiting notices; the rest works on
// panel.feed_copy without the lock. Notices settle the send sheet and the open question, the copy
// yields the marks for new clips and the sheet's first choice, and the reads still needed go to
// host.dispatch.
constexpr std::uint64_t new_mark_ms = 10'000;

void take_notices(SpatialPanel& panel, std::deque<FeedNotice> const& notices, std::uint64_t now_ms)
{
    auto& home = panel.home;
    for (auto const& notice : notices) {
        if (notice.kind == 255)
            return;
        // Kind 2 settles a sheet in stage 1: an odd value gives stage 2, an even one stage 3. In
        // any other stage the notice changes nothing.
        if (notice.kind == 2) {
            if (home.sheet && home.sheet->stage == 1) {
                home.sheet->stage = (notice.value & 1U) != 0 ? 2 : 3;
                home.sheet->outcome_ms = home_stamp(now_ms);
            }
        } else if (home.ask_stage == 1) {
            // An odd kind with value 0 gives stage 2 and with value 1 stage 3; an even kind gives
            // 4 whatever the value.
            home.ask_stage = (notice.kind & 1U) != 0 ? static_cast<std::uint8_t>(2 + (notice.value & 1U)) : 4;
        }
    }
}

void mark_new_clips(SpatialPanel& panel, std::uint64_t now_ms)
{
    auto& home = panel.home;
    auto const& feed = panel.feed_copy;
    if (feed.change_counter == home.marks_counter)
        return;
    home.marks_counter = feed.change_counter;
    for (auto const& [key, entry] : *feed.day_logs) {
        if (!entry)
            continue;
        std::set<std::string> ids;
        for (auto const& row : entry->rows)
            ids.insert(row.id);
        // A log seen for the first time only has its ids noted; otherwise every clip in it would
        // be marked as new. Later, an unknown clip of another member seen at 50000 marks that
        // member until 60000.
        if (auto known = home.known_clip_ids.find(key); known != home.known_clip_ids.end()) {
            for (auto const& row : entry->rows) {
                if (known->second.contains(row.id) || (feed.self_id && row.user_id == *feed.self_id))
                    continue;
                home.new_until[row.user_id] = now_ms + new_mark_ms;
            }
        }
        // Stored after the comparison, which needs the former set.
        home.known_clip_ids[key] = std::move(ids);
    }
}

void preselect_targets(SpatialPanel& panel)
{
    auto& home = panel.home;
    auto const& feed = panel.feed_copy;
    if (!home.sheet || feed.unsent_version <= home.sheet->unsent_mark)
        return;
    auto& sheet = *home.sheet;
    if (!sheet.clip_id && feed.unsent_rows && !feed.unsent_rows->empty())
        sheet.clip_id = feed.unsent_rows->front().id;
    // Done once a sheet, when both groups and unsent clips are there, so later feed changes do not
    // overwrite what the player chose.
    if (sheet.targets_preset || !feed.groups || !feed.unsent_rows)
        return;
    sheet.targets_preset = true;
    sheet.groups.clear();
    // Stored targets come first, without groups that are no longer known; failing those, a single
    // group is chosen, and with no group at all the player alone.
    if (feed.unsent_targets) {
        for (auto const& target : *feed.unsent_targets) {
            if (find_group(feed, target) != nullptr)
                sheet.groups.insert(target);
        }
        sheet.self_chosen = feed.unsent_targets->empty();
    } else if (feed.groups->size() == 1) {
        sheet.groups.insert(feed.groups->front().id);
        sheet.self_chosen = false;
    } else {
        sheet.self_chosen = feed.groups->empty();
    }
}

}

// Flags are only ever raised, so several signals of one tick add up; an unknown name changes
// nothing.
void note_live_signal(PanelLiveTake& take, std::string_view name)
{
    if (std::ranges::find(live_signal_words, name) != live_signal_words.end())
        take.refresh = true;
    if (name == "groups" || name == "members" || name == "connected")
        take.groups = true;
}

void panel_feed_upkeep(PanelHost& host, SpatialPanel& panel, PanelLiveTake const& live, std::uint64_t now_ms)
{
    if (!panel.feed)
        return;
    auto& home = panel.home;
    // Most ticks bring no notice: a queue is made only for those that do.
    std::optional<std::deque<FeedNotice>> notices;
    {
        auto state = lock_feed_state(*panel.feed);
        if (state->data.change_counter != panel.feed_copy.change_counter)
            panel.feed_copy = state->data;
        // The swap leaves the shared queue empty, so each notice is handled once.
        if (!state->notices.empty())
            notices.emplace().swap(state->notices);
    }
    if (notices)
        take_notices(panel, *notices, now_ms);

    home.live_connected = live.present && live.connected;
    if (live.refresh) {
        std::erase_if(home.fetch_keys, [](auto const& entry) { return entry.first.starts_with("logs:") || entry.first.starts_with("day:"); });
        PanelRequests signalled;
        if (live.groups)
            signalled.emplace_back(request::LoadGroups {});
        host.dispatch(panel, std::move(signalled));
    }

    // Only the reads depend on the panel being visible; marks and the sheet are kept up while it
    // is hidden too.
    bool const gate = panel.placed && !panel_transparent(panel);
    std::erase_if(home.new_until, [&](auto const& entry) { return entry.second <= now_ms; });
    mark_new_clips(panel, now_ms);
    preselect_targets(panel);
    if (!gate) {
        panel.feed_reads.reset();
        return;
    }

    // The reads and the timed steps, worked out again only when the home, the feed or the
    // time calls for it.
    PanelRequests list = kept_feed_reads(panel.feed_reads, home, panel.feed_copy, now_ms);
    if (!list.empty())
        host.dispatch(panel, std::move(list));
}

}
