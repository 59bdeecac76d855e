// SPDX-License-Identifier: MIT
#include "app/vr/spatial/panel_feed_upkeep.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace velmarin::vr {

namespace {

constexpr std::uint64_t once = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t new_mark_ms = 10'000;
constexpr std::uint64_t unsent_wait_ms = 5'000;
constexpr std::uint64_t sent_close_ms = 1'500;
constexpr std::uint64_t recap_step_ms = 3'500;

std::uint64_t stamp(std::uint64_t now_ms) { return now_ms == 0 ? 1 : now_ms; }
std::uint64_t elapsed_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

void take_notices(SpatialPanel& panel, std::deque<FeedNotice> const& notices, std::uint64_t now_ms)
{
    auto& home = panel.home;
    for (auto const& notice : notices) {
        if (notice.kind == 255)
            return;
        if (notice.kind == 2) {
            if (home.sheet && home.sheet->stage == 1) {
                home.sheet->stage = (notice.value & 1U) != 0 ? 2 : 3;
                home.sheet->outcome_ms = stamp(now_ms);
            }
        } else if (home.ask_stage == 1) {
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
        if (auto known = home.known_clip_ids.find(key); known != home.known_clip_ids.end()) {
            for (auto const& row : entry->rows) {
                if (known->second.contains(row.id) || (feed.self_id && row.user_id == *feed.self_id))
                    continue;
                home.new_until[row.user_id] = now_ms + new_mark_ms;
            }
        }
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
    if (sheet.targets_preset || !feed.groups || !feed.unsent_rows)
        return;
    sheet.targets_preset = true;
    sheet.groups.clear();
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

void page_requests(SpatialPanel& panel, PanelRequests& list, std::uint64_t wait, std::uint64_t now_ms)
{
    auto& home = panel.home;
    auto const& feed = panel.feed_copy;
    auto const page = home_current_page(home);
    std::string const log_key = home_log_key(home, feed);
    if (auto const* calendar = page.as<HomePage::Calendar>()) {
        if (throttle_passes(home.fetch_keys, "cal:" + log_key + ":" + calendar->month, wait, now_ms))
            list.emplace_back(request::LoadCalendar { log_key, calendar->month });
    } else if (auto const* recap = page.as<HomePage::Recap>()) {
        if (throttle_passes(home.fetch_keys, "recap:" + log_key + ":" + recap->month, once, now_ms))
            list.emplace_back(request::LoadRecap { log_key, recap->month });
        std::size_t count = 0;
        if (auto cached = feed.month_summaries->find({ log_key, recap->month }); cached != feed.month_summaries->end() && cached->second)
            count = cached->second->size();
        if (count == 0 || home.recap_started_ms == 0) {
            home.recap_started_ms = stamp(now_ms);
        } else if (recap->position + 1 < count && elapsed_since(now_ms, home.recap_started_ms) >= recap_step_ms) {
            home.page = HomePage { HomePage::Recap { recap->month, recap->position + 1 } };
            home.recap_started_ms = now_ms;
        }
    } else if (page.is<HomePage::Group>()) {
        if (throttle_passes(home.fetch_keys, "meta", wait, now_ms))
            list.emplace_back(request::LoadMeta {});
    }
}

}

void note_live_signal(PanelLiveTake& take, std::string_view name)
{
    if (std::ranges::find(live_signal_words, name) != live_signal_words.end())
        take.refresh = true;
    if (name == "groups" || name == "members" || name == "connected")
        take.groups = true;
}

bool throttle_passes(std::map<std::string, std::uint64_t>& times, std::string const& key, std::uint64_t wait_ms, std::uint64_t now_ms)
{
    if (auto const found = times.find(key); found != times.end() && elapsed_since(now_ms, found->second) < wait_ms)
        return false;
    times[key] = stamp(now_ms);
    return true;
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

    bool const gate = panel.placed && !panel_transparent(panel);
    std::erase_if(home.new_until, [&](auto const& entry) { return entry.second <= now_ms; });
    mark_new_clips(panel, now_ms);
    preselect_targets(panel);
    if (!gate)
        return;

    auto const& feed = panel.feed_copy;
    std::uint64_t const wait = home.live_connected ? 120'000 : 30'000;
    PanelRequests list;
    if (throttle_passes(home.fetch_keys, "basics", once, now_ms))
        list.emplace_back(request::Refresh {});
    if (throttle_passes(home.fetch_keys, "logs:today", wait, now_ms))
        list.emplace_back(request::LoadLogs {});
    if (home.chosen_day && home.chosen_day != feed.logs_day) {
        if (throttle_passes(home.fetch_keys, "logs:" + *home.chosen_day, wait, now_ms))
            list.emplace_back(request::LoadLogs { home.chosen_day });
    }
    if (auto const day = home_selected_day(home, feed)) {
        std::string const log_key = home_log_key(home, feed);
        if (throttle_passes(home.fetch_keys, "day:" + log_key + ":" + *day, wait, now_ms))
            list.emplace_back(request::LoadDay { log_key, *day });
        if (log_key != "me" && is_today_selected(home, feed) && !feed.logs_by_day->empty()) {
            if (auto logs = feed.logs_by_day->find(*day); logs != feed.logs_by_day->end() && logs->second) {
                auto const& answer = *logs->second;
                bool const unread = std::ranges::any_of(answer.logs, [&](auto const& row) { return row.id == log_key && row.unread != 0; });
                if (unread && home.seen_sent.emplace(log_key, answer.read_at.value_or(0)).second) {
                    // The seen request's mark is unsigned: a mark below zero is sent as 0.
                    auto const until = answer.read_at.transform([](std::int64_t at) { return static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0)); });
                    list.emplace_back(request::MarkSeen { log_key, until });
                }
            }
        }
    }
    page_requests(panel, list, wait, now_ms);
    if (home.sheet && !home.sheet->clip_id && throttle_passes(home.fetch_keys, "unsent", unsent_wait_ms, now_ms))
        list.emplace_back(request::LoadUnsent {});
    if (home.sheet && home.sheet->stage == 2 && elapsed_since(now_ms, home.sheet->outcome_ms) >= sent_close_ms) {
        bool const hide_after = home.sheet->hide_after;
        home_close_sheet(home);
        if (hide_after)
            list.emplace_back(request::HidePanel {});
    }
    if (!list.empty())
        host.dispatch(panel, std::move(list));
}

}
