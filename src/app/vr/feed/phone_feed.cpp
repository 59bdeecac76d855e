// SPDX-License-Identifier: MIT
#include "app/vr/feed/phone_feed.h"

#include "app/engine/engine_api.h"
#include "app/vr/feed/feed_rows.h"
#include "core/api/account.h"
#include "core/api/clips.h"
#include "core/api/feeds.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <utility>

namespace velmarin::vr {

namespace {

// Fills the phone's copy of the service's data and sends clips from it. A starter claims a key
// with `feed_fetch_begin` and spawns a task; the task asks the service with no lock held, then
// stores the mapped answer in one hold. Unlike the panel's starter, the starters here do not free
// the key: each task does so through a `KeyRelease` made on its first line. A good send starts
// fresh reads of the unsent clips and of each target's log of today.
ApiClient phone_client(Engine& engine, PhoneFeedShared const& feed)
{
    return feed.client ? feed.client(engine) : api_client(engine);
}

// Removes the task's key once the task has ended, also when it ends in a fault.
struct KeyRelease {
    // Both are references, so the key's string must outlive the task's body. A temporary made for
    // the call, such as "unsent", lasts just long enough.
    PhoneFeedShared& feed;
    std::string const& key;
    ~KeyRelease() { feed_fetch_done(feed, key); }
};

// Runs `change` on the record under the lock and raises the change counter.
template<typename Change>
void store(PhoneFeedShared& feed, Change&& change)
{
    auto state = lock_feed_state(feed);
    change(*state);
    ++state->change_counter;
}

}

PhoneFeedShared::PhoneFeedShared(FeedClientMaker client_)
    : state(LockPlace { LockRank::Leaf, "phone feed" })
    , client(std::move(client_))
{
}

bool feed_fetch_begin(PhoneFeedShared& feed, std::string const& key)
{
    // True only for the caller whose insert added the key; that caller, or the task it starts,
    // must see that `feed_fetch_done` is called.
    return lock_feed_state(feed)->in_flight.insert(key).second;
}

void feed_fetch_done(PhoneFeedShared& feed, std::string const& key)
{
    lock_feed_state(feed)->in_flight.erase(key);
}

void refresh_unsent(Engine& engine, PhoneFeedHandle const& feed)
{
    if (!feed_fetch_begin(*feed, "unsent"))
        return;
    // `load_unsent` may be empty. The key is already claimed by then, so it is given back here;
    // otherwise every later refresh would stop at the check above.
    if (!feed->load_unsent) {
        feed_fetch_done(*feed, "unsent");
        return;
    }
    spawn_task(engine, "vr-phone-feed", [engine = engine_handle(engine), feed] { feed->load_unsent(*engine, feed); });
}

PhoneFeedHandle make_phone_feed(FeedClientMaker client)
{
    auto feed = std::make_shared<PhoneFeedShared>(std::move(client));
    // The loader gets the feed as an argument instead of capturing it: a feed holding a shared
    // pointer to itself would not be freed.
    feed->load_unsent = [](Engine& engine, PhoneFeedHandle const& f) { phone_load_unsent_task("unsent", engine, f); };
    return feed;
}

// `task` must free `key` itself, or later starts under that key give false.
bool start_phone_task(Engine& engine, PhoneFeedHandle const& feed, std::string const& key,
    std::function<void(Engine&, PhoneFeedHandle const&)> task)
{
    if (!feed_fetch_begin(*feed, key))
        return false;
    spawn_task(engine, "vr-phone-feed", [engine = engine_handle(engine), feed, task = std::move(task)] { task(*engine, feed); });
    return true;
}

void phone_load_self_task(std::string const& key, Engine& engine, PhoneFeedHandle const& feed)
{
    KeyRelease release { *feed, key };
    auto me = fetch_me(phone_client(engine, *feed));
    if (!me) {
        diag_log("[vr] スマホ: 自分を読めませんでした: " + me.error().full_text());
        return;
    }
    store(*feed, [&](PhoneFeed& state) { state.self_id = std::move(me->user.id); });
}

void phone_load_groups_task(std::string const& key, Engine& engine, PhoneFeedHandle const& feed)
{
    KeyRelease release { *feed, key };
    auto groups = fetch_groups(phone_client(engine, *feed));
    if (!groups) {
        diag_log("[vr] スマホ: グループを読めませんでした: " + groups.error().full_text());
        store(*feed, [](PhoneFeed& state) { state.groups_failed = true; });
        return;
    }
    auto shown = map_groups(*groups);
    store(*feed, [&](PhoneFeed& state) {
        state.groups_failed = false;
        state.groups = std::move(shown);
    });
}

void phone_load_unsent_task(std::string const& key, Engine& engine, PhoneFeedHandle const& feed)
{
    KeyRelease release { *feed, key };
    auto unsent = fetch_unsent(phone_client(engine, *feed));
    if (!unsent) {
        diag_log("[vr] スマホ: 未送信を読めませんでした: " + unsent.error().full_text());
        return;
    }
    auto rows = map_clip_rows(unsent->clips);
    // Rows, targets and version are replaced together, so a reader under the lock gets them from
    // one answer.
    store(*feed, [&](PhoneFeed& state) {
        state.unsent_rows = std::move(rows);
        state.unsent_targets = std::move(unsent->targets);
        ++state.unsent_version;
    });
}

void phone_load_today_task(std::string const& group, std::string const& key, Engine& engine, PhoneFeedHandle const& feed)
{
    KeyRelease release { *feed, key };
    auto answer = fetch_day(phone_client(engine, *feed), group, std::nullopt);
    if (!answer) {
        diag_log("[vr] スマホ: 今日のログを読めませんでした: " + answer.error().full_text());
        // The mark is per group, and the rows from an earlier read stay.
        store(*feed, [&](PhoneFeed& state) { state.failed_today_logs.insert(group); });
        return;
    }
    auto rows = map_clip_rows(answer->log.clips);
    std::optional<std::int64_t> now_at;
    if (answer->now && answer->now->started_at)
        now_at = static_cast<std::int64_t>(*answer->now->started_at);
    store(*feed, [&](PhoneFeed& state) {
        state.failed_today_logs.erase(group);
        state.today_logs.insert_or_assign(group, std::move(rows));
        // Without a start time the old one is erased, so it does not linger beside the new rows.
        if (now_at)
            state.now_starts.insert_or_assign(group, *now_at);
        else
            state.now_starts.erase(group);
    });
}

void phone_send_clip_task(std::vector<std::string> const& clip_ids, std::vector<std::string> const& targets,
    std::string const& key, Engine& engine, PhoneFeedHandle const& feed)
{
    KeyRelease release { *feed, key };
    auto sent = put_clip_shares(phone_client(engine, *feed), clip_ids, targets);
    if (sent)
        diag_log(fmt::format("[vr] スマホから送りました（{} 本・送り先 {} つ）", *sent, targets.size()));
    else
        diag_log("[vr] スマホから送れませんでした: " + sent.error().full_text());
    // The entry records whether the request succeeded, not how many clips went, so a success that
    // counts 0 still gives 1. It is added without `store`, so `change_counter` does not move.
    lock_feed_state(*feed)->send_results.push_back(sent ? 1 : 0);
    if (!sent)
        return;
    refresh_unsent(engine, feed);
    for (auto const& target : targets) {
        // Target "g1" gives "day:g1". The lambda copies both strings because `targets` and this
        // loop's key may be gone when it runs.
        std::string day_key = "day:" + target;
        start_phone_task(engine, feed, day_key, [target, day_key](Engine& e, PhoneFeedHandle const& f) {
            phone_load_today_task(target, day_key, e, f);
        });
    }
}

}
