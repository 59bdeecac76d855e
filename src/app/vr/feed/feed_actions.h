// SPDX-License-Identifier: MIT
// The six things the player does on the panel that change data on the service: mark a
// group's log seen, block a user, give or take back a heart, leave a group, send clips, and
// report a clip. Each is one pool job that sends one request, records the outcome in the
// feed (a notice for block, leave, report and send) and starts the reads that bring the
// cache up to date.
//
// Keys: "seen:" + group (one a group), "share" (one send), "ask" (one of block, leave and
// report), "heart:" + clip (one reaction request a clip; a newer wish waits and is sent when
// the running request ends). A confirmed block, leave or report that cannot start because
// another holds "ask" gets the failure notice (0, 0) at once, so the panel never shows
// another action's outcome as its own.
#pragma once

#include "app/vr/feed/panel_feed.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

/// The starters of the actions; each returns at once.
void request_seen(Engine& engine, FeedHandle const& feed, std::string group, std::optional<std::uint64_t> until);
void request_block(Engine& engine, FeedHandle const& feed, std::string user);
/// Sends the heart (`on`) or takes the player's reaction back. While a request for the clip
/// runs, only the newest wish is kept; it is sent when that request ends, unless it is what
/// was just sent.
void request_reaction(Engine& engine, FeedHandle const& feed, std::string clip, bool on);
void request_leave(Engine& engine, FeedHandle const& feed, std::string group);
void request_send(Engine& engine, FeedHandle const& feed, std::vector<std::string> clip_ids, std::vector<std::string> targets);
void request_report(Engine& engine, FeedHandle const& feed, std::string clip, std::string reason);

/// The actions themselves, run under their keys.
void panel_send_seen_task(std::optional<std::uint64_t> until, std::string const& group, Engine& engine, FeedHandle const& feed);
void panel_block_user_task(std::string const& user, Engine& engine, FeedHandle const& feed);
void panel_send_reaction_task(std::string const& clip, bool on, Engine& engine, FeedHandle const& feed);
void panel_leave_group_task(std::string const& group, Engine& engine, FeedHandle const& feed);
void panel_send_clip_task(std::vector<std::string> const& clip_ids, std::vector<std::string> const& targets, Engine& engine,
    FeedHandle const& feed);
void panel_report_clip_task(std::string const& clip, std::string const& reason, Engine& engine, FeedHandle const& feed);

}
