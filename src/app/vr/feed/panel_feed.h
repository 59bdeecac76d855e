// SPDX-License-Identifier: MIT
// vr/feed: what the spatial panel and the phone show of the service: the feeds, their rows
// and actions, the media cache and fetch, the clips' frames.
//
// The panel feed: the shared `FeedState` behind its lock, the starters that run at most one
// task per key, and the background reads that fill `FeedData` (own id, groups, unsent clips,
// calendars, month summaries, groups meta with the block list, logs lists and day logs).
//
// Every task runs on the engine's pool and ends the same way: its result or failure mark is
// stored under the lock (raising `change_counter` where the data changed), then its key is
// removed from `in_flight`. The lock is held only for a set operation, a store or a copy,
// never across a request, a spawn or another lock; the engine's state lock is taken (by
// the client maker) before it, never inside it.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/feed/feed_state.h"
#include "core/api/client.h"
#include "core/guarded.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmarin::vr {

/// Builds the service client of a task (`api_client` unless a test gives its own limits).
using FeedClientMaker = std::function<ApiClient(Engine&)>;

/// One panel feed, held by the panel runtime and by every task that runs for it.
class PanelFeed {
public:
    explicit PanelFeed(FeedBudget budget = {}, FeedClientMaker client = {});

    Guarded<FeedState> state;
    FeedBudget const budget;
    FeedClientMaker const client;
};

using FeedHandle = std::shared_ptr<PanelFeed>;

/// A new feed holding the empty `FeedData`.
FeedHandle make_panel_feed(FeedBudget budget = {}, FeedClientMaker client = {});

/// The service client of a task of `feed`.
ApiClient feed_client(Engine& engine, PanelFeed const& feed);

/// Takes the feed's lock. A holder that ended in a fault left the data usable.
inline Guarded<FeedState>::Guard lock_feed_state(PanelFeed& feed) { return feed.state.lock(); }

/// Inserts `key` into `in_flight` and runs `body` as a pool job when the key was not there
/// (nothing happens when it was); the key is removed once `body` has ended, whatever the
/// outcome. Gives whether the job was started. Never waits.
bool start_feed_task(Engine& engine, FeedHandle const& feed, std::string key,
    std::function<void(Engine&, FeedHandle const&)> body);

/// The starters; each returns at once.
void prefetch_groups(Engine& engine, FeedHandle const& feed);
void prefetch_unsent(Engine& engine, FeedHandle const& feed);
void prefetch_meta(Engine& engine, FeedHandle const& feed);
void prefetch_self(Engine& engine, FeedHandle const& feed);
void prefetch_day(Engine& engine, FeedHandle const& feed, std::string group, std::string day);
void prefetch_logs(Engine& engine, FeedHandle const& feed, std::optional<std::string> day);
void prefetch_calendar(Engine& engine, FeedHandle const& feed, std::string scope, std::string month);
void prefetch_month_summary(Engine& engine, FeedHandle const& feed, std::string scope, std::string month);

/// Forgets every calendar and month summary, then reads the groups (and, with `with_meta`,
/// the groups meta and block list), today's logs list and every cached day log again.
void prefetch_feed(Engine& engine, FeedHandle const& feed, bool with_meta);

/// The reads themselves, run by the starters under their keys (the key is removed by the
/// starter's job, not here).
void panel_load_self_task(Engine& engine, FeedHandle const& feed);
void panel_load_groups_task(Engine& engine, FeedHandle const& feed);
void panel_load_unsent_task(Engine& engine, FeedHandle const& feed);
void panel_load_calendar_task(std::string const& scope, std::string const& month, Engine& engine, FeedHandle const& feed);
void panel_month_summary_task(std::string const& scope, std::string const& month, Engine& engine, FeedHandle const& feed);
void panel_load_meta_task(Engine& engine, FeedHandle const& feed);
void panel_load_logs_task(std::optional<std::string> const& day, Engine& engine, FeedHandle const& feed);
void panel_load_day_log_task(std::string const& group, std::string const& day, Engine& engine, FeedHandle const& feed);

/// The (group, day) pairs of the cached day logs holding a row of `clip`, each once.
std::vector<GroupDay> day_logs_with_clip(FeedData const& data, std::string const& clip);

}
