// SPDX-License-Identifier: MIT
#include "app/vr/spatial/panel_dispatch.h"

#include "app/engine/account_prefs.h"
#include "app/engine/engine_settings.h"
#include "app/engine/status.h"
#include "app/vr/feed/feed_actions.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <type_traits>

namespace velmarin::vr {

namespace {

// Turns the requests a panel has collected into feed tasks, setting changes and calls on the host,
// one after another. panel_request_dispatch owns the list, so a branch can move ids and days out
// of its request, and visits each variant with one branch per request type. A reaction first edits
// the cached day logs through react_locally, then goes out as a request. The feed state and the
// settings are read and written here under their locks, which are let go before a task is started.
constexpr std::uint8_t reaction_heart = 0;
constexpr std::uint8_t reaction_none = 255;

// The counter is unsigned, so taking one from 0 would wrap to 4294967295; a count that is already
// 0 stays 0.
void lower_counter(std::uint32_t& counter)
{
    if (counter > 0)
        --counter;
}

}

// Takes no lock itself: the caller holds the feed lock for the whole call. A clip can sit in
// several day logs, so every entry is searched and each match is changed alike.
void react_locally(FeedData& data, std::string const& clip_id, bool on)
{
    bool touched = false;
    // New entries are gathered here first and put into the map after the loop, so the map is not
    // changed while it is being walked.
    std::map<GroupDay, std::shared_ptr<DayLogEntry const>> changed;
    for (auto const& [key, entry] : *data.day_logs) {
        if (!entry)
            continue;
        bool const has = std::ranges::any_of(entry->rows, [&](ClipRow const& row) { return row.id == clip_id; });
        if (!has)
            continue;
        // Entries are shared and const, so the change is made on a copy; whoever still holds the
        // old entry keeps reading unchanged rows.
        auto copy = *entry;
        for (auto& row : copy.rows) {
            if (row.id != clip_id)
                continue;
            // Gives either 255 or an index from 0 to 5: 255 stays 255, 3 stays 3, and an unknown
            // value such as 9 counts as the heart, 0. The 255 must be ruled out before own is used
            // as an index below.
            std::uint8_t const own = row.my_reaction == reaction_none ? reaction_none : (row.my_reaction <= 5 ? row.my_reaction : reaction_heart);
            if (on) {
                // A repeated heart must not count twice, so a row that already has one is left
                // alone.
                if (own == reaction_heart)
                    continue;
                // A player has one reaction a clip, so the old one is taken off first: with own 3
                // and counts of 2 for it and 4 for the heart, the row ends with 1 and 5.
                if (own != reaction_none)
                    lower_counter(row.reaction_counts[own]);
                ++row.reaction_counts[reaction_heart];
                row.my_reaction = reaction_heart;
            } else {
                if (own == reaction_none)
                    continue;
                // Taking back removes whatever reaction the row holds, not the heart alone.
                lower_counter(row.reaction_counts[own]);
                row.my_reaction = reaction_none;
            }
        }
        changed.emplace(key, std::make_shared<DayLogEntry const>(std::move(copy)));
        touched = true;
    }
    if (touched) {
        // When no entry holds the clip the map is not touched at all.
        data.day_logs.change([&](auto& logs) {
            for (auto& [key, entry] : changed)
                logs[key] = std::move(entry);
        });
    }
    // panel_feed_upkeep compares this counter with the one in its own copy to decide whether to
    // copy the feed again; without the step the heart would not reach the panel.
    ++data.change_counter;
}

void panel_request_dispatch(PanelHost& host, SpatialPanel& panel, PanelRequests requests)
{
    for (auto& request : requests) {
        // Checked anew for each request, since a branch may hand the panel to other code. An end
        // mark drops everything after it in the list.
        if (std::holds_alternative<request::End>(request) || panel.engine == nullptr || !panel.feed)
            return;
        Engine& engine = *panel.engine;
        FeedHandle const feed = panel.feed;
        std::visit(
            [&](auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, request::Refresh>) {
                    bool self_known = false;
                    bool groups_known = false;
                    {
                        // The lock lives only in this block: both answers are copied out, and the
                        // tasks below start without it.
                        auto state = lock_feed_state(*feed);
                        self_known = state->data.self_id.has_value();
                        groups_known = state->data.groups != nullptr;
                    }
                    if (!self_known)
                        start_feed_task(engine, feed, "me", [](Engine& e, FeedHandle const& f) { panel_load_self_task(e, f); });
                    if (!groups_known)
                        prefetch_groups(engine, feed);
                    // The unsent clips are asked for on every refresh, while the player's own id
                    // and the groups are fetched only when still unknown.
                    prefetch_unsent(engine, feed);
                } else if constexpr (std::is_same_v<R, request::LoadGroups>) {
                    prefetch_groups(engine, feed);
                } else if constexpr (std::is_same_v<R, request::LoadUnsent>) {
                    prefetch_unsent(engine, feed);
                } else if constexpr (std::is_same_v<R, request::LoadMeta>) {
                    prefetch_meta(engine, feed);
                } else if constexpr (std::is_same_v<R, request::LoadLogs>) {
                    prefetch_logs(engine, feed, std::move(r.day));
                } else if constexpr (std::is_same_v<R, request::LoadDay>) {
                    prefetch_day(engine, feed, std::move(r.group_id), std::move(r.day));
                } else if constexpr (std::is_same_v<R, request::SendClip>) {
                    // A send whose key "share" is in flight is dropped by its starter.
                    request_send(engine, feed, std::move(r.clip_ids), std::move(r.group_ids));
                } else if constexpr (std::is_same_v<R, request::React>) {
                    // The lock is a temporary that lasts to the end of this statement, so it is
                    // free again before the request starts. This must stay ahead of
                    // request_reaction, which moves clip_id away.
                    react_locally(lock_feed_state(*feed)->data, r.clip_id, r.on);
                    // One request a clip runs at a time; the newest wish follows it.
                    request_reaction(engine, feed, std::move(r.clip_id), r.on);
                } else if constexpr (std::is_same_v<R, request::MarkSeen>) {
                    request_seen(engine, feed, std::move(r.group_id), r.until);
                } else if constexpr (std::is_same_v<R, request::HidePanel>) {
                    hide_panel(host, panel, "送りました");
                } else if constexpr (std::is_same_v<R, request::LoadCalendar>) {
                    prefetch_calendar(engine, feed, std::move(r.scope), std::move(r.month));
                } else if constexpr (std::is_same_v<R, request::LoadRecap>) {
                    prefetch_month_summary(engine, feed, std::move(r.scope), std::move(r.month));
                } else if constexpr (std::is_same_v<R, request::SetInterval>) {
                    // The task captures an engine handle and a plain number, not the request or
                    // the engine reference, because it may run after this call has returned.
                    spawn_task(engine, "vr-interval", [handle = engine_handle(engine), minutes = r.minutes] { send_capture_interval(*handle, minutes); });
                } else if constexpr (std::is_same_v<R, request::SetLang>) {
                    // The new language is stored before persist_settings and apply_ui_language
                    // run, and the lock ends with this statement, so neither is called while it is
                    // held.
                    lock_state(engine)->settings.lang = std::string(lang_tag(r.lang));
                    persist_settings(engine);
                    apply_ui_language(engine);
                    spawn_task(engine, "vr-locale", [handle = engine_handle(engine), lang = r.lang] { send_locale_pref(*handle, lang); });
                    host.drop_status_view();
                } else if constexpr (std::is_same_v<R, request::ToggleNotify>) {
                    bool hourly = false;
                    bool now = false;
                    {
                        auto state = lock_state(engine);
                        auto& settings = state->settings;
                        // 0 flips the hourly notice; any other number flips the other one.
                        if (r.which == 0)
                            settings.hourly = !settings.hourly;
                        else
                            settings.now = !settings.now;
                        // Both values are copied under the lock so that the log line shows the
                        // state this toggle produced.
                        hourly = settings.hourly;
                        now = settings.now;
                    }
                    diag_log(fmt::format("[vr] 通知を切り替えました: hourly={} now={}", hourly, now));
                    persist_settings(engine);
                    emit_status(engine);
                    host.drop_status_view();
                } else if constexpr (std::is_same_v<R, request::BlockUser>) {
                    request_block(engine, feed, std::move(r.user_id));
                } else if constexpr (std::is_same_v<R, request::LeaveGroup>) {
                    request_leave(engine, feed, std::move(r.group_id));
                } else if constexpr (std::is_same_v<R, request::ReportClip>) {
                    request_report(engine, feed, std::move(r.clip_id), std::move(r.reason));
                }
            },
            request);
    }
}

}
