// SPDX-License-Identifier: MIT
// The phone feed: the player's own id, groups, unsent clips and today's log per group, as
// the wrist card and the phone pictures read them, and the background tasks that fill it
// or send clips from the wrist.
//
// Every task runs as a job of the engine's pool, builds its service client first and
// removes its key from `in_flight` as its very last step, whatever the outcome. The
// feed's lock is held only for a set operation, a store or a copy, never across a
// request, a spawn or another lock.
#pragma once

#include "app/engine/engine.h"
#include "app/vr/feed/feed_state.h"
#include "app/vr/feed/panel_feed.h"
#include "core/guarded.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmarin::vr {

struct PhoneFeed {
    /// The outcome of each send, oldest first: 1 sent, 0 not sent.
    std::vector<std::uint8_t> send_results;
    std::optional<std::string> self_id;
    std::optional<std::vector<FeedGroup>> groups;
    std::optional<std::vector<ClipRow>> unsent_rows;
    std::optional<std::vector<std::string>> unsent_targets;
    /// Today's log of each group read so far, by group id.
    std::map<std::string, std::vector<ClipRow>> today_logs;
    /// The start of a group's current "now" moment (Unix ms), when the service gave one.
    std::map<std::string, std::int64_t> now_starts;
    std::uint64_t change_counter { 0 };
    std::uint64_t unsent_version { 0 };
    std::set<std::string> failed_today_logs;
    bool groups_failed { false };
    std::set<std::string> in_flight;
};

/// One phone feed, held by the wrist card and by every task that runs for it.
class PhoneFeedShared {
public:
    /// `client` builds the tasks' service client (`api_client` when empty; tests give
    /// their own limits).
    explicit PhoneFeedShared(FeedClientMaker client = {});

    Guarded<PhoneFeed> state;
    FeedClientMaker const client;
    /// The phone feed's unsent read, run by `refresh_unsent` under the key "unsent"
    /// (`make_phone_feed` sets `phone_load_unsent_task`; while empty nothing is read). It
    /// must end with `feed_fetch_done(feed, "unsent")`.
    std::function<void(Engine&, std::shared_ptr<PhoneFeedShared> const&)> load_unsent;
};

using PhoneFeedHandle = std::shared_ptr<PhoneFeedShared>;

/// Takes the phone feed's lock. A holder that ended in a fault left the data usable.
inline Guarded<PhoneFeed>::Guard lock_feed_state(PhoneFeedShared& feed) { return feed.state.lock(); }

/// Puts `key` into the phone feed's key set; true when it was not there (the caller may
/// start its task), false when it was (the caller starts nothing).
bool feed_fetch_begin(PhoneFeedShared& feed, std::string const& key);

/// Removes `key` from the phone feed's key set if it is there; changes nothing else.
void feed_fetch_done(PhoneFeedShared& feed, std::string const& key);

/// Starts the phone feed's unsent read as a pool job unless "unsent" is in flight there.
void refresh_unsent(Engine& engine, PhoneFeedHandle const& feed);

/// A new, empty phone feed whose unsent read is `phone_load_unsent_task`.
PhoneFeedHandle make_phone_feed(FeedClientMaker client = {});

/// Runs `task` as a pool job when `feed_fetch_begin(feed, key)` accepts the key; gives
/// whether it was started. The task itself ends with `feed_fetch_done`.
bool start_phone_task(Engine& engine, PhoneFeedHandle const& feed, std::string const& key,
    std::function<void(Engine&, PhoneFeedHandle const&)> task);

/// The tasks. Each takes its key, reads or sends, stores its outcome under the lock, and
/// ends with `feed_fetch_done(feed, key)`.
///
/// Self ("me"): `self_id` from the service's account; `change_counter` + 1. A failure only
/// logs "[vr] スマホ: 自分を読めませんでした: {error}".
void phone_load_self_task(std::string const& key, Engine& engine, PhoneFeedHandle const& feed);
/// Groups ("groups"): `groups` with their members, `groups_failed` false; a failure logs
/// "[vr] スマホ: グループを読めませんでした: {error}", sets `groups_failed` and keeps the
/// earlier list. `change_counter` + 1 either way.
void phone_load_groups_task(std::string const& key, Engine& engine, PhoneFeedHandle const& feed);
/// Unsent ("unsent"): `unsent_rows`, `unsent_targets`, `unsent_version` + 1 and
/// `change_counter` + 1. A failure only logs "[vr] スマホ: 未送信を読めませんでした: {error}".
void phone_load_unsent_task(std::string const& key, Engine& engine, PhoneFeedHandle const& feed);
/// Today's log of `group` ("day:" + group), read for the service's current day: the group
/// leaves `failed_today_logs`, its `today_logs` entry is replaced, its `now_starts` entry
/// set from the answer's "now"."started_at" or removed. A failure logs "[vr] スマホ:
/// 今日のログを読めませんでした: {error}" and marks the group failed, keeping its rows.
/// `change_counter` + 1 either way.
void phone_load_today_task(std::string const& group, std::string const& key, Engine& engine, PhoneFeedHandle const& feed);
/// Send ("share"): shares `clip_ids` with `targets`, logs the outcome, appends 1 (sent) or
/// 0 to `send_results` (the change counter stays), and after a send starts the unsent read
/// and, for each target whose "day:" key is free, today's log of that target.
void phone_send_clip_task(std::vector<std::string> const& clip_ids, std::vector<std::string> const& targets,
    std::string const& key, Engine& engine, PhoneFeedHandle const& feed);

}
