// SPDX-License-Identifier: MIT
#include "app/vr/feed/feed_actions.h"

#include "app/vr/feed/feed_rows.h"
#include "core/api/calls.h"
#include "core/api/clips.h"
#include "core/api/feeds.h"
#include "core/diag.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin::vr {

namespace {

// Runs the panel's changes on the service as jobs that own copies of their arguments. A job sends
// its request without holding the feed's state lock, then takes the lock briefly to change cached
// rows or add a notice, and starts rereads after releasing it. Reactions take a path of their own:
// the starter and the running task share the key in `in_flight` and the newest wish in
// `reaction_wanted`, both changed only under that lock.
void push_notice(PanelFeed& feed, FeedNotice notice)
{
    lock_feed_state(feed)->notices.push_back(notice);
}

// Starts a confirmed action under "ask"; when another holds the key, this one fails at once.
void start_ask(Engine& engine, FeedHandle const& feed, std::function<void(Engine&, FeedHandle const&)> body)
{
    if (!start_feed_task(engine, feed, "ask", std::move(body)))
        push_notice(*feed, FeedNotice { 0, 0 });
}

// Reads again the day logs that hold `clip`.
void reread_clip_days(Engine& engine, FeedHandle const& feed, std::string const& clip)
{
    // The pairs are copied out under the lock, and the scope closes before the loop, so no reread
    // is started with the state locked.
    std::vector<GroupDay> pairs;
    {
        auto state = lock_feed_state(*feed);
        pairs = day_logs_with_clip(state->data, clip);
    }
    for (auto& [group, day] : pairs)
        prefetch_day(engine, feed, std::move(group), std::move(day));
}

// The reaction answer put into every cached row of the clip.
void store_reactions(PanelFeed& feed, std::string const& clip, std::optional<ApiReactions> const& reactions)
{
    auto state = lock_feed_state(feed);
    for (auto const& key : day_logs_with_clip(state->data, clip)) {
        // Cached entries are shared as pointers to const, so the entry is copied, changed and put
        // back under its key. Whoever still holds the old pointer keeps a consistent log.
        state->data.day_logs.change([&](auto& entries) {
            auto changed = *entries.at(key);
            for (auto& row : changed.rows) {
                if (row.id == clip)
                    apply_reactions(row, reactions);
            }
            entries.insert_or_assign(key, std::make_shared<DayLogEntry const>(std::move(changed)));
        });
    }
    // Moves once a call, however many day logs held the clip.
    ++state->data.change_counter;
}

}

void request_seen(Engine& engine, FeedHandle const& feed, std::string group, std::optional<std::uint64_t> until)
{
    // Built before `group` is moved into the job below; afterwards the name would be gone.
    std::string key = "seen:" + group;
    start_feed_task(engine, feed, std::move(key),
        [group = std::move(group), until](Engine& e, FeedHandle const& f) { panel_send_seen_task(until, group, e, f); });
}

void request_block(Engine& engine, FeedHandle const& feed, std::string user)
{
    start_ask(engine, feed, [user = std::move(user)](Engine& e, FeedHandle const& f) { panel_block_user_task(user, e, f); });
}

void request_reaction(Engine& engine, FeedHandle const& feed, std::string clip, bool on)
{
    std::string key = "heart:" + clip;
    {
        auto state = lock_feed_state(*feed);
        // A failed insert means a task for this clip is running. The wish overwrites an earlier
        // one, so off, on, off leaves just off. Test and store share one lock with the task's last
        // check, so a wish cannot slip in between that check and the freeing of the key.
        if (!state->in_flight.insert(key).second) {
            state->reaction_wanted.insert_or_assign(clip, on);
            return;
        }
    }
    // The task frees the key itself, in the same locked step that finds no newer wish.
    spawn_task(engine, "vr-feed", [engine = engine_handle(engine), feed, clip = std::move(clip), on] {
        panel_send_reaction_task(clip, on, *engine, feed);
    });
}

void request_leave(Engine& engine, FeedHandle const& feed, std::string group)
{
    start_ask(engine, feed, [group = std::move(group)](Engine& e, FeedHandle const& f) { panel_leave_group_task(group, e, f); });
}

void request_send(Engine& engine, FeedHandle const& feed, std::vector<std::string> clip_ids, std::vector<std::string> targets)
{
    start_feed_task(engine, feed, "share", [clip_ids = std::move(clip_ids), targets = std::move(targets)](Engine& e, FeedHandle const& f) {
        panel_send_clip_task(clip_ids, targets, e, f);
    });
}

void request_report(Engine& engine, FeedHandle const& feed, std::string clip, std::string reason)
{
    start_ask(engine, feed, [clip = std::move(clip), reason = std::move(reason)](Engine& e, FeedHandle const& f) {
        panel_report_clip_task(clip, reason, e, f);
    });
}

void panel_send_seen_task(std::optional<std::uint64_t> until, std::string const& group, Engine& engine, FeedHandle const& feed)
{
    auto sent = mark_log_seen(feed_client(engine, *feed), group, until);
    // On failure the cached unread counts stay as they were, and the player gets no notice, just a
    // log line.
    if (!sent) {
        diag_log("[vr] パネル: 「見た」を送れませんでした: " + sent.error().full_text());
        return;
    }
    auto state = lock_feed_state(*feed);
    // The days are collected first, so that `change` is not called at all when no cached day holds
    // the group.
    std::vector<std::string> days;
    for (auto const& [day, logs] : *state->data.logs_by_day) {
        if (std::ranges::any_of(logs->logs, [&](LogRow const& row) { return row.id == group; }))
            days.push_back(day);
    }
    if (!days.empty()) {
        state->data.logs_by_day.change([&](auto& entries) {
            for (auto const& day : days) {
                auto changed = *entries.at(day);
                for (auto& row : changed.logs) {
                    if (row.id == group)
                        row.unread = 0;
                }
                entries.insert_or_assign(day, std::make_shared<Logs const>(std::move(changed)));
            }
        });
    }
    ++state->data.change_counter;
}

void panel_block_user_task(std::string const& user, Engine& engine, FeedHandle const& feed)
{
    auto done = block_user(feed_client(engine, *feed), user);
    diag_log(done ? std::string("[vr] パネルからブロックしました") : "[vr] パネルからブロックできませんでした: " + done.error().full_text());
    // (1, 0) tells success and (0, 0) failure; only a success starts a reread of the feed.
    push_notice(*feed, FeedNotice { static_cast<std::uint8_t>(done ? 1 : 0), 0 });
    if (done)
        prefetch_feed(engine, feed, true);
}

void panel_send_reaction_task(std::string const& clip, bool on, Engine& engine, FeedHandle const& feed)
{
    std::string const key = "heart:" + clip;
    // Frees the key when the task ends in a fault before it did so itself.
    struct Release {
        PanelFeed& feed;
        std::string const& key;
        bool done { false };
        // Takes the lock itself; the loop's own `state` is already gone by then, being declared in
        // an inner scope. If the key stayed behind, later wishes for this clip would be stored
        // with no task to send them.
        ~Release()
        {
            if (!done)
                lock_feed_state(feed)->in_flight.erase(key);
        }
    } release { *feed, key };
    ApiClient client = feed_client(engine, *feed);
    bool failed = false;
    for (;;) {
        // An absent kind takes the player's reaction back.
        auto answer = set_clip_reaction(client, clip, on ? std::optional<std::string_view>("heart") : std::nullopt);
        // Set anew each round, so the last request alone decides on the reread after the loop.
        failed = !answer;
        if (answer)
            store_reactions(*feed, clip, *answer);
        else
            diag_log("[vr] パネル: ♡ を送れませんでした: " + answer.error().full_text());
        auto state = lock_feed_state(*feed);
        auto wanted = state->reaction_wanted.find(clip);
        // After sending on, a stored off asks for another round, while a stored on asks for
        // nothing new and ends the loop.
        bool const again = wanted != state->reaction_wanted.end() && wanted->second != on;
        // Erased in both cases; a wish left here would be taken for a new one by the clip's next
        // task.
        if (wanted != state->reaction_wanted.end())
            state->reaction_wanted.erase(wanted);
        if (!again) {
            state->in_flight.erase(key);
            // Once the lock is released, a new request may take the same key. Without this flag
            // the destructor would erase the key a second time and free it under that newer task.
            release.done = true;
            break;
        }
        // The stored wish is already erased, but it differed from `on`, so the opposite is exactly
        // what was wanted.
        on = !on;
    }
    // No answer told which reactions the service now holds, so the days are read again.
    if (failed)
        reread_clip_days(engine, feed, clip);
}

void panel_leave_group_task(std::string const& group, Engine& engine, FeedHandle const& feed)
{
    auto done = leave_group(feed_client(engine, *feed), group);
    diag_log(done ? std::string("[vr] パネルからグループを抜けました") : "[vr] パネルからグループを抜けられませんでした: " + done.error().full_text());
    push_notice(*feed, FeedNotice { static_cast<std::uint8_t>(done ? 1 : 0), 0 });
    if (done)
        prefetch_feed(engine, feed, false);
}

void panel_send_clip_task(std::vector<std::string> const& clip_ids, std::vector<std::string> const& targets, Engine& engine,
    FeedHandle const& feed)
{
    auto sent = put_clip_shares(feed_client(engine, *feed), clip_ids, targets);
    if (sent)
        diag_log(fmt::format("[vr] パネルから送りました（{} 本・送り先 {} つ）", *sent, targets.size()));
    else
        diag_log("[vr] パネルから送れませんでした: " + sent.error().full_text());
    // Kind 2 marks a send, with detail 1 for success and 0 for failure.
    push_notice(*feed, FeedNotice { 2, static_cast<std::uint8_t>(sent ? 1 : 0) });
    if (!sent)
        return;
    prefetch_unsent(engine, feed);
    prefetch_logs(engine, feed, std::nullopt);
    // The day is copied out; the temporary lock ends with this statement, before the reads below
    // start.
    std::optional<std::string> day = lock_feed_state(*feed)->data.logs_day;
    if (!day)
        return;
    // The player's own log and each target's changed: two targets give three day reads.
    prefetch_day(engine, feed, "me", *day);
    for (auto const& target : targets)
        prefetch_day(engine, feed, target, *day);
}

void panel_report_clip_task(std::string const& clip, std::string const& reason, Engine& engine, FeedHandle const& feed)
{
    // True when the clip was reported before (the service answers 409).
    auto outcome = [&]() -> Result<bool> {
        auto reported = report_clip(feed_client(engine, *feed), clip, reason);
        if (reported)
            return false;
        // A 409 counts as an outcome, not an error: the notice becomes (1, 1) instead of (1, 0),
        // and the days are still reread.
        if (auto const* http = reported.error().find<HttpInfo>(); http && http->status == 409)
            return true;
        return fail(std::move(reported).error());
    }();
    if (!outcome)
        diag_log("[vr] パネルから通報できませんでした: " + outcome.error().full_text());
    else if (!*outcome)
        diag_log("[vr] パネルから通報しました");
    push_notice(*feed, outcome ? FeedNotice { 1, static_cast<std::uint8_t>(*outcome ? 1 : 0) } : FeedNotice { 0, 0 });
    if (outcome)
        reread_clip_days(engine, feed, clip);
}

}
