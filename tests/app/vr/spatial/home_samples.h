// SPDX-License-Identifier: MIT
// A small panel feed for the home's tests: the player "u0" in two groups, today
// 2024-03-01, and the day's clips of the first group, with helpers that add cached records.
#pragma once

#include "app/vr/feed/feed_state.h"
#include "app/vr/spatial/home_state.h"

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmarin::vr::home_samples {

/// 2024-03-01 00:00 UTC.
inline constexpr std::int64_t kDay = 1'709'251'200'000;
// In milliseconds, so `kDay + 9 * kHour` is 09:00 UTC on the sample's day.
inline constexpr std::int64_t kHour = 3'600'000;

inline ClipRow clip(std::string id, std::string user_id, std::string user_name, std::int64_t posted_at)
{
    ClipRow row;
    row.id = std::move(id);
    // The paths are built from `row.id` because `id` has been moved from by now. For "c1" this
    // gives "/media/c1/main".
    row.main_url = "/media/" + row.id + "/main";
    row.sub_url = "/media/" + row.id + "/sub";
    row.user_id = std::move(user_id);
    row.user_name = std::move(user_name);
    row.posted_at = posted_at;
    // The slot is the same whatever `posted_at` says, so tests cannot use it to tell clips apart.
    row.slot = "h10";
    return row;
}

inline void put_day(FeedData& feed, std::string log_key, std::string day, std::vector<ClipRow> rows,
    std::optional<std::int64_t> now_at = std::nullopt)
{
    // An entry already stored for this log and day is replaced, not added to. The entries are
    // const, so changing a day means putting a new one in. The rows keep the order they are given
    // in.
    feed.day_logs.change([&](auto& map) {
        map[GroupDay { std::move(log_key), std::move(day) }]
            = std::make_shared<DayLogEntry const>(DayLogEntry { now_at, std::move(rows) });
    });
}

// The unread count comes before the name and the clip count after it: `log_row("g1", 2, "Crew",
// 4)` has two new clips of four.
inline LogRow log_row(std::string id, std::uint32_t unread = 0, std::string name = {}, std::uint32_t clip_count = 0)
{
    LogRow row;
    row.id = std::move(id);
    row.name = std::move(name);
    row.clip_count = clip_count;
    row.unread = unread;
    return row;
}

/// The list of logs of `day`, with its neighbouring days when the service named them.
inline Logs logs_of(std::string day, std::optional<std::string> prev, std::optional<std::string> next,
    std::vector<LogRow> rows = {})
{
    Logs logs;
    logs.day = std::move(day);
    logs.prev_day = std::move(prev);
    logs.next_day = std::move(next);
    logs.logs = std::move(rows);
    return logs;
}

inline void put_logs(FeedData& feed, Logs logs)
{
    // `logs` is copied, not moved, because its day is also read for the key in the same statement.
    feed.logs_by_day.change([&](auto& map) { map[logs.day] = std::make_shared<Logs const>(logs); });
}

inline void put_calendar(FeedData& feed, std::string scope, Calendar calendar)
{
    feed.calendars.change([&](auto& map) {
        // The month in the key is the calendar's own, so a caller has to fill it in before the
        // call.
        map[ScopeMonth { std::move(scope), calendar.month }] = std::make_shared<Calendar const>(calendar);
    });
}

inline void put_recap(FeedData& feed, std::string scope, std::string month, std::size_t clips)
{
    MonthSummary summary;
    // Clip r0 is posted at `kDay` and each later one a day earlier. The day labels run from "-10"
    // to "-19" and then repeat, so more than ten clips share labels.
    for (std::size_t i = 0; i < clips; ++i)
        summary.emplace_back(month + "-1" + std::to_string(i % 10),
            clip("r" + std::to_string(i), "u1", "Ben", kDay - static_cast<std::int64_t>(i) * 24 * kHour));
    feed.month_summaries.change([&](auto& map) {
        map[ScopeMonth { std::move(scope), std::move(month) }] = std::make_shared<MonthSummary const>(std::move(summary));
    });
}

inline std::vector<FeedGroup> sample_groups()
{
    // The order matters to callers: the property test takes g2 by its index, 1. The player belongs
    // to both groups, so either can be the chosen log.
    return {
        FeedGroup { "g1", "Crew", { { "u0", "Aki" }, { "u1", "Ben" }, { "u2", "Cam" }, { "u3", "Dee" } } },
        FeedGroup { "g2", "Pair", { { "u0", "Aki" }, { "u1", "Ben" } } },
    };
}

/// Today 2024-03-01; in g1 Ben posted at 10:00 and 12:00, Cam at 09:00 and the player at
/// 11:00; Dee posted nothing. One unsent clip "s1".
inline FeedData sample_feed()
{
    FeedData feed;
    feed.server_base = "https://velmarin.example";
    feed.self_id = "u0";
    feed.groups = std::make_shared<std::vector<FeedGroup> const>(sample_groups());
    feed.logs_day = "2024-03-01";
    // The unsent clip is held apart from the day's record, which keeps its four clips.
    feed.unsent_rows = std::make_shared<std::vector<ClipRow> const>(std::vector { clip("s1", "u0", "Aki", kDay + 13 * kHour) });
    feed.unsent_version = 1;
    // The rows are not in order of time: c2, at 09:00, comes after c1, at 10:00. Code that needs
    // them by time has to sort them itself.
    put_day(feed, "g1", "2024-03-01",
        {
            clip("c1", "u1", "Ben", kDay + 10 * kHour),
            clip("c2", "u2", "Cam", kDay + 9 * kHour),
            clip("c3", "u0", "Aki", kDay + 11 * kHour),
            clip("c4", "u1", "Ben", kDay + 12 * kHour),
        });
    return feed;
}

/// The sample feed with its group logs read (g1 with two new clips of four, g2 with none)
/// and g1's recap of March with four clips.
inline FeedData sample_feed_with_logs()
{
    FeedData feed = sample_feed();
    // No next day is named, which makes the sample's today the last day that can be stepped to.
    put_logs(feed, logs_of("2024-03-01", "2024-02-29", std::nullopt, { log_row("g1", 2, "Crew", 4), log_row("g2", 0, "Pair", 0) }));
    put_recap(feed, "g1", "2024-03", 4);
    return feed;
}

inline std::string describe(HomePage const& page)
{
    return std::visit(
        [](auto const& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            // The last branch reads `p.ask`, so a new page kind without such a member does not
            // compile until it gets a branch of its own. An Ask prints only the index of its
            // question, so two unequal pages can print alike.
            if constexpr (std::is_same_v<P, HomePage::Home>)
                return "Home";
            else if constexpr (std::is_same_v<P, HomePage::Clip>)
                return "Clip{" + p.row_key + "," + p.clip_id + "}";
            else if constexpr (std::is_same_v<P, HomePage::Sheet>)
                return "Sheet";
            else if constexpr (std::is_same_v<P, HomePage::Menu>)
                return "Menu";
            else if constexpr (std::is_same_v<P, HomePage::Review>)
                return "Review";
            else if constexpr (std::is_same_v<P, HomePage::Calendar>)
                return "Calendar{" + p.month + "}";
            else if constexpr (std::is_same_v<P, HomePage::Recap>)
                return "Recap{" + p.month + "," + std::to_string(p.position) + "}";
            else if constexpr (std::is_same_v<P, HomePage::Group>)
                return "Group{" + p.group_id + "}";
            else if constexpr (std::is_same_v<P, HomePage::Report>)
                return "Report{" + p.clip_id + "}";
            else
                return "Ask{" + std::to_string(p.ask.question.index()) + "}";
        },
        page.kind);
}

inline HomePage const kHome {};
inline HomePage const kSheet { HomePage::Sheet {} };
inline HomePage const kReview { HomePage::Review {} };
inline HomePage const kMenu { HomePage::Menu {} };

// The row key comes first and the clip second. In the samples the row key is the id of the person
// who posted, as in "u1" with "c1".
inline HomePage clip_page(std::string row, std::string id) { return HomePage { HomePage::Clip { std::move(row), std::move(id) } }; }
inline HomePage calendar_page(std::string month) { return HomePage { HomePage::Calendar { std::move(month) } }; }
inline HomePage group_page(std::string id) { return HomePage { HomePage::Group { std::move(id) } }; }

}

namespace velmarin::vr {
// GoogleTest finds `PrintTo` through the namespace of its argument, so it stands here and not
// among the samples. A failed comparison then prints a page as, for example, Clip{u1,c1}.
inline void PrintTo(HomePage const& page, std::ostream* out) { *out << home_samples::describe(page); }
}
