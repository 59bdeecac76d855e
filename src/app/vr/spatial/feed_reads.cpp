// SPDX-License-Identifier: MIT
#include "app/vr/spatial/feed_reads.h"

#include <algorithm>
#include <limits>

namespace velmarin::vr {

namespace {

// Works out which feed reads the home on screen needs now, and moves the recap and the sent sheet
// along by time. kept_feed_reads is the entry: it returns an empty list while the last pass still
// stands, and otherwise runs feed_reads_pass and keeps what that pass left behind. Within a pass,
// PassClock checks each read against the times in home.fetch_keys and gathers the earliest moment
// at which a new pass could matter. That moment, with the home and feed compared in kept_stands,
// decides when the next pass runs.
constexpr std::uint64_t once = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t unsent_wait_ms = 5'000;
constexpr std::uint64_t sent_close_ms = 1'500;
constexpr std::uint64_t recap_step_ms = 3'500;

// Gives 0 when `then` lies ahead of `now`, where the unsigned difference would wrap to a huge wait
// already served.
std::uint64_t elapsed_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

/// The throttles of one pass, and the first moment one of them lets a read through again.
struct PassClock {
    std::map<std::string, std::uint64_t>& times;
    std::uint64_t now_ms;
    std::uint64_t& due_ms;

    bool passes(std::string const& key, std::uint64_t wait_ms)
    {
        // Runs before the due moment is worked out, so a read that passes now is due again at now
        // plus the wait, and a blocked one at its older time plus the wait.
        bool const passed = throttle_passes(times, key, wait_ms, now_ms);
        // Blocked while the time since the stored one is short of the wait: it passes from
        // the stored time plus the wait on.
        if (wait_ms != once) {
            // A `once` key adds no due moment: its sum would wrap round (1,000 plus the maximum is
            // 999) and make each later pass due at once.
            if (auto const found = times.find(key); found != times.end())
                due_ms = std::min(due_ms, found->second + wait_ms);
        }
        return passed;
    }
    void at(std::uint64_t moment_ms) { due_ms = std::min(due_ms, moment_ms); }
};

void page_requests(HomeState& home, FeedData const& feed, PassClock& clock, PanelRequests& list, std::uint64_t wait)
{
    std::uint64_t const now_ms = clock.now_ms;
    // A copy, so `recap` still points at a live page after home.page is replaced below.
    auto const page = home_current_page(home);
    std::string const log_key = home_log_key(home, feed);
    if (auto const* calendar = page.as<HomePage::Calendar>()) {
        if (clock.passes("cal:" + log_key + ":" + calendar->month, wait))
            list.emplace_back(request::LoadCalendar { log_key, calendar->month });
    } else if (auto const* recap = page.as<HomePage::Recap>()) {
        if (clock.passes("recap:" + log_key + ":" + recap->month, once))
            list.emplace_back(request::LoadRecap { log_key, recap->month });
        std::size_t count = 0;
        if (auto cached = feed.month_summaries->find({ log_key, recap->month }); cached != feed.month_summaries->end() && cached->second)
            count = cached->second->size();
        if (count == 0 || home.recap_started_ms == 0) {
            // The recap's clock starts again at every pass until its cards are there.
            home.recap_started_ms = home_stamp(now_ms);
            clock.at(now_ms);
        } else if (recap->position + 1 < count) {
            // With the clock at 10,000 the card changes at 13,500 and the next change is due at
            // 17,000. The last card sets no timer, so the recap rests there.
            if (elapsed_since(now_ms, home.recap_started_ms) >= recap_step_ms) {
                home.page = HomePage { HomePage::Recap { recap->month, recap->position + 1 } };
                home.recap_started_ms = now_ms;
            }
            clock.at(home.recap_started_ms + recap_step_ms);
        }
    } else if (page.is<HomePage::Group>()) {
        if (clock.passes("meta", wait))
            list.emplace_back(request::LoadMeta {});
    }
}

bool kept_stands(KeptFeedReads const& kept, HomeState const& home, FeedData const& feed, std::uint64_t now_ms)
{
    // The due moment itself no longer stands, so a due moment equal to the time of the pass forces
    // a new pass at the next call.
    return now_ms < kept.due_ms && kept.live_connected == home.live_connected && kept.fetch_keys == home.fetch_keys && kept.seen_sent == home.seen_sent && same_home_view_source(kept.source, home, feed);
}

}

bool throttle_passes(std::map<std::string, std::uint64_t>& times, std::string const& key, std::uint64_t wait_ms, std::uint64_t now_ms)
{
    // A blocked ask leaves the stored time alone, so frequent asking can't put the read off:
    // stored at 1,000 with a wait of 30,000, it is blocked at 30,999 and passes at 31,000.
    if (auto const found = times.find(key); found != times.end() && elapsed_since(now_ms, found->second) < wait_ms)
        return false;
    times[key] = home_stamp(now_ms);
    return true;
}

PanelRequests feed_reads_pass(HomeState& home, FeedData const& feed, std::uint64_t now_ms, std::uint64_t& due_ms)
{
    PassClock clock { home.fetch_keys, now_ms, due_ms };
    // Without the live connection the reads are repeated four times as often.
    std::uint64_t const wait = home.live_connected ? 120'000 : 30'000;
    PanelRequests list;
    if (clock.passes("basics", once))
        list.emplace_back(request::Refresh {});
    if (clock.passes("logs:today", wait))
        list.emplace_back(request::LoadLogs {});
    // The feed's own logs day is already covered by the "logs:today" read, so only another day
    // gets a read under its own key.
    if (home.chosen_day && home.chosen_day != feed.logs_day) {
        if (clock.passes("logs:" + *home.chosen_day, wait))
            list.emplace_back(request::LoadLogs { home.chosen_day });
    }
    if (auto const day = home_selected_day(home, feed)) {
        std::string const log_key = home_log_key(home, feed);
        if (clock.passes("day:" + log_key + ":" + *day, wait))
            list.emplace_back(request::LoadDay { log_key, *day });
        if (log_key != "me" && is_today_selected(home, feed) && !feed.logs_by_day->empty()) {
            if (auto logs = feed.logs_by_day->find(*day); logs != feed.logs_by_day->end() && logs->second) {
                auto const& answer = *logs->second;
                bool const unread = std::ranges::any_of(answer.logs, [&](auto const& row) { return row.id == log_key && row.unread != 0; });
                // The pair is recorded only when something is unread, and emplace reports true
                // only for a new pair. The same mark is therefore sent once per log, and a changed
                // read_at lets the next one out.
                if (unread && home.seen_sent.emplace(log_key, answer.read_at.value_or(0)).second) {
                    // The seen request's mark is unsigned: a mark below zero is sent as 0.
                    auto const until = answer.read_at.transform([](std::int64_t at) { return static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0)); });
                    list.emplace_back(request::MarkSeen { log_key, until });
                }
            }
        }
    }
    // Comes after the reads all pages share; it may also turn the recap's card, which the kept
    // source must include.
    page_requests(home, feed, clock, list, wait);
    if (home.sheet && !home.sheet->clip_id && clock.passes("unsent", unsent_wait_ms))
        list.emplace_back(request::LoadUnsent {});
    if (home.sheet && home.sheet->stage == 2) {
        if (elapsed_since(now_ms, home.sheet->outcome_ms) >= sent_close_ms) {
            // Taken before the close, because the sheet that holds it is given up there.
            bool const hide_after = home.sheet->hide_after;
            home_close_sheet(home);
            if (hide_after)
                list.emplace_back(request::HidePanel {});
            // The page the sheet returns to has reads of its own, looked at by the next pass.
            clock.at(now_ms);
        } else {
            clock.at(home.sheet->outcome_ms + sent_close_ms);
        }
    }
    return list;
}

PanelRequests kept_feed_reads(std::optional<KeptFeedReads>& kept, HomeState& home, FeedData const& feed, std::uint64_t now_ms)
{
    if (kept && kept_stands(*kept, home, feed, now_ms))
        return {};
    std::uint64_t due_ms = once;
    PanelRequests list = feed_reads_pass(home, feed, now_ms, due_ms);
    // Taken from the home after the pass, so that the times, marks and page the pass itself
    // changed do not count as a change at the next call.
    kept = KeptFeedReads { home_view_source(home, feed), home.fetch_keys, home.seen_sent, home.live_connected, due_ms };
    return list;
}

}
