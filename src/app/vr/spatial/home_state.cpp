// SPDX-License-Identifier: MIT
#include "app/vr/spatial/home_state.h"

#include <algorithm>
#include <utility>

namespace velmarin::vr {

// Moves the home between its pages and works out which rows of people it shows. Ordinary pages go
// through a bounded history, while the review and the send sheet each remember their own return
// page and leave the history alone. The lookups read the feed without changing it and give null or
// a default when a part is not loaded. The day's rows are built from the cached log and the
// group's members, then kept in a memo in HomeState; building them also records their order, which
// the next build starts from.
HomePage home_current_page(HomeState const& home) { return home.page.value_or(HomePage {}); }

void home_push_page(HomeState& home, HomePage page)
{
    HomePage current = home_current_page(home);
    if (current != page) {
        // Trims to 7 entries so that the push below makes 8; with 8 pages held, just the oldest
        // goes.
        if (home.history.size() >= kHomeHistoryLimit)
            home.history.erase(home.history.begin(), home.history.end() - (kHomeHistoryLimit - 1));
        home.history.push_back(std::move(current));
    }
    home.page = std::move(page);
    home.content_scroll = 0;
}

void home_open_review(HomeState& home)
{
    HomePage current = home_current_page(home);
    if (current.is<HomePage::Review>())
        return;
    home.review_return = std::move(current);
    home.page = HomePage { HomePage::Review {} };
}

void home_close_review(HomeState& home)
{
    if (!home_current_page(home).is<HomePage::Review>())
        return;
    // The exchange empties review_return, so a remembered page serves one return and cannot leak
    // into a later review.
    HomePage target = std::exchange(home.review_return, std::nullopt).value_or(HomePage {});
    if (target.is<HomePage::Review>() || (target.is<HomePage::Sheet>() && !home.sheet))
        target = HomePage {};
    home.page = std::move(target);
}

PanelRequests home_open_sheet(HomeState& home, std::uint64_t unsent_mark, bool hide_after)
{
    HomePage current = home_current_page(home);
    std::optional<HomePage> return_page;
    // A sheet opened over a sheet takes over the old one's return page; otherwise closing it would
    // lead back to the sheet itself. This must be read before home.sheet is replaced below.
    if (current.is<HomePage::Sheet>())
        return_page = home.sheet && home.sheet->return_page ? *home.sheet->return_page : HomePage {};
    else
        return_page = std::move(current);
    SendSheet sheet;
    sheet.unsent_mark = unsent_mark;
    sheet.return_page = std::move(return_page);
    sheet.hide_after = hide_after;
    home.sheet = std::move(sheet);
    home.page = HomePage { HomePage::Sheet {} };
    home.content_scroll = 0;
    // 0 stands for no moment, as in home_stamp, so the record of an earlier unsent load is cleared
    // along with asking for a new one.
    home.fetch_keys["unsent"] = 0;
    return { request::Refresh {} };
}

void home_close_sheet(HomeState& home)
{
    std::optional<SendSheet> sheet = std::exchange(home.sheet, std::nullopt);
    HomePage target = sheet && sheet->return_page ? *sheet->return_page : HomePage {};
    if (target.is<HomePage::Sheet>())
        target = HomePage {};
    home.page = std::move(target);
    home.content_scroll = 0;
}

std::optional<std::string> home_selected_day(HomeState const& home, FeedData const& feed)
{
    if (home.chosen_day)
        return home.chosen_day;
    return feed.logs_day;
}

std::string home_log_key(HomeState const& home, FeedData const& feed)
{
    if (home.log_key)
        return *home.log_key;
    if (feed.groups && !feed.groups->empty())
        return feed.groups->front().id;
    return "me";
}

ClipRow const* find_sheet_clip(HomeState const& home, FeedData const& feed)
{
    if (!home.sheet || !home.sheet->clip_id || !feed.unsent_rows)
        return nullptr;
    auto const found = std::ranges::find(*feed.unsent_rows, *home.sheet->clip_id, &ClipRow::id);
    // The pointer leads into the feed's own list, so it must not outlive that list. A clip that
    // has left the list gives null.
    return found == feed.unsent_rows->end() ? nullptr : &*found;
}

FeedGroup const* find_group(FeedData const& feed, std::string const& group_id)
{
    if (!feed.groups)
        return nullptr;
    auto const found = std::ranges::find(*feed.groups, group_id, &FeedGroup::id);
    return found == feed.groups->end() ? nullptr : &*found;
}

DayLogEntry const* cached_day_log(FeedData const& feed, std::string const& log_key, std::string const& day)
{
    auto const found = feed.day_logs->find(GroupDay { log_key, day });
    // An entry can be present but hold no log; that counts as not cached.
    return found == feed.day_logs->end() || !found->second ? nullptr : found->second.get();
}

namespace {

struct Member {
    std::string id;
    std::string name;
};

std::string own_name(FeedData const& feed, std::string const& own_id)
{
    if (!feed.self_id || !feed.groups)
        return {};
    for (FeedGroup const& group : *feed.groups) {
        for (FeedMember const& member : group.members) {
            if (member.id == own_id)
                return member.name;
        }
    }
    return {};
}

std::vector<Member> member_table(FeedData const& feed, std::string const& log_key, std::string const& own_id)
{
    // The own log has a single member, even when the own id is unknown and therefore empty. An
    // unknown group gives an empty table below, which leaves rows for posters only.
    if (log_key == "me")
        return { Member { own_id, own_name(feed, own_id) } };
    std::vector<Member> table;
    if (FeedGroup const* group = find_group(feed, log_key)) {
        for (FeedMember const& member : group->members)
            table.push_back({ member.id, member.name });
    }
    return table;
}

// Builds the rows in steps: group the clips by person, sort by first post, apply the recorded
// order, move the own row to the front, then append the silent members. Each sort is stable, so a
// later step keeps the earlier order among equals. It also replaces home.day_order.
std::vector<HomeDayRow> day_rows(
    HomeState& home, FeedData const& feed, std::string const& log_key, std::string const& day, std::string const& own_id, DayLogEntry const* log)
{
    std::vector<Member> const members = member_table(feed, log_key, own_id);

    struct Posting {
        HomeDayRow row;
        std::uint64_t first { 0 };
    };
    std::vector<Posting> posting;
    if (log) {
        for (ClipRow const& clip : log->rows) {
            auto const at = static_cast<std::uint64_t>(clip.posted_at);
            auto row = std::ranges::find(posting, clip.user_id, [](Posting const& p) -> std::string const& { return p.row.key; });
            if (row == posting.end()) {
                auto const member = std::ranges::find(members, clip.user_id, &Member::id);
                // The group's name for the person wins; the name in the clip serves posters who
                // are not in the member table.
                std::string name = member != members.end() ? member->name : clip.user_name;
                posting.push_back({ HomeDayRow { clip.user_id, std::move(name), { clip } }, at });
            } else {
                row->row.clips.push_back(clip);
                // The clips need not come in time order, so the earliest post is tracked rather
                // than taken from the first clip met.
                row->first = std::min(row->first, at);
            }
        }
    }
    std::ranges::stable_sort(posting, {}, &Posting::first);
    if (home.day_order && home.day_order->log_key == log_key && home.day_order->day == day) {
        std::vector<std::string> const& known = home.day_order->key_list();
        // A key not recorded gets the index past the end, so newcomers follow in first-post order.
        // With B, A recorded and C, A, B sorted by time, the places are 2, 1, 0 and the result is
        // B, A, C.
        auto const place = [&](Posting const& p) {
            return static_cast<std::size_t>(std::ranges::find(known, p.row.key) - known.begin());
        };
        std::ranges::stable_sort(posting, {}, place);
    }

    // The own row first; the order of the others stays.
    std::ranges::stable_partition(posting, [&](Posting const& p) { return p.row.key == own_id; });
    std::vector<HomeDayRow> rows;
    rows.reserve(posting.size() + members.size());
    for (Posting& p : posting)
        rows.push_back(std::move(p.row));
    std::size_t const posting_rows = rows.size();
    auto const has_row = [&](std::string const& id) {
        return std::any_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(posting_rows),
            [&](HomeDayRow const& row) { return row.key == id; });
    };
    // Held back until the loop ends, so that the own row lands after the other silent members
    // wherever the table lists it.
    std::optional<HomeDayRow> silent_own;
    for (Member const& member : members) {
        if (has_row(member.id))
            continue;
        if (member.id == own_id) {
            if (!silent_own)
                silent_own = HomeDayRow { member.id, member.name, {} };
        } else {
            rows.push_back(HomeDayRow { member.id, member.name, {} });
        }
    }
    if (silent_own)
        rows.push_back(std::move(*silent_own));

    // Silent rows are left out of the record. A member who posts later then counts as a newcomer
    // and joins behind the posters already shown, instead of keeping a place among them.
    std::vector<std::string> keys;
    for (HomeDayRow const& row : rows) {
        if (!row.clips.empty())
            keys.push_back(row.key);
    }
    home.day_order = day_order_of(log_key, day, std::move(keys));
    return rows;
}

}

std::vector<std::string> const& DayOrder::key_list() const
{
    // Static, so that the reference returned stays valid after the call.
    static std::vector<std::string> const none;
    return keys ? *keys : none;
}

DayOrder day_order_of(std::string log_key, std::string day, std::vector<std::string> keys)
{
    return DayOrder { std::move(log_key), std::move(day), std::make_shared<std::vector<std::string> const>(std::move(keys)) };
}

std::vector<HomeDayRow> const& home_day_items(HomeState& home, FeedData const& feed)
{
    static std::vector<HomeDayRow> const none;
    std::string log_key = home_log_key(home, feed);
    std::optional<std::string> day = home_selected_day(home, feed);
    if (!day)
        return none;
    std::string own_id = feed.self_id.value_or(std::string {});
    auto const found = feed.day_logs->find(GroupDay { log_key, *day });
    std::shared_ptr<DayLogEntry const> log = found == feed.day_logs->end() ? nullptr : found->second;
    HomeDayMemo& memo = home.day_rows;
    // Comparing pointers is enough because the memo shares ownership of the log and groups: their
    // addresses cannot be reused for other data while it holds them. The order is compared too, so
    // a change to home.day_order from elsewhere forces a new build.
    if (memo.rows && memo.log == log && memo.groups == feed.groups && memo.log_key == log_key && memo.day == *day
        && memo.own_id == own_id && memo.order == home.day_order)
        return *memo.rows;
    // Must run before the memo is filled: day_rows writes home.day_order, and the memo has to hold
    // that new order, or the next call could find a difference and build again.
    auto rows = std::make_shared<std::vector<HomeDayRow> const>(day_rows(home, feed, log_key, *day, own_id, log.get()));
    memo = HomeDayMemo { std::move(log_key), std::move(*day), std::move(own_id), feed.groups, std::move(log), home.day_order, std::move(rows) };
    return *memo.rows;
}

bool is_today_selected(HomeState const& home, FeedData const& feed)
{
    if (!home.chosen_day)
        return true;
    // With a day chosen but the feed's today still unknown, the answer is false.
    return feed.logs_day && *feed.logs_day == *home.chosen_day;
}

}
