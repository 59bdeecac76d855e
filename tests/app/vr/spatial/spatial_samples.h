// SPDX-License-Identifier: MIT
// Sample views of every page of the spatial panel, for the page tests and the pictures
// written from them: a named view per page state, in the language asked for, with small
// generated posters under the media names the pages refer to.
#pragma once

#include "app/vr/spatial/spatial_view.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmarin::vr::samples {

/// A 320 × 180 gradient poster.
inline std::shared_ptr<Picture const> poster(std::uint8_t hue)
{
    // The designated initialiser leaves rgb empty, and the resize below gives it three bytes per
    // pixel with no padding between rows.
    Picture picture { .width = 320, .height = 180, .rgb = {} };
    picture.rgb.resize(std::size_t { 320 } * 180 * 3);
    for (std::uint32_t y = 0; y < 180; ++y) {
        for (std::uint32_t x = 0; x < 320; ++x) {
            // This is the byte index of the pixel's red value. For x = 1 and y = 1 it is (320 + 1)
            // * 3 = 963. Widening y first keeps the arithmetic in size_t.
            std::size_t const at = (std::size_t { y } * 320 + x) * 3;
            // The red sum can pass 255 and then wraps: hue 200 at x = 318 gives 359, stored as
            // 103. Green runs from 60 to 239 and blue from 200 down to 94, so those two never
            // wrap.
            picture.rgb[at] = static_cast<std::uint8_t>(hue + x / 2);
            picture.rgb[at + 1] = static_cast<std::uint8_t>(60 + y);
            picture.rgb[at + 2] = static_cast<std::uint8_t>(200 - x / 3);
        }
    }
    return std::make_shared<Picture const>(std::move(picture));
}

// A tile with no clips is the silent kind: no_clip is set, and the media names and the time stay
// unset whatever media was passed. is_new is stored in either case.
inline HomeTile tile(std::string title, std::uint32_t clips, std::string media, bool is_new = false)
{
    HomeTile t;
    t.title = std::move(title);
    t.clip_count = clips;
    t.no_clip = clips == 0;
    t.is_new = is_new;
    if (clips != 0) {
        // The "/sub" name is the key under which base_view stores a poster, so a tile finds its
        // picture only if media is one of "/media/sample0" to "/media/sample5". The "/main" name
        // has no entry there.
        t.sub = media + "/sub";
        t.main = media + "/main";
        t.time = "21:30";
    }
    return t;
}

/// The frame every sample shares: a status line, three logs, a counter of each kind.
inline SpatialView base_view(Lang lang)
{
    SpatialView view;
    view.lang = lang;
    view.status_text = "21:30 — NOW!";
    view.status_shown = true;
    view.can_capture = true;
    view.unsent_count = 2;
    view.new_today = 3;
    // The three chips cover the cases the column has to show: a selected log, an unread count too
    // large for two digits, and a clip count that is not known.
    view.chips = {
        LogChip { .label = "Mine", .count = 4, .unread = 0, .selected = true },
        LogChip { .label = "Night Owls", .count = 12, .unread = 120, .selected = false },
        LogChip { .label = "Camp", .count = std::nullopt, .unread = 0, .selected = false },
    };
    view.panel_width_cm = 120;
    for (std::uint8_t i = 0; i < 6; ++i) {
        // The hues step by 40 from 0 to 200, so they fit in a byte and the six posters differ from
        // one another.
        view.picture_ids["/media/sample" + std::to_string(i) + "/sub"] = poster(static_cast<std::uint8_t>(i * 40));
    }
    return view;
}

/// One named view per page state.
inline std::vector<std::pair<std::string, SpatialView>> views(Lang lang)
{
    std::vector<std::pair<std::string, SpatialView>> out;
    // The page is set before adjust runs, so a sample can override any of the shared values, such
    // as the chips, without touching the other samples. Each call starts from a new base view.
    auto add = [&](std::string name, HomeScreen screen, auto&& adjust) {
        SpatialView view = base_view(lang);
        view.screen = std::move(screen);
        adjust(view);
        out.emplace_back(std::move(name), std::move(view));
    };
    // This is the adjustment for pages that need nothing beyond the shared values.
    auto const same = [](SpatialView&) {};

    HomeScreenHome home;
    home.title = "10/21";
    home.log_title = "Night Owls";
    home.is_group = true;
    home.can_prev_day = true;
    home.load = LoadState::Loaded;
    // The four tiles mix a new one with several clips, a single clip, a silent one and a plain
    // one, so a single page shows the different tile looks.
    home.tiles = { tile("Aki", 3, "/media/sample0", true), tile("Ben", 1, "/media/sample1"), tile("Chloe", 0, ""),
        tile("Dai", 2, "/media/sample2") };
    add("home", home, same);
    HomeScreenHome loading;
    loading.title = "10/21";
    loading.log_title = "Mine";
    // Load state and tiles keep their defaults here. The comma joins two statements: the chips are
    // emptied and the list is marked as loading, so the column has to show its message in place of
    // logs.
    add("home_loading", loading, [](SpatialView& v) { v.chips.clear(), v.chips_loading = true; });

    HomeScreenClip clip;
    clip.title = "Ben";
    clip.time = "21:30";
    clip.sub = "/media/sample1/sub";
    clip.main = "/media/sample1/main";
    clip.caption = "Sunset at the lake";
    clip.position = 3;
    clip.count = 5;
    clip.hearts = 7;
    clip.hearted = true;
    add("clip", clip, same);

    HomeScreenReview review;
    review.poster = "/media/sample2/sub";
    review.deadline = "22:00";
    // review_waiting belongs to the view and not to the page record, so it has to be set through
    // adjust. It swaps the capture button in the top bar for the one that opens the review.
    add("review", review, [](SpatialView& v) { v.review_waiting = true; });

    HomeScreenRecap recap;
    recap.title = "2026/10";
    recap.user_name = "Aki";
    recap.day_label = "10/21";
    recap.sub = "/media/sample3/sub";
    recap.position = 2;
    recap.count = 9;
    recap.load = LoadState::Loaded;
    add("recap", recap, same);

    HomeScreenSheet sheet;
    // One row is chosen and one is not, so both looks appear on the same page.
    sheet.groups = { SheetRow { .name = "Night Owls", .members = 5, .chosen = true }, SheetRow { .name = "Camp", .members = 1, .chosen = false } };
    sheet.picture = "/media/sample4/sub";
    add("sheet", sheet, same);

    HomeScreenGroup group;
    group.title = "Night Owls";
    // The members cover the viewer's own row, an ordinary member and a blocked one.
    group.members = { MemberRow { .name = "Aki", .is_me = true, .blocked = false }, MemberRow { .name = "Ben", .is_me = false, .blocked = false },
        MemberRow { .name = "Chloe", .is_me = false, .blocked = true } };
    // The picture test decodes the QR code of this page and compares it with this text, so the
    // page needs a link for that test to run its check.
    group.invite_link = "https://velmarin.example/invite/Ab12Cd34";
    add("group", group, same);

    add("report", HomeScreenReport {}, same);

    HomeScreenAsk ask;
    ask.question = "Block Ben?";
    ask.body = "Ben's clips will no longer be shown to you.";
    ask.yes_label = "Block";
    ask.done_text = "Blocked";
    add("ask", ask, same);

    HomeScreenMenu menu;
    menu.interval_min = 30;
    menu.capture_reminders = true;
    menu.sound = true;
    menu.palm_menu_offered = true;
    add("menu", menu, same);

    HomeScreenCalendar calendar;
    calendar.title = "2026/10";
    calendar.log_title = "Night Owls";
    calendar.first_weekday = 4;
    calendar.posted_days = 6;
    calendar.can_prev_month = true;
    calendar.has_days = true;
    calendar.is_this_month = true;
    calendar.load = LoadState::Loaded;
    for (std::uint32_t d = 1; d <= 31; ++d) {
        // Every fourth day has clips, and the count equals the day number. Day 8 gets count 8 and
        // is also marked as mine. Day 20 is the chosen one, with count 20 but not mine. Day 21 is
        // today and the last that can be selected, with count 0.
        calendar.cells.push_back(CalendarCell { .count = d % 4 == 0 ? d : 0,
            .mine = static_cast<std::uint8_t>(d % 8 == 0),
            .selectable = static_cast<std::uint8_t>(d <= 21),
            .today = static_cast<std::uint8_t>(d == 21),
            .chosen = static_cast<std::uint8_t>(d == 20) });
    }
    add("calendar", calendar, same);
    return out;
}

}
