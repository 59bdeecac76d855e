// SPDX-License-Identifier: MIT
#include "app/vr/spatial/home_view.h"

#include "app/vr/common/day_times.h"
#include "app/vr/spatial/home_keys.h"
#include "app/vr/spatial/spatial_screen.h"
#include "app/vr/spatial/spatial_words.h"
#include "base/panic.h"
#include "core/message_ids.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace velmarin::vr {

namespace {

// Saturates instead of wrapping: a size above 4294967295 comes out as 4294967295, so an oversized
// list can't turn into a small count.
std::uint32_t count_u32(std::size_t n)
{
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Null covers two cases: the key is absent, or its entry holds a null pointer. The result is
// borrowed from the map's entry, so it must not be kept longer than that entry lives.
template<typename Map, typename Key>
auto const* cached_entry(Map const& map, Key const& key)
{
    auto const found = map->find(key);
    return found == map->end() ? nullptr : found->second.get();
}

// Turns an empty URL into "none", so the screens carry one form of absence and need not test for
// empty text.
std::optional<std::string> non_empty(std::string const& text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

// The log may be null, as when a clip page is worded before its day log is cached. A missing
// `now_at` is passed as false with 0, and the flag tells `slot_start_ms` that the 0 is a filler
// and not a time.
std::string clip_time(ClipRow const& clip, DayLogEntry const* log, std::int32_t offset_min)
{
    std::optional<std::int64_t> const now_at = log ? log->now_at : std::nullopt;
    return format_clock_time(slot_start_ms(clip, now_at.has_value(), now_at.value_or(0)), offset_min);
}

/// What every screen of one build reads.
struct Common {
    // "me" stands for the user's own log; other values are matched against log row ids and group
    // ids.
    std::string log_key;
    // Empty while no day can be selected. `fill_home_heading` and `clip_screen` dereference it
    // unchecked, so their callers test it first.
    std::optional<std::string> day;
    bool today { false };
    // Borrowed from the feed for the length of one build; null when there is no day or its logs
    // are not cached.
    Logs const* day_logs { nullptr };
    // Filled last, because `log_title_of` works it out from `log_key` and `day_logs`.
    std::string log_title;
};

// A held answer wins over a recorded failure, so data already in the cache stays on show even when
// its key is also in the failed set.
LoadState load_of(bool loaded, bool failed)
{
    if (loaded)
        return LoadState::Loaded;
    return failed ? LoadState::Failed : LoadState::Loading;
}

// Needs `c.day` to be set. It is used both before and after the day log has loaded, so the title
// and the day arrows are there while the tiles are still missing. Today is the last day that can
// be reached: `can_next_day` is off there.
void fill_home_heading(HomeScreenHome& screen, Common const& c, Lang lang)
{
    std::string const label = short_day_label(*c.day);
    screen.title = c.today ? format_message(lang, msg::today_day, { label }) : label;
    screen.log_title = c.log_title;
    screen.can_prev_day = true;
    screen.can_next_day = !c.today;
    screen.is_group = c.log_key != "me";
}

}

/// A loaded home screen without its new marks, and what it was worked out from besides the
/// day rows' own inputs.
struct HomeScreenMemo {
    // Compared by pointer, not by content. Holding the vector here also keeps its address in use,
    // so a newly made one can't land on it and pass for unchanged.
    std::shared_ptr<std::vector<HomeDayRow> const> rows;
    bool today { false };
    Lang lang { Lang::Ja };
    std::int32_t offset_min { 0 };
    std::string log_title;
    // Its tiles keep `is_new` at the default; the marks depend on the current time and go onto a
    // copy in each build.
    HomeScreenHome screen;
};

namespace {

// Leaves at one of three depths: without a day only the load state is set, with a day but no log
// the heading is added, and with a log the tiles come from the memo and get their new marks.
HomeScreenHome home_screen(HomeState& home, FeedData const& feed, Common const& c, Lang lang,
    PanelScreenModel const& model, std::uint64_t now_ms)
{
    HomeScreenHome screen;
    if (!c.day) {
        // With no day there is no key to look up among the failed day logs, so the failure of the
        // logs themselves decides.
        screen.load = feed.logs_failed ? LoadState::Failed : LoadState::Loading;
        return screen;
    }
    GroupDay const key { c.log_key, *c.day };
    DayLogEntry const* log = cached_day_log(feed, c.log_key, *c.day);
    screen.load = load_of(log != nullptr, feed.failed_day_logs->contains(key));
    if (screen.load != LoadState::Loaded) {
        fill_home_heading(screen, c, lang);
        return screen;
    }
    // The texts change with the day rows and the words only: kept between builds.
    std::vector<HomeDayRow> const& rows = home_day_items(home, feed);
    auto const& kept = home.home_screen;
    // Each value that goes into the kept texts has to be compared here: the language words the
    // names, the offset shifts the clock times. A new input to a tile that is left out of this
    // test would leave stale text on show.
    if (!kept || kept->rows != home.day_rows.rows || kept->today != c.today || kept->lang != lang
        || kept->offset_min != model.region_offset_min || kept->log_title != c.log_title) {
        fill_home_heading(screen, c, lang);
        for (HomeDayRow const& row : rows) {
            HomeTile tile;
            tile.title = row.name.empty() ? std::string(words::pick(words::me, lang)) : row.name;
            if (!row.clips.empty()) {
                // The row's first clip supplies the picture and time, while `clip_count` covers
                // the whole row.
                ClipRow const& first = row.clips.front();
                tile.sub = first.sub_url;
                tile.time = clip_time(first, log, model.region_offset_min);
                tile.main = non_empty(first.main_url);
            }
            tile.clip_count = count_u32(row.clips.size());
            tile.no_clip = tile.clip_count == 0;
            screen.tiles.push_back(std::move(tile));
        }
        // The finished screen is moved into the memo, so the local one must not be read until it
        // is assigned again from the memo below.
        home.home_screen = std::make_shared<HomeScreenMemo const>(
            HomeScreenMemo { home.day_rows.rows, c.today, lang, model.region_offset_min, c.log_title, std::move(screen) });
    }
    // A copy, because the memo is const and the marks set next hold for this moment only.
    screen = home.home_screen->screen;
    for (std::size_t i = 0; i < rows.size() && i < screen.tiles.size(); ++i) {
        auto const mark = home.new_until.find(rows[i].key);
        // The end is exclusive: with a mark of 5000 the tile is new at 4999 and no longer at 5000.
        // `home_view_inputs` and `same_home_view_inputs` rely on the same boundary to know when a
        // view goes stale.
        screen.tiles[i].is_new = mark != home.new_until.end() && mark->second > now_ms;
    }
    return screen;
}

/// None when the page's clip is not in the shown day (the page falls back to Home).
std::optional<HomeScreenClip> clip_screen(
    HomeState& home, FeedData const& feed, Common const& c, HomePage::Clip const& page, PanelScreenModel const& model)
{
    std::vector<HomeDayRow> const& rows = home_day_items(home, feed);
    std::size_t index = 0;
    std::size_t count = 0;
    ClipRow const* clip = nullptr;
    for (HomeDayRow const& row : rows) {
        for (ClipRow const& each : row.clips) {
            // Only the first match is taken, but the walk goes on to the end because `count` must
            // cover all the clips of the day.
            if (!clip && each.id == page.clip_id) {
                clip = &each;
                // `count` still holds the number of clips before this one. With rows of 2 and 3
                // clips, the first clip of the second row gets index 2 and is shown as position 3
                // of 5.
                index = count;
            }
            ++count;
        }
    }
    if (!clip)
        return std::nullopt;
    HomeScreenClip screen;
    // The title follows the row the page was opened from, found apart from the clip. If that row
    // is gone or has no name, the clip's own user name is used.
    auto const row = std::ranges::find(rows, page.row_key, &HomeDayRow::key);
    screen.title = row != rows.end() && !row->name.empty() ? row->name : clip->user_name;
    screen.time = clip_time(*clip, cached_day_log(feed, c.log_key, *c.day), model.region_offset_min);
    screen.sub = clip->sub_url;
    screen.main = non_empty(clip->main_url);
    screen.caption = clip->caption;
    screen.position = count_u32(index + 1);
    screen.count = count_u32(count);
    screen.hearts = clip->reaction_counts[0];
    // Zero is a reaction index here, the same one whose count is read just above, and does not
    // mean "no reaction".
    screen.hearted = clip->my_reaction == 0;
    // While the user's id is unknown, no clip counts as own.
    screen.own = feed.self_id && *feed.self_id == clip->user_id;
    return screen;
}

HomeScreenSheet sheet_screen(HomeState const& home, FeedData const& feed)
{
    HomeScreenSheet screen;
    std::optional<SendSheet> const& sheet = home.sheet;
    if (feed.groups) {
        // The groups are listed even when no sheet is open; they are then all unchosen.
        for (FeedGroup const& group : *feed.groups)
            screen.groups.push_back({ group.name, count_u32(group.members.size()), sheet && sheet->groups.contains(group.id) });
    }
    // Without a clip id, the sheet waits until the unsent version passes its mark: with a mark of
    // 7 it waits at version 7 and stops at 8. Having no sheet at all also counts as waiting.
    screen.waiting = !sheet || (!sheet->clip_id && sheet->unsent_mark >= feed.unsent_version);
    ClipRow const* clip = find_sheet_clip(home, feed);
    // A clip is reported missing only once the waiting is over, so the two flags are never set
    // together.
    screen.clip_missing = !screen.waiting && !clip;
    if (clip)
        screen.picture = clip->sub_url;
    if (sheet) {
        screen.self_chosen = sheet->self_chosen;
        // Stages 0 to 3 pass through; a larger value is shown as stage 0.
        screen.stage = sheet->stage > 3 ? 0 : sheet->stage;
    }
    return screen;
}

// Reads the panel model alone, not the home or the feed. Several switches go by another name on
// the screen, such as `hourly` for `capture_reminders`, so these lines are the place to trace one
// to the other.
HomeScreenMenu menu_screen(PanelScreenModel const& model)
{
    HomeScreenMenu screen;
    // The interval keeps its default unless `interval_known` is exactly 1. Clamping comes before
    // the cast, since -5 would otherwise become 4294967291.
    if (model.interval_known == 1)
        screen.interval_min = static_cast<std::uint32_t>(std::max(0, model.interval_minutes));
    screen.capture_reminders = model.hourly;
    screen.now_pings = model.now;
    screen.sound = model.sound;
    screen.auto_send = model.auto_post;
    screen.vibration = model.vr_haptics;
    screen.quiet = model.popup_mode;
    screen.palm_menu_offered = model.prompts_to_wrist;
    screen.palm_menu = model.vr_hand_notify;
    return screen;
}

// Works without an answer too: the cells are still laid out, with zero counts and the bounds known
// so far, while `load` tells whether the answer is pending or failed.
HomeScreenCalendar calendar_screen(HomeState const& home, FeedData const& feed, Common const& c, Lang lang, std::string const& month)
{
    HomeScreenCalendar screen;
    ScopeMonth const key { c.log_key, month };
    Calendar const* answer = cached_entry(feed.calendars, key);
    screen.load = load_of(answer != nullptr, feed.failed_calendars->contains(key));
    std::optional<std::string> const this_month
        = feed.logs_day ? std::optional<std::string>(month_of_day(*feed.logs_day)) : std::nullopt;
    CalendarCellContext context;
    context.month = month;
    context.answer = answer;
    // The answer's own last day comes first, then the feed's current day. If both are missing
    // there is no upper bound, and later days stay selectable.
    context.upper = answer && answer->last_day ? answer->last_day : feed.logs_day;
    context.lower = answer ? answer->first_day : std::nullopt;
    context.today = feed.logs_day;
    context.shown_day = home_selected_day(home, feed);
    int const days = days_in_month_of(month);
    // Each cell is packed into a word and unpacked again, so this screen follows the same
    // selection rules as other users of the packed form.
    for (int d = 1; d <= days; ++d)
        screen.cells.push_back(calendar_cell_from_word(calendar_cell_word(context, static_cast<std::uint32_t>(d))));
    screen.title = format_day_label(lang, month);
    screen.log_title = c.log_title;
    screen.first_weekday = month_first_weekday(month);
    screen.posted_days = answer ? count_u32(answer->posted.size()) : 0;
    screen.has_days = answer && !answer->days.empty();
    screen.can_prev_month = true;
    // Months are compared as text, which gives calendar order because they are zero-padded:
    // "2024-09" comes before "2024-10". While the current month is unknown, going forward stays
    // allowed.
    screen.can_next_month = !this_month || month < *this_month;
    screen.is_this_month = this_month && month == *this_month;
    return screen;
}

HomeScreenRecap recap_screen(FeedData const& feed, Common const& c, Lang lang, HomePage::Recap const& page)
{
    HomeScreenRecap screen;
    ScopeMonth const key { c.log_key, page.month };
    MonthSummary const* recap = cached_entry(feed.month_summaries, key);
    screen.load = load_of(recap != nullptr, feed.failed_month_summaries->contains(key));
    // A month is the prefix of its days: "2024-05-17" starts with "2024-05", so that page gets the
    // "this month" title.
    if (feed.logs_day && feed.logs_day->starts_with(page.month))
        screen.title = words::pick(words::this_month_recap, lang);
    else
        screen.title = format_message(lang, msg::month_on_velmarin, { format_day_label(lang, page.month) });
    std::size_t const n = recap ? recap->size() : 0;
    // Covers both a recap not yet loaded and a loaded one without clips. Title and load state are
    // already set, and leaving here keeps `n - 1` below from wrapping round.
    if (n == 0)
        return screen;
    // A position past the end shows the last clip: position 9 of 4 clips gives index 3, shown as 4
    // of 4. The minimum is taken in 64 bits, before the value is narrowed.
    std::size_t const i = static_cast<std::size_t>(std::min<std::uint64_t>(page.position, n - 1));
    screen.position = count_u32(i + 1);
    screen.count = count_u32(n);
    auto const& [day, clip] = (*recap)[i];
    screen.user_name = clip.user_name;
    screen.day_label = short_day_label(day);
    screen.sub = clip.sub_url;
    screen.main = non_empty(clip.main_url);
    return screen;
}

HomeScreenGroup group_screen(FeedData const& feed, FeedGroup const& group, Lang lang)
{
    HomeScreenGroup screen;
    screen.title = group.name;
    for (FeedMember const& member : group.members) {
        // A member without a name gets a fallback word, and while the user's id is unknown no
        // member is marked as self.
        screen.members.push_back({
            member.name.empty() ? std::string(words::pick(words::member_fallback, lang)) : member.name,
            feed.self_id && *feed.self_id == member.id,
            feed.blocked->contains(member.id),
        });
    }
    auto const meta = feed.group_meta->find(group.id);
    // The link needs both an invite code and a server base; if either is missing it stays empty.
    if (meta != feed.group_meta->end() && meta->second.invite_code && !feed.server_base.empty())
        screen.invite_link = feed.server_base + "/join/" + *meta->second.invite_code;
    return screen;
}

HomeScreenAsk ask_screen(HomeState const& home, HomeAsk const& ask, Lang lang)
{
    // The order is the mapping: `report->reason` is an index into this array, so moving an entry
    // changes the reason shown.
    static constexpr MessageId reasons[] = { msg::report_reason_privacy, msg::report_reason_rights, msg::report_reason_sexual,
        msg::report_reason_minor, msg::report_reason_harassment, msg::report_reason_other };
    HomeScreenAsk screen;
    screen.ask_stage = home.ask_stage;
    if (auto const* block = std::get_if<HomeAsk::Block>(&ask.question)) {
        screen.question = format_message(lang, msg::block_question, { block->name });
        screen.body = words::pick(words::block_body, lang);
        screen.yes_label = words::pick(words::block, lang);
        screen.done_text = words::pick(words::block_done, lang);
    } else if (auto const* leave = std::get_if<HomeAsk::Leave>(&ask.question)) {
        screen.question = format_message(lang, msg::leave_question, { leave->name });
        screen.body = words::pick(words::leave_body, lang);
        screen.yes_label = words::pick(words::leave, lang);
        screen.done_text = words::pick(words::leave_done, lang);
    } else if (auto const* report = std::get_if<HomeAsk::ReportReason>(&ask.question)) {
        screen.question = words::pick(words::report_question, lang);
        // An index of 6 or more gets an empty label instead of reading past the array.
        std::string_view const label = report->reason < std::size(reasons) ? message_text(lang, reasons[report->reason]) : "";
        screen.body = fmt::format("{}\n\n{}", label, words::pick(words::report_explanation, lang));
        screen.yes_label = words::pick(words::report, lang);
        screen.done_text = words::pick(words::report_done, lang);
    }
    return screen;
}

// Takes the best source at hand: the day's logs give counts, the groups list gives names only, and
// with neither the list stays empty. The own log comes first whenever there are chips.
std::vector<LogChip> chips_of(FeedData const& feed, Common const& c, Lang lang, bool& loading)
{
    std::vector<LogChip> chips;
    loading = false;
    LogChip own { std::string(words::pick(words::me, lang)), std::nullopt, 0, c.log_key == "me" };
    if (c.day_logs) {
        own.count = c.day_logs->me.clip_count;
        chips.push_back(std::move(own));
        // Unread numbers appear only while today is shown; on other days they are set to 0.
        for (LogRow const& row : c.day_logs->logs)
            chips.push_back({ row.name, row.clip_count, c.today ? row.unread : 0, row.id == c.log_key });
    } else if (feed.groups) {
        // The groups list has no clip counts, so they stay unset, which is distinct from a count
        // of 0.
        chips.push_back(std::move(own));
        for (FeedGroup const& group : *feed.groups)
            chips.push_back({ group.name, std::nullopt, 0, group.id == c.log_key });
    } else {
        // An empty list counts as loading only while the logs have not failed.
        loading = !feed.logs_failed;
    }
    return chips;
}

// Reads only `log_key` and `day_logs` from `c`, which is why it can be called while `log_title` is
// still empty. The day's row is asked before the groups list, and an id that neither knows gives
// an empty title.
std::string log_title_of(FeedData const& feed, Common const& c, Lang lang)
{
    if (c.log_key == "me")
        return std::string(words::pick(words::me, lang));
    if (c.day_logs) {
        auto const row = std::ranges::find(c.day_logs->logs, c.log_key, &LogRow::id);
        if (row != c.day_logs->logs.end())
            return row->name;
    }
    if (FeedGroup const* group = find_group(feed, c.log_key))
        return group->name;
    return {};
}

// With a range of 180, an offset of -3 becomes 0, 250 becomes 180 and 90.5 stays as it is.
float clamped_offset(float value, std::int32_t range)
{
    if (!(value > 0)) // NaN too
        return 0;
    return std::min(value, static_cast<float>(range));
}

}

std::uint64_t calendar_cell_word(CalendarCellContext const& context, std::uint32_t day)
{
    // Padding the day to two digits, as in "2024-05-03", lets the bounds below be compared as
    // text; unpadded, "2024-05-3" would sort after "2024-05-10".
    std::string const key = fmt::format("{}-{:02}", context.month, day);
    CalendarCell cell;
    if (context.answer) {
        auto const entry = std::ranges::find(context.answer->days, key, &CalendarDay::day);
        if (entry != context.answer->days.end()) {
            cell.count = entry->count;
            cell.mine = entry->mine ? 1 : 0;
        }
    }
    // Both bounds are inclusive, and an absent bound does not limit anything.
    bool const below_upper = !context.upper || key <= *context.upper;
    // Reads `cell.count`, so the answer's entry must be looked up first.
    bool const above_lower = !context.lower || key >= *context.lower || cell.count > 0;
    cell.selectable = below_upper && above_lower ? 1 : 0;
    cell.today = context.today && key == *context.today ? 1 : 0;
    cell.chosen = context.shown_day && key == *context.shown_day ? 1 : 0;
    // Calls the overload that packs a finished cell, not this function again.
    return calendar_cell_word(cell);
}

SpatialView build_home_view(HomeState& home, FeedData const& feed, Lang lang, PanelFollow follow, std::int32_t width_cm,
    PanelScreenModel const& model, std::optional<PanelAction> hover, std::optional<PanelAction> press,
    PictureMap picture_ids, std::uint64_t now_ms)
{
    SpatialView view;
    view.status_text = model.status_line;
    view.status_shown = model.status_accent;
    view.can_capture = model.can_capture;
    view.review_waiting = model.review.has_value();
    view.unsent_count = feed.unsent_rows ? count_u32(feed.unsent_rows->size()) : 0;
    // Counted from the feed's current day whichever day is on show, so the number does not change
    // when the user browses back.
    if (feed.logs_day) {
        if (Logs const* today = cached_entry(feed.logs_by_day, *feed.logs_day)) {
            for (LogRow const& row : today->logs)
                view.new_today += row.unread;
        }
    }

    // A page whose subject is gone turns into Home (or leaves the review) and the view is
    // built again; each such turn ends on a page that cannot turn again, so two more rounds
    // are the most that can happen.
    for (int round = 0;; ++round) {
        // Worked out anew in each round, since the round before may have changed the home's page.
        Common c;
        c.log_key = home_log_key(home, feed);
        c.day = home_selected_day(home, feed);
        c.today = is_today_selected(home, feed);
        c.day_logs = c.day ? cached_entry(feed.logs_by_day, *c.day) : nullptr;
        c.log_title = log_title_of(feed, c, lang);
        view.chips = chips_of(feed, c, lang, view.chips_loading);

        // A copy, because the branches below assign `home.page` while `clip` or `group_page` still
        // points into this one.
        HomePage const page = home_current_page(home);
        bool again = false;
        if (page.is<HomePage::Home>()) {
            view.screen = home_screen(home, feed, c, lang, model, now_ms);
        } else if (auto const* clip = page.as<HomePage::Clip>()) {
            // Without a day, nothing can tell whether the clip is gone. The home screen stands in
            // and `home.page` is left alone, so the clip can appear once the day is known.
            if (!c.day) {
                view.screen = home_screen(home, feed, c, lang, model, now_ms);
            } else if (auto screen = clip_screen(home, feed, c, *clip, model)) {
                view.screen = std::move(*screen);
            } else {
                home.page = HomePage {};
                again = true;
            }
        } else if (page.is<HomePage::Sheet>()) {
            view.screen = sheet_screen(home, feed);
        } else if (page.is<HomePage::Menu>()) {
            view.screen = menu_screen(model);
        } else if (page.is<HomePage::Review>()) {
            if (model.review) {
                view.screen = HomeScreenReview { model.review->poster_key, model.review->deadline_text, model.review->busy };
            } else {
                // The page has to leave the review here, or the next round would come back to this
                // same branch.
                home_close_review(home);
                again = true;
            }
        } else if (auto const* calendar = page.as<HomePage::Calendar>()) {
            view.screen = calendar_screen(home, feed, c, lang, calendar->month);
        } else if (auto const* recap = page.as<HomePage::Recap>()) {
            view.screen = recap_screen(feed, c, lang, *recap);
        } else if (auto const* group_page = page.as<HomePage::Group>()) {
            if (FeedGroup const* group = find_group(feed, group_page->group_id)) {
                // A group counts as gone only when a loaded groups list lacks it. Until the list
                // is there, an empty group screen is shown and the page is kept.
                view.screen = group_screen(feed, *group, lang);
            } else if (feed.groups) {
                // The history is dropped along with the page, so going back can't lead to pages
                // opened around the lost group.
                home.history.clear();
                home.page = HomePage {};
                again = true;
            } else {
                view.screen = HomeScreenGroup {};
            }
        } else if (page.is<HomePage::Report>()) {
            view.screen = HomeScreenReport {};
        } else if (auto const* ask = page.as<HomePage::Ask>()) {
            view.screen = ask_screen(home, ask->ask, lang);
        }
        if (!again)
            break;
        VERIFY(round < 3 && "a fallback page cannot fall back again more than twice");
    }

    view.picture_ids = std::move(picture_ids);
    view.panel_width_cm = width_cm;
    view.hover_action = hover;
    view.press_action = press;
    view.lang = lang;
    view.follow = follow;

    // Must come after the screen, chips, width and language are set, because the ranges are worked
    // out from the view itself.
    ScrollRanges const ranges = spatial_scroll_ranges(view);
    // The clamped offset is written back to the home, so scrolling past the end does not build up
    // a distance to be undone first. The home keeps the fraction; only the view gets rounded
    // values.
    home.list_scroll = clamped_offset(home.list_scroll, ranges.list);
    home.content_scroll = clamped_offset(home.content_scroll, ranges.content);
    view.list_scroll = round_to_i32(home.list_scroll);
    view.content_scroll = round_to_i32(home.content_scroll);
    return view;
}

namespace {

bool same_action(std::optional<PanelAction> a, std::optional<PanelAction> b)
{
    return a.has_value() == b.has_value() && (!a || a->value == b->value);
}

/// The same feed: its shared parts the very same values, its own fields equal.
bool same_feed(FeedData const& a, FeedData const& b)
{
    // The maps are compared by identity, which avoids walking their contents. A map made anew with
    // equal contents therefore counts as changed and costs one extra build.
    return a.change_counter == b.change_counter && a.unsent_version == b.unsent_version && a.groups_failed == b.groups_failed
        && a.logs_failed == b.logs_failed && a.groups == b.groups && a.unsent_rows == b.unsent_rows
        && a.unsent_targets == b.unsent_targets && a.logs_by_day.shares_with(b.logs_by_day) && a.day_logs.shares_with(b.day_logs)
        && a.calendars.shares_with(b.calendars) && a.month_summaries.shares_with(b.month_summaries)
        && a.group_meta.shares_with(b.group_meta) && a.blocked.shares_with(b.blocked)
        && a.failed_day_logs.shares_with(b.failed_day_logs) && a.failed_calendars.shares_with(b.failed_calendars)
        && a.failed_month_summaries.shares_with(b.failed_month_summaries) && a.logs_day == b.logs_day && a.self_id == b.self_id
        && a.server_base == b.server_base;
}

/// Exact, so that a scroll offset that is not a number never counts as unchanged.
bool same_offset(float a, float b) { return a == b; }

}

// The values are matched to the fields by position, so this list must keep the declaration order
// of `HomeViewSource`. The tile memo is left out, as it only caches what the other parts
// determine.
HomeViewSource home_view_source(HomeState const& home, FeedData const& feed)
{
    return HomeViewSource { home.sheet, home.history, home.log_key, home.chosen_day, home.day_order, home.page, home.review_return,
        home.new_until, home.list_scroll, home.content_scroll, home.ask_stage, feed };
}

// The cheap comparisons come first and the feed last. A part of the home that a build starts to
// read must be added both here and in `home_view_source`, or its changes won't cause a new build.
bool same_home_view_source(HomeViewSource const& kept, HomeState const& home, FeedData const& feed)
{
    return same_offset(kept.list_scroll, home.list_scroll) && same_offset(kept.content_scroll, home.content_scroll)
        && kept.ask_stage == home.ask_stage && kept.page == home.page && kept.log_key == home.log_key && kept.chosen_day == home.chosen_day
        && kept.new_until == home.new_until && kept.sheet == home.sheet && kept.history == home.history && kept.day_order == home.day_order
        && kept.review_return == home.review_return && same_feed(kept.feed, feed);
}

HomeViewInputs home_view_inputs(HomeState const& home, FeedData const& feed, Lang lang, PanelFollow follow, std::int32_t width_cm,
    PanelScreenModel const& model, std::optional<PanelAction> hover, std::optional<PanelAction> press,
    PictureMap const& picture_ids, std::uint64_t now_ms)
{
    std::optional<std::uint64_t> mark_ends;
    for (auto const& [key, until] : home.new_until) {
        // Finds the earliest mark still running: with marks at 4000, 9000 and 12000 and the time
        // at 5000, the result is 9000. Marks already past can't change the view again while time
        // moves forward.
        if (until > now_ms && (!mark_ends || until < *mark_ends))
            mark_ends = until;
    }
    return HomeViewInputs { home_view_source(home, feed), lang, follow, width_cm, model, hover, press, picture_ids, now_ms, mark_ends };
}

bool same_home_view_inputs(HomeViewInputs const& kept, HomeState const& home, FeedData const& feed, Lang lang, PanelFollow follow,
    std::int32_t width_cm, PanelScreenModel const& model, std::optional<PanelAction> hover, std::optional<PanelAction> press,
    PictureMap const& picture_ids, std::uint64_t now_ms)
{
    // A time before the build also makes the view stale, since a mark that had run out by then
    // could be running again. With a build at 5000 and the first end at 9000, the view stands from
    // 5000 to 8999.
    bool const marks_stand = now_ms >= kept.built_ms && (!kept.mark_ends_ms || now_ms < *kept.mark_ends_ms);
    return marks_stand && kept.lang == lang && kept.follow == follow && kept.width_cm == width_cm && same_action(kept.hover, hover)
        && same_action(kept.press, press) && kept.model == model && kept.picture_ids == picture_ids
        && same_home_view_source(kept.source, home, feed);
}

std::optional<SpatialView> changed_home_view(std::optional<HomeViewInputs>& kept, HomeState& home, FeedData const& feed, Lang lang,
    PanelFollow follow, std::int32_t width_cm, PanelScreenModel const& model, std::optional<PanelAction> hover,
    std::optional<PanelAction> press, PictureMap const& picture_ids, std::uint64_t now_ms)
{
    // None tells the caller to keep the view it has, not to show an empty one.
    if (kept && same_home_view_inputs(*kept, home, feed, lang, follow, width_cm, model, hover, press, picture_ids, now_ms))
        return std::nullopt;
    SpatialView view = build_home_view(home, feed, lang, follow, width_cm, model, hover, press, picture_ids, now_ms);
    // Taken after the build, which may have clamped the scroll offsets or turned the page. Inputs
    // recorded before it could hold an offset of 250 where the home now has 180, and the next call
    // would build again for nothing.
    kept = home_view_inputs(home, feed, lang, follow, width_cm, model, hover, press, picture_ids, now_ms);
    return view;
}

}
