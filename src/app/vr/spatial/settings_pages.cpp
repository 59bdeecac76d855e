// SPDX-License-Identifier: MIT
// The settings page (capture interval, notifications, in-VR options, language, panel
// placement and size) and the month calendar of a log.
#include "app/vr/spatial/spatial_colours.h"
#include "app/vr/spatial/spatial_pages.h"
#include "app/vr/spatial/spatial_words.h"
#include "core/message_ids.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace velmarin::vr {

namespace {

// Fills two UI lists, a header and a content list, with the controls and texts of the settings
// page and of a log's month calendar. Both builders only read the view and the page model: a press
// is described by the PanelAction attached to a button, and nothing is changed here. On the
// settings page the content is shifted by the scroll offset and clipped to the scroll window,
// while the header stays in place. The calendar does not scroll and places its items at fixed
// positions.
constexpr std::array<std::int32_t, 4> quarter_x { 692, 878, 1064, 1250 };

/// The settings rows, placed at their page position less the scroll offset.
struct MenuRows {
    // Held by reference, so the list must outlive this object; rows are appended to it in the
    // order of the calls.
    UiList& list;
    Lang lang;
    std::int32_t scroll;

    // Each scrolled item must take its rect from here; one placed directly would stand still while
    // the rest of the page moves.
    PixelRect at(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const { return { x, y - scroll, w, h }; }

    void label(std::int32_t y, words::Words const& name) const
    {
        ui_push_wrap_text(list, words::pick(name, lang), at(376, y, 300, 112), 42, 32, true, palette::white, TextAlign::Left);
    }

    // Shows the state in words as well as by the button style. At 360 wide, two toggles from 692
    // and 1064 cover the same span as four quarter buttons, up to 1424.
    void toggle(std::int32_t x, std::int32_t y, words::Words const& name, bool on, PanelAction action) const
    {
        std::string const text
            = fmt::format("{}: {}", words::pick(name, lang), message_text(lang, on ? msg::setting_on : msg::setting_off));
        ui_button_wrap(list, text, at(x, y, 360, 112), on ? ButtonStyle::Selected : ButtonStyle::Secondary, action);
    }
};

// Relies on four consecutive message ids, starting at follow_fixed, in the order of the
// PanelFollow values. The mask keeps the offset within 0 to 3.
MessageId follow_message(PanelFollow follow) { return static_cast<MessageId>(msg::follow_fixed + (static_cast<MessageId>(follow) & 3U)); }

}

// Rows stand 128 apart and are 112 high, which leaves a gap of 16. Positions are written as on the
// unscrolled page, whose last text ends at 1456 + 96 = 1552; a new row means moving the ones below
// it.
void build_menu_page(SpatialView const& view, HomeScreenMenu const& page, UiList& header, UiList& content, std::int32_t scroll)
{
    Lang const lang = view.lang;
    ui_back_button(header, lang);
    ui_push_fit_text(header, words::pick(words::settings, lang), { 592, 120, 832, 96 }, 56, 40, true, palette::white, TextAlign::Left);

    ui_push_clip(content, scroll_window);
    MenuRows const rows { content, lang, scroll };

    rows.label(240, words::capture_interval);
    static constexpr std::array<std::uint32_t, 4> intervals { 15, 30, 60, 0 };
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        std::uint32_t const value = intervals[i];
        std::string const text
            = value == 0 ? std::string(words::pick(words::off, lang)) : format_message(lang, msg::interval_minutes, { std::to_string(value) });
        // When the interval is not known, no choice counts as chosen, not even the one for off.
        bool const chosen = page.interval_min && *page.interval_min == value;
        ui_choice_button(content, text, rows.at(quarter_x[i], 240, 174, 112), !chosen,
            PanelAction::page(PageAction::Interval, static_cast<std::uint8_t>(i)));
    }

    rows.label(368, words::alerts);
    rows.toggle(692, 368, words::capture_reminders, page.capture_reminders, PanelAction::page(PageAction::ToggleHourly));
    rows.toggle(1064, 368, words::now_pings, page.now_pings, PanelAction::page(PageAction::ToggleNowNotify));

    rows.label(496, words::in_vr);
    rows.toggle(692, 496, words::sound, page.sound, PanelAction::of(PanelActionCode::ToggleSound));
    rows.toggle(1064, 496, words::auto_send, page.auto_send, PanelAction::of(PanelActionCode::ToggleAutoPost));

    rows.toggle(692, 624, words::vibration, page.vibration, PanelAction::of(PanelActionCode::ToggleHaptics));
    // The rows below keep their places when this one is left out, so a gap remains at 752.
    if (page.palm_menu_offered) {
        rows.toggle(692, 752, words::palm_menu, page.palm_menu, PanelAction::of(PanelActionCode::ToggleHandNotify));
    }

    rows.label(880, words::language);
    // quarter_x has four entries, so kAllLangs must not hold more than four languages. The
    // position in kAllLangs is also the payload of the action.
    for (std::size_t i = 0; i < std::size(kAllLangs); ++i) {
        Lang const each = kAllLangs[i];
        // Each name is picked with its own language and not with the current one, so that readers
        // can find theirs whatever the page is set to.
        ui_button(content, words::pick(words::language_names, each), rows.at(quarter_x[i], 880, 174, 112),
            each == lang ? ButtonStyle::Selected : ButtonStyle::Secondary,
            PanelAction::page(PageAction::Lang, static_cast<std::uint8_t>(i)));
    }

    rows.label(1008, words::panel_placement);
    // This order only decides where the buttons stand. The action carries the PanelFollow value
    // itself, so it can change without touching the handler.
    static constexpr std::array<PanelFollow, 4> follows { PanelFollow::Fixed, PanelFollow::Head, PanelFollow::Right, PanelFollow::Left };
    for (std::size_t i = 0; i < follows.size(); ++i) {
        // "Right hand" and "Left hand" take two lines on the quarter-width buttons.
        ui_button_wrap(content, message_text(lang, follow_message(follows[i])), rows.at(quarter_x[i], 1008, 174, 112),
            follows[i] == view.follow ? ButtonStyle::Selected : ButtonStyle::Secondary, PanelAction::set_follow(follows[i]));
    }

    ui_button(content, words::pick(words::smaller, lang), rows.at(692, 1136, 174, 112), ButtonStyle::Secondary,
        PanelAction::resize_panel(false));
    ui_button(content, words::pick(words::bigger, lang), rows.at(878, 1136, 174, 112), ButtonStyle::Secondary,
        PanelAction::resize_panel(true));
    // A panel that follows a hand gets a disabled recenter button; it is enabled for the fixed and
    // the head placement.
    bool const on_hand = view.follow == PanelFollow::Right || view.follow == PanelFollow::Left;
    ui_button(content, words::pick(words::recenter, lang), rows.at(1064, 1136, 360, 112),
        on_hand ? ButtonStyle::Disabled : ButtonStyle::Secondary, PanelAction::of(PanelActionCode::RecenterPanel));

    std::string const placement = format_message(
        lang, msg::panel_follow_and_width, { std::string(message_text(lang, follow_message(view.follow))), std::to_string(view.panel_width_cm) });
    ui_push_fit_text(content, placement, rows.at(376, 1264, 1048, 56), 42, 36, false, palette::white, TextAlign::Left);
    std::string const grab = fmt::format("{} {}", words::pick(words::grab_to_move, lang), words::pick(words::grab_to_resize, lang));
    ui_push_wrap_text(content, grab, rows.at(376, 1324, 1048, 116), 36, 30, false, palette::muted, TextAlign::Left);
    ui_push_wrap_text(
        content, words::pick(words::groups_on_pc, lang), rows.at(376, 1456, 1048, 96), 36, 30, false, palette::muted, TextAlign::Left);
    // Ends the clip opened above, so that items added to this list later are not cut to the scroll
    // window.
    ui_push_clip(content, std::nullopt);
}

// Puts the month's days on the left and the summary with the recap button on the right, from x =
// 1100. The summary is added whatever the load state, so its fields must be usable before the days
// have arrived.
void build_calendar_page(SpatialView const& view, HomeScreenCalendar const& page, UiList& header, UiList& content)
{
    Lang const lang = view.lang;
    ui_back_button(header, lang);
    ui_symbol_button(header, "‹", { 592, 120, 96, 96 }, page.can_prev_month, PanelAction::page(PageAction::MonthPrev));
    ui_push_fit_text(header, page.title, { 696, 120, 304, 96 }, 52, 36, true, palette::white, TextAlign::Centre);
    ui_symbol_button(header, "›", { 1008, 120, 96, 96 }, page.can_next_month, PanelAction::page(PageAction::MonthNext));
    ui_push_quiet_text(header, page.log_title, { 1120, 120, 304, 96 }, 44, true, palette::muted, TextAlign::Right, false);

    // The seven names come as one text separated by single blanks. The loop stops early when there
    // are fewer names; the first one is drawn in red, so the text must start with the weekday that
    // first_weekday counts as 0.
    std::string_view names = words::pick(words::weekdays, lang);
    for (std::int32_t i = 0; i < 7 && !names.empty(); ++i) {
        std::size_t const blank = names.find(' ');
        std::string_view const name = names.substr(0, blank);
        names = blank == std::string_view::npos ? std::string_view {} : names.substr(blank + 1);
        ui_push_fit_text(content, name, { 376 + 100 * i, 236, 100, 48 }, 34, 28, true, i == 0 ? palette::red : palette::muted,
            TextAlign::Centre);
    }

    if (page.load == LoadState::Loaded) {
        for (std::size_t d = 0; d < page.cells.size(); ++d) {
            CalendarCell const& cell = page.cells[d];
            // Empty places before the first day shift all cells. With first_weekday 3, day 1 lands
            // in column 3 at x = 680, and day 11 has p = 13, so column 6 of the second row at x =
            // 980, y = 384.
            std::size_t const p = d + page.first_weekday;
            auto const x = static_cast<std::int32_t>(380 + 100 * (p % 7));
            // The upper limit leaves 96 spare, so the offsets added to y below cannot overflow.
            auto const y = static_cast<std::int32_t>(std::min<std::size_t>(288 + 96 * (p / 7), INT32_MAX - 96));
            bool const selectable = cell.selectable != 0;
            // A chosen day keeps its highlight even when it is not selectable; selectable only
            // decides between the two other fills.
            bool const today = cell.today != 0;
            Colour const fill = cell.chosen != 0 ? palette::selected : selectable ? palette::card :
                                                                                    palette::column;
            ui_push_round_rect(content, { x, y, 92, 88 }, 16, fill);
            if (today) {
                ui_push_round_rect(content, { x, y + 82, 92, 6 }, 3, palette::amber);
            }
            // Not being selectable wins over today here, so such a day has a dim number but still
            // shows the amber bar.
            Colour const number = !selectable ? palette::dim_text : today ? palette::amber :
                                                                            palette::white;
            ui_push_fit_text(content, std::to_string(d + 1), { x, y + 4, 92, 48 }, 38, 30, today, number, TextAlign::Centre);
            // The dot only tells that the count is not zero, and its colour whether the cell is
            // marked as mine. It is centred in the cell: 37 + 18 / 2 = 46, half of 92.
            if (cell.count != 0) {
                ui_push_round_rect(content, { x + 37, y + 58, 18, 18 }, 9, cell.mine != 0 ? palette::amber : palette::muted);
            }
            // A day number past 255 would not fit the payload: such a day takes no press.
            if (d + 1 <= 255) {
                ui_push_hit(content, { x, y, 92, 88 }, PanelAction::page(PageAction::CalDay, static_cast<std::uint8_t>(d + 1)),
                    selectable, 16);
            }
        }
    } else {
        // Any state other than loaded or failed shows the loading text, which takes the place of
        // the day grid.
        MessageId const id = page.load == LoadState::Failed ? msg::could_not_load : msg::loading_text;
        ui_push_fit_text(content, message_text(lang, id), { 376, 284, 700, 576 }, 46, 38, false, palette::muted, TextAlign::Centre);
    }

    ui_push_wrap_text(content, format_message(lang, msg::days_filmed, { std::to_string(page.posted_days) }),
        { 1100, 244, 324, 104 }, 40, 32, true, palette::white, TextAlign::Left);
    // The current month has a fixed wording, other months are named by their title. Without days
    // the button remains visible but disabled.
    std::string const recap = page.is_this_month ? std::string(words::pick(words::this_month_recap, lang)) : format_message(lang, msg::month_on_velmarin, { page.title });
    ui_button_wrap(content, recap, { 1100, 364, 324, 128 }, page.has_days ? ButtonStyle::Primary : ButtonStyle::Disabled,
        PanelAction::page(PageAction::OpenRecap));
    ui_push_wrap_text(
        content, words::pick(words::tap_a_day, lang), { 1100, 512, 324, 200 }, 36, 30, false, palette::muted, TextAlign::Left);
}

}
