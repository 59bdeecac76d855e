// SPDX-License-Identifier: MIT
// One complete, already worded state of the spatial panel's picture. The panel draws a
// view and nothing else, and compares each new view with the last one drawn: two views are
// equal when every field is, texts byte for byte, lists element by element, the page by
// kind and then field by field, and the picture map by name and picture object (a picture
// decoded again under the same name makes a different view).
#pragma once

#include "app/engine/engine.h"
#include "app/vr/common/hit_zones.h"
#include "core/messages.h"
#include "core/photo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmarin::vr {

/// One entry of the left list: a log the player can switch to.
struct LogChip {
    std::string label;
    std::optional<std::uint32_t> count; // clips of that log on the shown day, when known
    std::uint32_t unread { 0 };         // new clips (only while the shown day is today)
    bool selected { false };            // the log the home shows
    bool operator==(LogChip const&) const = default;
};

/// How far a page's data has come.
enum class LoadState : std::uint8_t {
    Loading = 0,
    Failed = 1,
    Loaded = 2,
};

/// One person of the Home page's grid.
struct HomeTile {
    std::string title;               // the person's name
    std::optional<std::string> sub;  // poster media name of the first clip of the day
    std::optional<std::string> time; // hours and minutes of that clip's slot
    std::optional<std::string> main; // video media name of that clip
    std::uint32_t clip_count { 0 };
    bool no_clip { false }; // clip_count is 0
    bool is_new { false };
    bool operator==(HomeTile const&) const = default;
};

/// One group of the send sheet.
struct SheetRow {
    std::string name;
    std::uint32_t members { 0 };
    bool chosen { false };
    bool operator==(SheetRow const&) const = default;
};

/// One member of a group's page.
struct MemberRow {
    std::string name;
    bool is_me { false };
    bool blocked { false };
    bool operator==(MemberRow const&) const = default;
};

/// One day of the month calendar. In memory: the count, then the four one-byte flags.
struct CalendarCell {
    std::uint32_t count { 0 };
    std::uint8_t mine { 0 };
    std::uint8_t selectable { 0 };
    std::uint8_t today { 0 };
    std::uint8_t chosen { 0 };
    bool operator==(CalendarCell const&) const = default;
};

/// The cell packed into one word: bits 0-31 the count, then one byte each for mine,
/// selectable, today and chosen.
std::uint64_t calendar_cell_word(CalendarCell const& cell);
/// The cell of a packed word.
CalendarCell calendar_cell_from_word(std::uint64_t word);

/// The pages, one record per page kind in the order of the home's page kinds.
struct HomeScreenHome {
    std::string title;
    std::string log_title;
    std::vector<HomeTile> tiles;
    bool can_prev_day { false };
    bool can_next_day { false };
    bool is_group { false };
    LoadState load { LoadState::Loading };
    bool operator==(HomeScreenHome const&) const = default;
};

struct HomeScreenClip {
    std::string title;
    std::string time;
    std::optional<std::string> sub;
    std::optional<std::string> main;
    std::optional<std::string> caption;
    std::uint32_t position { 1 }; // 1-based
    std::uint32_t count { 0 };
    std::uint32_t hearts { 0 };
    bool hearted { false };
    bool own { false };
    bool operator==(HomeScreenClip const&) const = default;
};

struct HomeScreenSheet {
    std::vector<SheetRow> groups;
    std::optional<std::string> picture;
    bool waiting { false };
    bool clip_missing { false };
    bool self_chosen { false };
    std::uint8_t stage { 0 }; // 0 choosing, 1 sending, 2 sent, 3 failed
    bool operator==(HomeScreenSheet const&) const = default;
};

struct HomeScreenMenu {
    std::optional<std::uint32_t> interval_min;
    bool capture_reminders { false };
    bool now_pings { false };
    bool sound { false };
    bool auto_send { false };
    bool vibration { false };
    bool quiet { false };
    bool palm_menu_offered { false };
    bool palm_menu { false };
    bool operator==(HomeScreenMenu const&) const = default;
};

struct HomeScreenReview {
    std::optional<std::string> poster;
    std::optional<std::string> deadline;
    bool posting { false };
    bool operator==(HomeScreenReview const&) const = default;
};

struct HomeScreenCalendar {
    std::string title;
    std::string log_title;
    std::vector<CalendarCell> cells;   // day 1 first
    std::uint32_t first_weekday { 0 }; // 0 Sunday to 6 Saturday
    std::uint32_t posted_days { 0 };
    bool can_prev_month { false };
    bool can_next_month { false };
    bool has_days { false };
    bool is_this_month { false };
    LoadState load { LoadState::Loading };
    bool operator==(HomeScreenCalendar const&) const = default;
};

struct HomeScreenRecap {
    std::string title;
    std::string user_name;
    std::string day_label;
    std::optional<std::string> sub;
    std::optional<std::string> main;
    std::uint32_t position { 0 }; // 1-based, 0 when empty
    std::uint32_t count { 0 };
    LoadState load { LoadState::Loading };
    bool operator==(HomeScreenRecap const&) const = default;
};

struct HomeScreenGroup {
    std::string title;
    std::vector<MemberRow> members;
    std::optional<std::string> invite_link;
    bool operator==(HomeScreenGroup const&) const = default;
};

struct HomeScreenReport {
    bool operator==(HomeScreenReport const&) const = default;
};

struct HomeScreenAsk {
    std::string question;
    std::string body;
    std::string yes_label;
    std::string done_text;
    std::uint8_t ask_stage { 0 }; // 1 waiting, 2 done, 3 already done, 4 failed
    bool operator==(HomeScreenAsk const&) const = default;
};

/// What the current page shows.
using HomeScreen = std::variant<HomeScreenHome, HomeScreenClip, HomeScreenSheet, HomeScreenMenu, HomeScreenReview,
    HomeScreenCalendar, HomeScreenRecap, HomeScreenGroup, HomeScreenReport, HomeScreenAsk>;

/// Media name to the decoded picture the panel holds for it. The pictures are shared
/// read-only; map equality compares the picture objects, not their pixels.
using PictureMap = std::map<std::string, std::shared_ptr<Picture const>>;

struct SpatialView {
    std::string status_text;
    std::uint32_t unsent_count { 0 };
    std::uint32_t new_today { 0 };
    bool status_shown { false };
    bool can_capture { false };
    bool review_waiting { false };
    std::vector<LogChip> chips;
    bool chips_loading { false };
    HomeScreen screen;
    PictureMap picture_ids;
    std::int32_t panel_width_cm { 0 };
    std::int32_t list_scroll { 0 };
    std::int32_t content_scroll { 0 };
    std::optional<PanelAction> hover_action;
    std::optional<PanelAction> press_action;
    Lang lang { Lang::Ja };
    PanelFollow follow { PanelFollow::Fixed };

    bool operator==(SpatialView const& other) const;
};

/// Whether the two views differ at most in their hover and press actions.
bool views_equal_but_pointer(SpatialView const& a, SpatialView const& b);

/// A float rounded to the nearest whole number (halves away from zero) as a signed 32-bit
/// number: NaN gives 0, values past the range its ends. The view's centimetres and scroll
/// offsets are made with it.
std::int32_t round_to_i32(float value);

}
