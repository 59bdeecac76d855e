// SPDX-License-Identifier: MIT
// The state of the spatial panel's home: the page on show, the way back to earlier pages
// (at most 8), the chosen log and day, the open send sheet, the page the review of a staged
// clip returns to, and the small operations that read and change them. Everything here runs
// on the VR thread that owns the panel; nothing logs, draws or talks to the service.
#pragma once

#include "app/vr/feed/feed_state.h"
#include "app/vr/spatial/panel_request.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velmarin::vr {

/// The yes/no question of an Ask page.
struct HomeAsk {
    /// Before blocking a member.
    struct Block {
        std::string user_id;
        std::string name;
        bool operator==(Block const&) const = default;
    };
    /// Before leaving a group.
    struct Leave {
        std::string group_id;
        std::string name;
        bool operator==(Leave const&) const = default;
    };
    /// Before reporting a clip; the reason is 0 to 5 (privacy, rights, sexual, minor,
    /// harassment, other).
    struct ReportReason {
        std::uint8_t reason { 0 };
        std::string clip_id;
        bool operator==(ReportReason const&) const = default;
    };

    std::variant<Block, Leave, ReportReason> question;
    bool operator==(HomeAsk const&) const = default;
};

/// A page of the home; the alternatives in the order of the page kinds.
struct HomePage {
    /// The clips of the chosen day in the chosen log, as rows of people.
    struct Home {
        bool operator==(Home const&) const = default;
    };
    /// One clip large; the row key is the user id of the person's row.
    struct Clip {
        std::string row_key;
        std::string clip_id;
        bool operator==(Clip const&) const = default;
    };
    /// The send sheet (meaningful only while one is open).
    struct Sheet {
        bool operator==(Sheet const&) const = default;
    };
    struct Menu {
        bool operator==(Menu const&) const = default;
    };
    /// The staged clip waiting for the player's decision.
    struct Review {
        bool operator==(Review const&) const = default;
    };
    /// The month calendar of the chosen log; the month is "YYYY-MM".
    struct Calendar {
        std::string month;
        bool operator==(Calendar const&) const = default;
    };
    /// The month's recap, at the index of the clip shown.
    struct Recap {
        std::string month;
        std::uint64_t position { 0 };
        bool operator==(Recap const&) const = default;
    };
    struct Group {
        std::string group_id;
        bool operator==(Group const&) const = default;
    };
    /// The reasons for reporting a clip.
    struct Report {
        std::string clip_id;
        bool operator==(Report const&) const = default;
    };
    struct Ask {
        HomeAsk ask;
        bool operator==(Ask const&) const = default;
    };

    std::variant<Home, Clip, Sheet, Menu, Review, Calendar, Recap, Group, Report, Ask> kind;

    template<typename Kind>
    bool is() const
    {
        return std::holds_alternative<Kind>(kind);
    }
    template<typename Kind>
    Kind const* as() const
    {
        return std::get_if<Kind>(&kind);
    }
    bool operator==(HomePage const&) const = default;
};

/// The send sheet while it is open.
struct SendSheet {
    /// 0 choosing, 1 sending, 2 sent, 3 failed.
    std::uint8_t stage { 0 };
    /// When the outcome was noted (at least 1 once noted).
    std::uint64_t outcome_ms { 0 };
    /// The clip to send; set once the feed holds an unsent list newer than `unsent_mark`.
    std::optional<std::string> clip_id;
    /// The chosen target groups.
    std::set<std::string> groups;
    /// The feed's unsent-list stamp when the sheet opened.
    std::uint64_t unsent_mark { 0 };
    /// Sending to the player alone is chosen.
    bool self_chosen { false };
    /// The default targets were chosen once (kept by the panel's screen model).
    bool targets_preset { false };
    /// Where closing the sheet goes.
    std::optional<HomePage> return_page;
    /// Closing the sheet with Later hides the panel too.
    bool hide_after { false };
    bool operator==(SendSheet const&) const = default;
};

/// The order in which the rows of one log's day were last shown.
struct DayOrder {
    std::string log_key;
    std::string day;
    /// Keys of the rows that had clips, in shown order: shared and never changed once made,
    /// so that a copy compares with its original at once.
    std::shared_ptr<std::vector<std::string> const> keys;

    /// The keys (none: empty).
    std::vector<std::string> const& key_list() const;
    bool operator==(DayOrder const& other) const
    {
        return log_key == other.log_key && day == other.day && (keys == other.keys || key_list() == other.key_list());
    }
};

DayOrder day_order_of(std::string log_key, std::string day, std::vector<std::string> keys);

struct HomeDayRow;
struct HomeScreenMemo;

/// The rows `home_day_items` gave last and what they were worked out from: the feed's parts
/// are immutable once shared, so the same pointers mean the same rows.
struct HomeDayMemo {
    std::string log_key;
    std::string day;
    std::string own_id;
    std::shared_ptr<std::vector<FeedGroup> const> groups;
    std::shared_ptr<DayLogEntry const> log;
    /// The order the rows were given in (`HomeState::day_order` right after).
    std::optional<DayOrder> order;
    std::shared_ptr<std::vector<HomeDayRow> const> rows;
};

/// The most pages the history keeps.
inline constexpr std::size_t kHomeHistoryLimit = 8;

struct HomeState {
    std::optional<SendSheet> sheet;
    /// Earlier pages, oldest first; at most `kHomeHistoryLimit`.
    std::vector<HomePage> history;
    /// "me" or a group id; none means the default of `home_log_key`.
    std::optional<std::string> log_key;
    /// "YYYY-MM-DD"; none means today, whichever day that is when the home is drawn.
    std::optional<std::string> chosen_day;
    std::optional<DayOrder> day_order;
    HomeDayMemo day_rows;
    /// The home page's screen as the home view last worked it out from `day_rows`.
    std::shared_ptr<HomeScreenMemo const> home_screen;
    /// None reads as Home.
    std::optional<HomePage> page;
    /// Where the review of a staged clip returns to.
    std::optional<HomePage> review_return;
    /// Row key (user id) to the time until which the person's row counts as new.
    std::map<std::string, std::uint64_t> new_until;
    /// The feed loads the home has asked for.
    std::map<std::string, std::uint64_t> fetch_keys;
    std::uint64_t recap_started_ms { 0 };
    /// Scroll offsets in pixels of the left list of logs and of the page content.
    float list_scroll { 0 };
    float content_scroll { 0 };
    /// The stage of the open question: 0 asking, 1 under way, 2 and 3 done, 4 failed.
    std::uint8_t ask_stage { 0 };
    /// The clip ids seen in each cached day log, and the feed's change counter they were
    /// last looked at for.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> known_clip_ids;
    std::uint64_t marks_counter { 0 };
    /// The seen marks asked for: a group and its read mark (0 without one).
    std::set<std::pair<std::string, std::int64_t>> seen_sent;
    /// The service's live connection was up at the last look.
    bool live_connected { false };
};

/// The current page: Home when none is set.
HomePage home_current_page(HomeState const& home);

/// Makes `page` current. The old page goes to the history unless it equals `page` (the
/// oldest page drops out past the limit); the content scroll returns to the top.
void home_push_page(HomeState& home, HomePage page);

/// Shows the review, remembering the page to return to; nothing when it shows already.
void home_open_review(HomeState& home);

/// Leaves the review for the remembered page (Home when there is none, or when it is the
/// review itself or a sheet that is no longer open); nothing when the review is not shown.
void home_close_review(HomeState& home);

/// Opens the send sheet (replacing an open one) and shows it; returns the loads it needs.
PanelRequests home_open_sheet(HomeState& home, std::uint64_t unsent_mark, bool hide_after);

/// Closes the send sheet and shows its return page (Home when there is none).
void home_close_sheet(HomeState& home);

/// A moment kept in the home's state (a read's throttle, the recap's clock, a sheet's
/// outcome): 0 stands for none there, so a clock at 0 is kept as 1.
inline std::uint64_t home_stamp(std::uint64_t now_ms) { return now_ms == 0 ? 1 : now_ms; }

/// The day the home shows: the chosen day, else the feed's today; none when neither is known.
std::optional<std::string> home_selected_day(HomeState const& home, FeedData const& feed);

/// The log the home shows: the chosen one, else the first group's id, else "me".
std::string home_log_key(HomeState const& home, FeedData const& feed);

/// The open sheet's clip among the feed's unsent clips.
ClipRow const* find_sheet_clip(HomeState const& home, FeedData const& feed);

/// A group of the feed's loaded groups list.
FeedGroup const* find_group(FeedData const& feed, std::string const& group_id);

/// The feed's cached clips of one log on one day.
DayLogEntry const* cached_day_log(FeedData const& feed, std::string const& log_key, std::string const& day);

/// One row of the home page: a person and their clips of the day.
struct HomeDayRow {
    /// The person's user id (empty for the own row when the own id is not known).
    std::string key;
    std::string name;
    /// In the order of the day's cached clips.
    std::vector<ClipRow> clips;
    bool operator==(HomeDayRow const&) const = default;
};

/// The rows of the day and log the home shows: the own row first, then the other posters
/// by first post (rows shown before for the same log and day keep their order, newcomers
/// follow them), then the members who posted nothing, a silent own row last. Empty when no
/// day is known. Records the order in `home.day_order`. The rows stay valid until the next
/// call; they are worked out again only when the feed's day, log or groups or the recorded
/// order changed.
std::vector<HomeDayRow> const& home_day_items(HomeState& home, FeedData const& feed);

/// Whether the home shows today: no chosen day, or the chosen day is the feed's today.
bool is_today_selected(HomeState const& home, FeedData const& feed);

}
