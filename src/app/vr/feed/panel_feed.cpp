// SPDX-License-Identifier: MIT
#include "app/vr/feed/panel_feed.h"

#include "app/engine/engine_api.h"
#include "app/vr/feed/feed_rows.h"
#include "app/vr/feed/feed_store.h"
#include "app/vr/feed/feed_state.h"
#include "core/api/account.h"
#include "core/api/clips.h"
#include "core/api/feeds.h"
#include "core/diag.h"

#include <utility>

namespace velmarin::vr {

namespace {

// Fills the panel's copy of the service's data in the background. A prefetch call claims a text
// key in `in_flight` and hands a read to the engine's pool; the read asks the service with no lock
// held, reshapes the answer where needed, and stores it in one short hold through `store`. A
// failed read is logged and leaves the earlier data in place; groups, logs, calendars, month
// summaries and day logs also get a failure mark that a later good read clears. The reads neither
// claim nor release keys, so they rely on `start_feed_task` to keep two of a kind apart.
std::optional<std::string_view> view_of(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

// Runs `change` on the data under the lock and raises the change counter.
template<typename Change>
void store(PanelFeed& feed, Change&& change)
{
    // The guard lives to the end of the function, so whoever takes the lock next sees the change
    // and the raised counter together. `change` runs inside the hold and must not take the feed's
    // lock itself.
    auto state = lock_feed_state(feed);
    change(*state);
    ++state->data.change_counter;
}

}

// Only `state` needs the lock: `budget` and `client` are const, so tasks read them freely.
PanelFeed::PanelFeed(FeedBudget budget_, FeedClientMaker client_)
    : state(LockPlace { LockRank::Leaf, "feed state" }, FeedState { new_panel_feed_state(), {}, {}, {}, {} })
    , budget(budget_)
    , client(std::move(client_))
{
}

ApiClient feed_client(Engine& engine, PanelFeed const& feed)
{
    // An empty `std::function` tests false, so a feed made without a maker uses `api_client`.
    return feed.client ? feed.client(engine) : api_client(engine);
}

FeedHandle make_panel_feed(FeedBudget budget, FeedClientMaker client)
{
    return std::make_shared<PanelFeed>(budget, std::move(client));
}

bool start_feed_task(Engine& engine, FeedHandle const& feed, std::string key, std::function<void(Engine&, FeedHandle const&)> body)
{
    // One insert both tests and claims the key, so two callers cannot both start it. The guard is
    // a temporary that ends with the condition, which frees the lock before the spawn.
    if (!lock_feed_state(*feed)->in_flight.insert(key).second)
        return false;
    // The job holds the feed by shared pointer, so the feed outlives a caller that drops its
    // handle. Moving `key` is fine here because the set already has its own copy.
    spawn_task(engine, "vr-feed", [engine = engine_handle(engine), feed, key = std::move(key), body = std::move(body)] {
        // The key goes last, also when the body ends in a fault.
        struct Release {
            // These refer to the job's own captures, which outlive this local.
            PanelFeed& feed;
            std::string const& key;
            ~Release() { lock_feed_state(feed)->in_flight.erase(key); }
        } release { *feed, key };
        body(*engine, feed);
    });
    return true;
}

void prefetch_groups(Engine& engine, FeedHandle const& feed)
{
    // The key is fixed, so a call made while a groups read is still running starts nothing.
    start_feed_task(engine, feed, "groups", panel_load_groups_task);
}

void prefetch_unsent(Engine& engine, FeedHandle const& feed)
{
    start_feed_task(engine, feed, "unsent", panel_load_unsent_task);
}

void prefetch_meta(Engine& engine, FeedHandle const& feed)
{
    start_feed_task(engine, feed, "meta", panel_load_meta_task);
}

void prefetch_self(Engine& engine, FeedHandle const& feed)
{
    start_feed_task(engine, feed, "me", panel_load_self_task);
}

void prefetch_day(Engine& engine, FeedHandle const& feed, std::string group, std::string day)
{
    // The key is built before the captures below move the strings away; group "g1" and day
    // "2024-05-01" give "day:g1:2024-05-01".
    std::string key = "day:" + group + ":" + day;
    start_feed_task(engine, feed, std::move(key), [group = std::move(group), day = std::move(day)](Engine& e, FeedHandle const& f) {
        panel_load_day_log_task(group, day, e, f);
    });
}

void prefetch_logs(Engine& engine, FeedHandle const& feed, std::optional<std::string> day)
{
    // No day gives "logs:today", while a named day gives its own key, so the two can run side by
    // side even when they mean the same date.
    std::string key = "logs:" + day.value_or("today");
    start_feed_task(engine, feed, std::move(key), [day = std::move(day)](Engine& e, FeedHandle const& f) { panel_load_logs_task(day, e, f); });
}

void prefetch_calendar(Engine& engine, FeedHandle const& feed, std::string scope, std::string month)
{
    std::string key = "cal:" + scope + ":" + month;
    start_feed_task(engine, feed, std::move(key), [scope = std::move(scope), month = std::move(month)](Engine& e, FeedHandle const& f) {
        panel_load_calendar_task(scope, month, e, f);
    });
}

void prefetch_month_summary(Engine& engine, FeedHandle const& feed, std::string scope, std::string month)
{
    // The prefix differs from the calendar's "cal:", so both reads of one scope and month can be
    // in flight together.
    std::string key = "recap:" + scope + ":" + month;
    start_feed_task(engine, feed, std::move(key), [scope = std::move(scope), month = std::move(month)](Engine& e, FeedHandle const& f) {
        panel_month_summary_task(scope, month, e, f);
    });
}

void prefetch_feed(Engine& engine, FeedHandle const& feed, bool with_meta)
{
    // Each map is emptied in the same hold as its order list, since `feed_store::put` works on the
    // pair and they must agree on which keys exist.
    store(*feed, [](FeedState& state) {
        state.data.calendars.set({});
        state.data.month_summaries.set({});
        state.orders.calendars.clear();
        state.orders.month_summaries.clear();
    });
    prefetch_groups(engine, feed);
    if (with_meta)
        prefetch_meta(engine, feed);
    prefetch_logs(engine, feed, std::nullopt);
    // The keys are copied out first because `prefetch_day` takes the same lock, so it cannot be
    // called while the map is being walked under it.
    std::vector<GroupDay> cached;
    {
        auto state = lock_feed_state(*feed);
        for (auto const& [key, entry] : *state->data.day_logs)
            cached.push_back(key);
    }
    for (auto& [group, day] : cached)
        prefetch_day(engine, feed, std::move(group), std::move(day));
}

void panel_load_self_task(Engine& engine, FeedHandle const& feed)
{
    auto me = fetch_me(feed_client(engine, *feed));
    if (!me) {
        diag_log("[vr] パネル: 自分を読めませんでした: " + me.error().full_text());
        return;
    }
    store(*feed, [&](FeedState& state) { state.data.self_id = std::move(me->user.id); });
}

void panel_load_groups_task(Engine& engine, FeedHandle const& feed)
{
    auto groups = fetch_groups(feed_client(engine, *feed));
    if (!groups) {
        diag_log("[vr] パネル: グループを読めませんでした: " + groups.error().full_text());
        // Only the mark changes; the groups read earlier stay available.
        store(*feed, [](FeedState& state) { state.data.groups_failed = true; });
        return;
    }
    // The list is built before the lock is taken, so the hold only replaces a pointer. A reader
    // that copied the earlier pointer keeps a whole, unchanged list.
    auto shown = std::make_shared<std::vector<FeedGroup> const>(map_groups(*groups));
    store(*feed, [&](FeedState& state) {
        state.data.groups_failed = false;
        state.data.groups = std::move(shown);
    });
}

void panel_load_unsent_task(Engine& engine, FeedHandle const& feed)
{
    auto unsent = fetch_unsent(feed_client(engine, *feed));
    if (!unsent) {
        diag_log("[vr] パネル: 未送信を読めませんでした: " + unsent.error().full_text());
        return;
    }
    auto rows = std::make_shared<std::vector<ClipRow> const>(map_clip_rows(unsent->clips));
    auto targets = std::make_shared<std::vector<std::string> const>(std::move(unsent->targets));
    // Rows, targets and version change in one hold, so they belong to the same answer. The version
    // rises only on a good unsent read, while `change_counter` rises on every store.
    store(*feed, [&](FeedState& state) {
        state.data.unsent_rows = std::move(rows);
        state.data.unsent_targets = std::move(targets);
        ++state.data.unsent_version;
    });
}

void panel_load_calendar_task(std::string const& scope, std::string const& month, Engine& engine, FeedHandle const& feed)
{
    ScopeMonth key { scope, month };
    auto calendar = fetch_calendar(feed_client(engine, *feed), scope, month);
    if (!calendar) {
        diag_log("[vr] パネル: カレンダーを読めませんでした（" + month + "）: " + calendar.error().full_text());
        store(*feed, [&](FeedState& state) {
            feed_store::mark_failed(state.data.failed_calendars, state.orders.failed_calendars, key, feed->budget.months);
        });
        return;
    }
    // The failure mark goes in the same hold in which the calendar arrives, so a key is not seen
    // as freshly read and failed at once.
    store(*feed, [&](FeedState& state) {
        feed_store::clear_failed(state.data.failed_calendars, state.orders.failed_calendars, key);
        feed_store::put(state.data.calendars, state.orders.calendars, key, std::move(*calendar), feed->budget.months);
    });
}

void panel_month_summary_task(std::string const& scope, std::string const& month, Engine& engine, FeedHandle const& feed)
{
    ScopeMonth key { scope, month };
    auto recap = fetch_recap(feed_client(engine, *feed), scope, month);
    if (!recap) {
        diag_log("[vr] パネル: 今月のヴェルマを読めませんでした（" + month + "）: " + recap.error().full_text());
        store(*feed, [&](FeedState& state) {
            feed_store::mark_failed(state.data.failed_month_summaries, state.orders.failed_month_summaries, key, feed->budget.months);
        });
        return;
    }
    // Mapping the clips happens outside the lock, leaving only the move for the hold below.
    MonthSummary rows = map_month_summary(recap->clips);
    store(*feed, [&](FeedState& state) {
        feed_store::clear_failed(state.data.failed_month_summaries, state.orders.failed_month_summaries, key);
        feed_store::put(state.data.month_summaries, state.orders.month_summaries, key, std::move(rows), feed->budget.months);
    });
}

void panel_load_meta_task(Engine& engine, FeedHandle const& feed)
{
    ApiClient client = feed_client(engine, *feed);
    // The base is copied, not moved, because `client` is used again for the block list.
    std::string base = client.base;
    auto metas = fetch_group_meta(client);
    if (metas) {
        std::map<std::string, ApiGroupMeta> by_id;
        // If an id comes twice, the later entry wins.
        for (auto& meta : *metas)
            by_id.insert_or_assign(meta.id, std::move(meta));
        store(*feed, [&](FeedState& state) {
            state.data.server_base = std::move(base);
            state.data.group_meta.set(std::move(by_id));
        });
    } else {
        diag_log("[vr] パネル: 招待のコードを読めませんでした: " + metas.error().full_text());
    }
    // The block list is asked for even when the metas failed; each half stores its own result, so
    // one run can raise the counter twice, once or not at all.
    auto blocks = fetch_blocks(client);
    if (blocks) {
        std::set<std::string> ids;
        for (auto& row : *blocks)
            ids.insert(std::move(row.id));
        store(*feed, [&](FeedState& state) { state.data.blocked.set(std::move(ids)); });
    } else {
        diag_log("[vr] パネル: ブロックの一覧を読めませんでした: " + blocks.error().full_text());
    }
}

void panel_load_logs_task(std::optional<std::string> const& day, Engine& engine, FeedHandle const& feed)
{
    // The view borrows the text of `day`, which stays alive through the request.
    auto logs = fetch_logs(feed_client(engine, *feed), view_of(day));
    if (!logs) {
        diag_log("[vr] パネル: ログの一覧を読めませんでした: " + logs.error().full_text());
        store(*feed, [](FeedState& state) { state.data.logs_failed = true; });
        return;
    }
    store(*feed, [&](FeedState& state) {
        state.data.logs_failed = false;
        // Only a read of today moves `logs_day`: asking for an older day whose answer has no
        // `today` set leaves it alone. `current_day` is preferred, with the answer's own day as
        // the fallback.
        if (!day || logs->today)
            state.data.logs_day = logs->current_day.value_or(logs->day);
        // The answer is filed under the day it names, since the request may have named none. The
        // copy is taken before `*logs` is moved from.
        std::string key = logs->day;
        feed_store::put(state.data.logs_by_day, state.orders.logs, key, std::move(*logs), feed->budget.days);
    });
}

void panel_load_day_log_task(std::string const& group, std::string const& day, Engine& engine, FeedHandle const& feed)
{
    GroupDay key { group, day };
    auto answer = fetch_day(feed_client(engine, *feed), group, day);
    if (!answer) {
        diag_log("[vr] パネル: その日のログを読めませんでした（" + group + "・" + day + "）: " + answer.error().full_text());
        store(*feed, [&](FeedState& state) {
            feed_store::mark_failed(state.data.failed_day_logs, state.orders.failed_day_logs, key, feed->budget.days);
        });
        return;
    }
    DayLogEntry entry;
    // Both `now` and its start time can be absent; `now_at` then keeps its default.
    if (answer->now && answer->now->started_at)
        entry.now_at = static_cast<std::int64_t>(*answer->now->started_at);
    entry.rows = map_clip_rows(answer->log.clips);
    store(*feed, [&](FeedState& state) {
        feed_store::clear_failed(state.data.failed_day_logs, state.orders.failed_day_logs, key);
        feed_store::put(state.data.day_logs, state.orders.day_logs, key, std::move(entry), feed->budget.days);
    });
}

// Takes no lock, so the caller passes data it holds locked or its own copy. Map keys are unique
// and `any_of` stops at the first match, so a log with two rows of the clip still gives one pair.
std::vector<GroupDay> day_logs_with_clip(FeedData const& data, std::string const& clip)
{
    std::vector<GroupDay> pairs;
    for (auto const& [key, entry] : *data.day_logs) {
        if (std::ranges::any_of(entry->rows, [&](ClipRow const& row) { return row.id == clip; }))
            pairs.push_back(key);
    }
    return pairs;
}

}
