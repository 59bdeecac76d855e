// SPDX-License-Identifier: MIT
#include "app/vr/spatial/home_actions.h"

#include "app/vr/common/day_times.h"
#include "app/vr/common/hit_zones.h"
#include "app/vr/spatial/home_keys.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <iterator>

namespace velmarin::vr {

namespace {

// Applies one pressed panel action to the home and returns the requests it calls for, often none.
// home_apply_action checks the code, takes a copy of the current page and hands over to a helper
// per action; the helpers change the home in place and leave it alone when the action does not fit
// the page, the feed or the stage. Pages are either pushed, so that Back returns to the one
// before, or replaced, so that stepping through clips, months or cards leaves no trail. Reads that
// a new page needs mostly come from the later feed pass, not from here.
constexpr std::array<std::uint32_t, 4> kIntervalMinutes { 15, 30, 60, 0 };
// The position is the payload of ReportReason and is what the question page stores; the text is
// looked up only when the question is answered with yes.
constexpr std::array<char const*, 6> kReportReasons { "privacy", "rights", "sexual", "minor", "harassment", "other" };

// Without a known self_id nothing counts as the player's own.
bool is_own(FeedData const& feed, std::string const& id) { return feed.self_id && *feed.self_id == id; }

// Null for no day, for a day without an entry and for an entry whose pointer is still empty, so
// callers need a single test.
Logs const* cached_logs(FeedData const& feed, std::optional<std::string> const& day)
{
    if (!day)
        return nullptr;
    auto const found = feed.logs_by_day->find(*day);
    return found == feed.logs_by_day->end() ? nullptr : found->second.get();
}

// A zero recap_started_ms means the clock is not running, and the feed pass would start it again,
// so time 0 is stored as 1.
std::uint64_t recap_stamp(std::uint64_t now_ms) { return now_ms == 0 ? 1 : now_ms; }

// Leaves the history alone, so Back from the new page goes where it would have gone from the old
// one.
void replace_page(HomeState& home, HomePage page) { home.page = std::move(page); }

void go_to_day(HomeState& home, FeedData const& feed, std::string day)
{
    // The feed's own logs day is stored as no choice, so the home follows that day when the feed
    // moves on instead of staying pinned to it.
    if (feed.logs_day && *feed.logs_day == day)
        home.chosen_day.reset();
    else
        home.chosen_day = std::move(day);
    home.history.clear();
    home.page = HomePage {};
    home.content_scroll = 0;
    home.day_order.reset();
}

void pop_back(HomeState& home)
{
    // With nothing to return to, the home falls back to its default page. Otherwise the page is
    // moved out before its emptied slot is removed.
    if (home.history.empty()) {
        home.page = HomePage {};
    } else {
        home.page = std::move(home.history.back());
        home.history.pop_back();
    }
    home.content_scroll = 0;
}

/// The ids of the log list as the left column numbers it (after "me").
std::vector<std::string> log_list(HomeState const& home, FeedData const& feed)
{
    std::vector<std::string> ids;
    // Prefers the logs of the selected day, because their order can differ from that of the
    // groups; the groups serve only until those logs are there. An index from the panel is only
    // right against the same list.
    if (Logs const* logs = cached_logs(feed, home_selected_day(home, feed))) {
        for (LogRow const& row : logs->logs)
            ids.push_back(row.id);
    } else if (feed.groups) {
        for (FeedGroup const& group : *feed.groups)
            ids.push_back(group.id);
    }
    return ids;
}

PanelRequests log_action(HomeState& home, std::uint8_t n, FeedData const& feed)
{
    std::string key = "me";
    if (n > 0) {
        std::vector<std::string> ids = log_list(home, feed);
        // Entry 0 is "me", so n = 1 is ids[0]; with three ids the last valid n is 3.
        if (std::size_t { n } - 1 >= ids.size())
            return {};
        key = std::move(ids[n - 1]);
    }
    home.log_key = std::move(key);
    home.history.clear();
    home.page = HomePage {};
    home.content_scroll = 0;
    home.day_order.reset();
    // Forgetting the times of the day reads lets the next feed pass load the chosen log at once
    // instead of after its wait. The changed keys also make the kept pass fall.
    std::erase_if(home.fetch_keys, [](auto const& entry) { return entry.first.starts_with("day:"); });
    return {};
}

PanelRequests day_step(HomeState& home, FeedData const& feed, bool next)
{
    std::optional<std::string> const selected = home_selected_day(home, feed);
    if (!selected)
        return {};
    std::optional<std::string> target;
    // The neighbour named by the cached logs wins, which can skip days; the plain calendar step
    // below serves when the logs are not there or name none.
    if (Logs const* logs = cached_logs(feed, selected))
        target = next ? logs->next_day : logs->prev_day;
    if (!target)
        target = step_day_key(*selected, next ? 1 : -1);
    if (!target)
        return {};
    // Going forward stops at the feed's logs day. While that day is unknown there is no limit, and
    // going back has none here.
    if (next && feed.logs_day && key_after(*target, *feed.logs_day))
        return {};
    go_to_day(home, feed, std::move(*target));
    return {};
}

PanelRequests tile_action(HomeState& home, std::uint8_t n, FeedData const& feed)
{
    std::vector<HomeDayRow> const& rows = home_day_items(home, feed);
    // A row without clips has no front element to open, so it is turned away together with an
    // index past the end.
    if (n >= rows.size() || rows[n].clips.empty())
        return {};
    replace_page(home, HomePage { HomePage::Clip { rows[n].key, rows[n].clips.front().id } });
    return {};
}

PanelRequests clip_step(HomeState& home, FeedData const& feed, bool next)
{
    HomePage::Clip const* page = home.page ? home.page->as<HomePage::Clip>() : nullptr;
    if (!page)
        return {};
    // A list of copies over all rows, so stepping past a row's last clip lands on the first clip
    // of the next row, and row_key changes with it.
    std::vector<DayClip> const clips = home_day_clips(home, feed);
    auto const current = std::ranges::find_if(clips, [&](DayClip const& c) { return c.clip.id == page->clip_id; });
    if (current == clips.end())
        return {};
    // Stops at both ends without wrapping round; this must come before std::prev and std::next,
    // which may not leave the list.
    if (next ? std::next(current) == clips.end() : current == clips.begin())
        return {};
    DayClip const& to = next ? *std::next(current) : *std::prev(current);
    replace_page(home, HomePage { HomePage::Clip { to.row_key, to.clip.id } });
    return {};
}

PanelRequests heart_action(HomeState const& home, FeedData const& feed)
{
    HomePage::Clip const* page = home.page ? home.page->as<HomePage::Clip>() : nullptr;
    // The page's row_key tells whose clip it is, so the player's own clips get no reaction.
    if (!page || is_own(feed, page->row_key))
        return {};
    // The page holds only the clip's id, so each cached day log is searched for its current
    // reaction. The first match is used and empty entries are passed over.
    for (auto const& [key, log] : *feed.day_logs) {
        if (!log)
            continue;
        auto const clip = std::ranges::find(log->rows, page->clip_id, &ClipRow::id);
        // The flag tells whether a reaction is set at the moment of the press. The home is not
        // changed here.
        if (clip != log->rows.end())
            return { request::React { clip->my_reaction != 0, clip->id } };
    }
    return {};
}

PanelRequests sheet_group(HomeState& home, std::uint8_t n, FeedData const& feed)
{
    if (!feed.groups || n >= feed.groups->size() || !home.sheet)
        return {};
    SendSheet& sheet = *home.sheet;
    std::string const& id = (*feed.groups)[n].id;
    // erase reports whether the group was chosen, so one call serves as test and removal. Choosing
    // a group ends the choice of the own log, as the two exclude each other.
    if (!sheet.groups.erase(id)) {
        sheet.groups.insert(id);
        sheet.self_chosen = false;
    }
    // A changed choice takes stage 3 back to 0. A sheet in stage 1 or 2 keeps its stage.
    if (sheet.stage == 3)
        sheet.stage = 0;
    return {};
}

PanelRequests sheet_self(HomeState& home)
{
    if (!home.sheet)
        return {};
    SendSheet& sheet = *home.sheet;
    sheet.self_chosen = !sheet.self_chosen;
    // The other half of the exclusion: choosing the own log empties the groups. Switching it off
    // leaves nothing chosen, and send_action then refuses.
    if (sheet.self_chosen)
        sheet.groups.clear();
    if (sheet.stage == 3)
        sheet.stage = 0;
    return {};
}

PanelRequests send_action(HomeState& home, FeedData const& feed)
{
    if (!home.sheet)
        return {};
    SendSheet& sheet = *home.sheet;
    // Stage 1 is set by a send, so a second press can't send the clip twice; stage 3 may be sent
    // again. A choice and a clip id must both be there.
    if ((sheet.stage != 0 && sheet.stage != 3) || (sheet.groups.empty() && !sheet.self_chosen) || !sheet.clip_id)
        return {};
    std::vector<std::string> targets;
    // The own log is sent as an empty target list, which is why an empty list must not arise in
    // any other way. Targets follow the order of the feed's groups.
    if (!sheet.self_chosen) {
        if (feed.groups) {
            for (FeedGroup const& group : *feed.groups) {
                if (sheet.groups.contains(group.id))
                    targets.push_back(group.id);
            }
        }
        // Chosen groups that are no longer known are not a choice of the player's own log:
        // nothing is sent, and the sheet stays where it was.
        if (targets.empty())
            return {};
    }
    // Set only once nothing can refuse any more, so a refused press leaves the sheet usable.
    sheet.stage = 1;
    return { request::SendClip { { *sheet.clip_id }, std::move(targets) } };
}

PanelRequests later_action(HomeState& home)
{
    // A sheet in stage 1 can't be put off; it has to leave that stage first.
    if (!home.sheet || home.sheet->stage == 1)
        return {};
    // Read before the close, as the sheet that holds the flag may not outlast it.
    bool const hide = home.sheet->hide_after;
    home_close_sheet(home);
    if (hide)
        return { request::HidePanel {} };
    return {};
}

PanelRequests fresh_action(HomeState& home, FeedData const& feed)
{
    // Looks at the feed's logs day, not the day selected, so the unread log is found from any
    // page.
    Logs const* logs = cached_logs(feed, feed.logs_day);
    if (!logs)
        return {};
    // Takes the first unread row in list order. Pressing again after that log has been read moves
    // on to the next.
    auto const row = std::ranges::find_if(logs->logs, [](LogRow const& r) { return r.unread != 0; });
    if (row == logs->logs.end())
        return {};
    home.history.clear();
    home.log_key = row->id;
    // The row came from the feed's logs day, so a day chosen earlier must go or the log would open
    // on the wrong day.
    home.chosen_day.reset();
    home.page = HomePage {};
    home.content_scroll = 0;
    home.day_order.reset();
    return {};
}

PanelRequests month_step(HomeState& home, FeedData const& feed, bool next)
{
    HomePage::Calendar const* page = home.page ? home.page->as<HomePage::Calendar>() : nullptr;
    if (!page)
        return {};
    std::optional<std::string> month = step_month_key(page->month, next ? 1 : -1);
    if (!month)
        return {};
    // Compares months, so the month of the feed's logs day can still be reached even when that day
    // is early in it.
    if (next && feed.logs_day && key_after(*month, month_of_day(*feed.logs_day)))
        return {};
    replace_page(home, HomePage { HomePage::Calendar { std::move(*month) } });
    return {};
}

PanelRequests calendar_day(HomeState& home, std::uint8_t d, FeedData const& feed)
{
    HomePage::Calendar const* page = home.page ? home.page->as<HomePage::Calendar>() : nullptr;
    // The payload is the day of the month counted from 1, so 0 and days past the month's length
    // are refused: 31 does nothing in a month of 30 days.
    if (!page || d < 1 || d > days_in_month_of(page->month))
        return {};
    // The day is padded to two digits (7 becomes "07") to match the other day keys in comparisons
    // and lookups.
    std::string key = fmt::format("{}-{:02}", page->month, d);
    if (feed.logs_day && key_after(key, *feed.logs_day))
        return {};
    go_to_day(home, feed, std::move(key));
    return {};
}

// The index of the last card, and 0 when the cards are missing or empty, so that size() - 1 can't
// wrap.
std::uint64_t recap_last(HomeState const& home, FeedData const& feed, std::string const& month)
{
    auto const found = feed.month_summaries->find(ScopeMonth { home_log_key(home, feed), month });
    if (found == feed.month_summaries->end() || !found->second || found->second->empty())
        return 0;
    return found->second->size() - 1;
}

PanelRequests recap_step(HomeState& home, FeedData const& feed, PageAction action, std::uint64_t now_ms)
{
    HomePage::Recap const* page = home.page ? home.page->as<HomePage::Recap>() : nullptr;
    if (!page)
        return {};
    std::uint64_t position = 0;
    switch (action) {
    case PageAction::RecapPrev:
        // Held at the first card, since an unsigned 0 minus 1 would wrap.
        position = page->position == 0 ? 0 : page->position - 1;
        break;
    case PageAction::RecapNext: {
        std::uint64_t const last = recap_last(home, feed, page->month);
        // With five cards the last index is 4: from 3 it goes to 4, and from 4 it stays. While no
        // cards are cached this gives 0.
        position = page->position >= last ? last : page->position + 1;
        break;
    }
    default:
        position = 0;
        break;
    }
    // Copied out first, because `page` points into the home.page that is about to be replaced.
    std::string month = page->month;
    replace_page(home, HomePage { HomePage::Recap { std::move(month), position } });
    // Restarts the timed advance, so a card reached by hand gets its full time before the feed
    // pass turns it.
    home.recap_started_ms = recap_stamp(now_ms);
    return {};
}

PanelRequests block_action(HomeState& home, std::uint8_t n, FeedData const& feed)
{
    HomePage::Group const* page = home.page ? home.page->as<HomePage::Group>() : nullptr;
    if (!page)
        return {};
    FeedGroup const* group = find_group(feed, page->group_id);
    if (!group || n >= group->members.size())
        return {};
    FeedMember const& member = group->members[n];
    // There is nothing to ask for the player's own entry or for someone already blocked.
    if (is_own(feed, member.id) || feed.blocked->contains(member.id))
        return {};
    // A stage left over from an earlier question would make the new page look answered, so it
    // starts at 0.
    home.ask_stage = 0;
    home_push_page(home, HomePage { HomePage::Ask { HomeAsk { HomeAsk::Block { member.id, member.name } } } });
    return {};
}

PanelRequests leave_action(HomeState& home, FeedData const& feed)
{
    HomePage::Group const* page = home.page ? home.page->as<HomePage::Group>() : nullptr;
    if (!page)
        return {};
    FeedGroup const* group = find_group(feed, page->group_id);
    // A group missing from the feed can still be left: its id comes from the page and only the
    // name stays empty. The id is copied before the push changes home.page.
    HomeAsk::Leave leave { page->group_id, group ? group->name : std::string {} };
    home.ask_stage = 0;
    home_push_page(home, HomePage { HomePage::Ask { HomeAsk { std::move(leave) } } });
    return {};
}

PanelRequests ask_yes(HomeState& home)
{
    HomePage::Ask const* page = home.page ? home.page->as<HomePage::Ask>() : nullptr;
    // Only stages 0 and 4 accept a yes. Setting stage 1 below keeps a second press from sending
    // the request twice.
    if (!page || (home.ask_stage != 0 && home.ask_stage != 4))
        return {};
    home.ask_stage = 1;
    // The question's type picks the request at compile time; the last two branches are for
    // ReportReason, whose index is checked before the lookup.
    return std::visit(
        [](auto const& question) -> PanelRequests {
            using Q = std::decay_t<decltype(question)>;
            if constexpr (std::is_same_v<Q, HomeAsk::Block>)
                return { request::BlockUser { question.user_id } };
            else if constexpr (std::is_same_v<Q, HomeAsk::Leave>)
                return { request::LeaveGroup { question.group_id } };
            else if (question.reason < kReportReasons.size())
                return { request::ReportClip { kReportReasons[question.reason], question.clip_id } };
            else
                return {};
        },
        page->ask.question);
}

PanelRequests ask_no(HomeState& home)
{
    HomePage::Ask const* page = home.page ? home.page->as<HomePage::Ask>() : nullptr;
    // While the request of a yes is under way, the page can't be left by this button.
    if (!page || home.ask_stage == 1)
        return {};
    // Remembered before the stage is reset, since the same button means cancel before an answer
    // and close after one.
    bool const done = home.ask_stage == 2 || home.ask_stage == 3;
    home.ask_stage = 0;
    // After leaving, the group's pages and its log are no longer valid places to return to, so the
    // history and the chosen log go as well.
    if (done && std::holds_alternative<HomeAsk::Leave>(page->ask.question)) {
        home.history.clear();
        home.log_key.reset();
        home.chosen_day.reset();
        home.day_order.reset();
        home.page = HomePage {};
        // A finished report goes straight to the default page, not back through the list of
        // reasons and the clip. A cancelled question, or a finished block, returns to the page it
        // was asked from.
        home.content_scroll = 0;
    } else if (done && std::holds_alternative<HomeAsk::ReportReason>(page->ask.question)) {
        home.history.clear();
        home.page = HomePage {};
        home.content_scroll = 0;
    } else {
        pop_back(home);
    }
    return {};
}

}

std::vector<DayClip> home_day_clips(HomeState& home, FeedData const& feed)
{
    std::vector<DayClip> clips;
    for (HomeDayRow const& row : home_day_items(home, feed)) {
        // Each clip carries its row's key, because the flat list no longer shows whose clip it is.
        for (ClipRow const& clip : row.clips)
            clips.push_back(DayClip { row.key, clip });
    }
    return clips;
}

PanelRequests home_apply_action(
    HomeState& home, std::uint8_t code, std::uint8_t payload, FeedData const& feed, std::uint64_t now_ms)
{
    // Rejects codes past the last action before the cast. An action added after Lang needs this
    // bound moved.
    if (code > static_cast<std::uint8_t>(PageAction::Lang))
        return {};
    // A copy, so pointers taken from it stay good while a case replaces home.page or clears the
    // history.
    HomePage const current = home_current_page(home);
    auto const action = static_cast<PageAction>(code);
    switch (action) {
    case PageAction::Log:
        return log_action(home, payload, feed);
    case PageAction::DayPrev:
        return day_step(home, feed, false);
    case PageAction::DayNext:
        return day_step(home, feed, true);
    case PageAction::Tile:
        return tile_action(home, payload, feed);
    case PageAction::Back:
        // The review has its own way of closing, so it must not be taken off through the history.
        if (current.is<HomePage::Review>())
            home_close_review(home);
        else
            pop_back(home);
        return {};
    case PageAction::ClipPrev:
        return clip_step(home, feed, false);
    case PageAction::ClipNext:
        return clip_step(home, feed, true);
    case PageAction::Heart:
        return heart_action(home, feed);
    case PageAction::OpenSheet:
        // The same button closes an open sheet. Unlike later_action, this neither looks at the
        // stage nor hides the panel.
        if (current.is<HomePage::Sheet>()) {
            home_close_sheet(home);
            return {};
        }
        return home_open_sheet(home, feed.unsent_version, false);
    case PageAction::SheetGroup:
        return sheet_group(home, payload, feed);
    case PageAction::SheetSelf:
        return sheet_self(home);
    case PageAction::Send:
        return send_action(home, feed);
    case PageAction::Later:
        return later_action(home);
    case PageAction::Menu:
        // Opening the menu drops the trail, so Back from it leads to the default page; pressing
        // Menu again leads there too.
        home.history.clear();
        home.content_scroll = 0;
        home.page = current.is<HomePage::Menu>() ? HomePage {} : HomePage { HomePage::Menu {} };
        return {};
    case PageAction::Fresh:
        return fresh_action(home, feed);
    case PageAction::OpenConfirm:
        if (current.is<HomePage::Review>())
            home_close_review(home);
        else
            home_open_review(home);
        return {};
    case PageAction::OpenCalendar:
        // Opens on the month of the day in view; without a selected day nothing happens.
        if (auto const day = home_selected_day(home, feed))
            home_push_page(home, HomePage { HomePage::Calendar { month_of_day(*day) } });
        return {};
    case PageAction::MonthPrev:
        return month_step(home, feed, false);
    case PageAction::MonthNext:
        return month_step(home, feed, true);
    case PageAction::CalDay:
        return calendar_day(home, payload, feed);
    case PageAction::OpenRecap:
        // The month comes from the calendar, so a recap opens only from there. It starts at card 0
        // with a fresh clock.
        if (auto const* calendar = current.as<HomePage::Calendar>()) {
            home_push_page(home, HomePage { HomePage::Recap { calendar->month, 0 } });
            home.recap_started_ms = recap_stamp(now_ms);
        }
        return {};
    case PageAction::RecapPrev:
    case PageAction::RecapNext:
    case PageAction::RecapReplay:
        return recap_step(home, feed, action, now_ms);
    case PageAction::OpenGroup: {
        std::string key = home_log_key(home, feed);
        // The player's own log has no group page behind it.
        if (key == "me")
            return {};
        home_push_page(home, HomePage { HomePage::Group { std::move(key) } });
        // Asked for directly on each opening, outside the throttle the feed pass keeps under
        // "meta".
        return { request::LoadMeta {} };
    }
    case PageAction::Block:
        return block_action(home, payload, feed);
    case PageAction::Leave:
        return leave_action(home, feed);
    case PageAction::Report:
        // Own clips can't be reported. The clip's id travels from here through the reason list
        // into the question.
        if (auto const* clip = current.as<HomePage::Clip>(); clip && !is_own(feed, clip->row_key))
            home_push_page(home, HomePage { HomePage::Report { clip->clip_id } });
        return {};
    case PageAction::ReportReason:
        // The bound checked here keeps the stored index valid for the lookup in ask_yes.
        if (auto const* report = current.as<HomePage::Report>(); report && payload < kReportReasons.size()) {
            home.ask_stage = 0;
            home_push_page(home, HomePage { HomePage::Ask { HomeAsk { HomeAsk::ReportReason { payload, report->clip_id } } } });
        }
        return {};
    case PageAction::AskYes:
        return ask_yes(home);
    case PageAction::AskNo:
        return ask_no(home);
    case PageAction::Interval:
        // The payload is a position in the table, not minutes: 1 asks for 30, and 4 or more is
        // ignored.
        if (payload >= kIntervalMinutes.size())
            return {};
        return { request::SetInterval { kIntervalMinutes[payload] } };
    case PageAction::ToggleHourly:
        return { request::ToggleNotify { 0 } };
    case PageAction::ToggleNowNotify:
        return { request::ToggleNotify { 1 } };
    case PageAction::Lang:
        if (payload >= std::size(kAllLangs))
            return {};
        return { request::SetLang { kAllLangs[payload] } };
    }
    return {};
}

}
