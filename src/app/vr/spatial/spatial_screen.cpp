// SPDX-License-Identifier: MIT
#include "app/vr/spatial/spatial_screen.h"

#include "app/vr/spatial/spatial_colours.h"
#include "app/vr/spatial/spatial_pages.h"
#include "app/vr/spatial/spatial_words.h"
#include "core/message_ids.h"

#include <algorithm>
#include <string>

namespace velmarin::vr {

namespace {

// Turns one SpatialView into a SpatialScreen of draw lists, hit targets and picture layers.
// build_spatial_screen works out the scroll ranges first and clamps the view's offsets to them,
// then fills the top bar and left column and lets the page type choose who fills header and
// content. The region lists share one hit list. Home splits its content: the tiles go into an
// unscrolled canvas, while the region list holds the scroll offset and the hits, and visible clips
// become layers of their own. Sizes are worked out in 64 bits where a count is multiplied, then
// narrowed.
std::int32_t clamp_scroll(std::int32_t offset, std::int32_t range) { return std::clamp(offset, 0, std::max(range, 0)); }

// A negative value means the content is shorter than its window, so it becomes 0 and nothing
// scrolls: 5 chips give 5 × 128 - 772 = -132, hence 0.
std::int32_t saturating_range(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, INT32_MAX));
}

PanelAction page_action(PageAction action, std::uint8_t payload = 0) { return PanelAction::page(action, payload); }

void top_bar(SpatialView const& view, UiList& bar)
{
    Lang const lang = view.lang;
    ui_push_round_rect(bar, spatial_regions[0], 0, palette::top_bar);
    ui_symbol_button(bar, "×", { 1328, 8, 96, 96 }, true, PanelAction::of(PanelActionCode::ClosePanel));
    bool const on_menu = std::holds_alternative<HomeScreenMenu>(view.screen);
    ui_button(bar, words::pick(words::settings, lang), { 1036, 8, 280, 96 },
        on_menu ? ButtonStyle::Selected : ButtonStyle::Secondary, page_action(PageAction::Menu));

    // Each optional button takes a slot of 196 px (184 wide, 12 gap), and a missing one lets the
    // rest move right. x0 is the right edge of the main button: 632 with both buttons, 828 with
    // one, 1024 with none. xu is the right edge of the unsent button, which takes the new-clips
    // slot when that is free.
    std::int32_t const x0 = 632 + (view.new_today == 0 ? 196 : 0) + (view.unsent_count == 0 ? 196 : 0);
    std::int32_t const xu = view.new_today == 0 ? 1024 : 828;
    if (view.new_today != 0) {
        ui_choice_button(bar, format_message(lang, msg::new_count_button, { std::to_string(view.new_today) }),
            { 840, 8, 184, 96 }, false, page_action(PageAction::Fresh));
    }
    if (view.unsent_count != 0) {
        bool const on_sheet = std::holds_alternative<HomeScreenSheet>(view.screen);
        ui_choice_button(bar, format_message(lang, msg::unsent_count_button, { std::to_string(view.unsent_count) }),
            { xu - 184, 8, 184, 96 }, !on_sheet, page_action(PageAction::OpenSheet));
    }
    PixelRect const main_button { x0 - 264, 8, 264, 96 };
    // A clip waiting for review takes the place of the capture button, so capturing can't be
    // started from the bar until that is settled.
    if (view.review_waiting) {
        bool const on_review = std::holds_alternative<HomeScreenReview>(view.screen);
        ui_button(bar, words::pick(words::review, lang), main_button,
            on_review ? ButtonStyle::Selected : ButtonStyle::Primary, page_action(PageAction::OpenConfirm));
    } else {
        ui_button(bar, words::pick(words::capture, lang), main_button,
            view.can_capture ? ButtonStyle::Primary : ButtonStyle::Disabled, PanelAction::of(PanelActionCode::CaptureNow));
    }
    // Two lines of the CJK faces need more than 96 px at 34 px: the wrap goes down to 28.
    ui_push_wrap_text(bar, view.status_text, { 24, 8, x0 - 308, 96 }, 44, 28, view.status_shown,
        view.status_shown ? palette::light_amber : palette::white, TextAlign::Left);
}

void left_column(SpatialView const& view, UiList& column, std::int32_t list_scroll)
{
    Lang const lang = view.lang;
    ui_push_round_rect(column, spatial_regions[1], 0, palette::column);
    // Returns before the clip is pushed, so there is none to lift on this path.
    if (view.chips.empty()) {
        MessageId const id = view.chips_loading ? msg::loading_text : msg::could_not_load;
        ui_push_fit_text(column, message_text(lang, id), { 24, 136, 312, 96 }, 40, 34, false, palette::muted, TextAlign::Left);
        return;
    }
    // Rows half scrolled out would otherwise paint over the top bar; the clip is lifted again
    // after the loop.
    ui_push_clip(column, spatial_regions[1]);
    // Only the chips inside -128 … 780 of the column.
    for (std::size_t i = first_shown(list_scroll, 128, -128); i < view.chips.size(); ++i) {
        // Row offset in 64 bits, narrowed only after both bounds are checked. A row's card starts
        // at t + 120, so t = 780 puts it at 900, the panel's bottom edge. With a scroll of 300 the
        // loop starts at i = 2, where t = 256 - 300 = -44.
        std::int64_t const t64 = static_cast<std::int64_t>(i) * 128 - list_scroll;
        if (t64 > 780) {
            break;
        }
        if (t64 < -128) {
            continue;
        }
        auto const t = static_cast<std::int32_t>(t64);
        LogChip const& chip = view.chips[i];
        ui_push_round_rect(column, { 8, t + 120, 344, 120 }, 20, chip.selected ? palette::selected : palette::column);
        // With a badge the label ends at 28 + 232 = 260, 8 px before the badge at 268; without one
        // it runs to 332, where the badge would end.
        ui_push_quiet_text(column, chip.label, { 28, t + 126, chip.unread != 0 ? 232 : 304, 64 }, 46, true, palette::white,
            TextAlign::Left, false);
        // An unknown count shows a dash, which keeps it apart from a known count of 0.
        std::string const count_line
            = chip.count ? format_message(lang, msg::log_clip_count, { std::to_string(*chip.count) }) : std::string("—");
        ui_push_fit_text(column, count_line, { 28, t + 184, 304, 56 }, 40, 34, false, palette::muted, TextAlign::Left);
        if (chip.unread != 0) {
            PixelRect const badge { 268, t + 134, 64, 48 };
            ui_push_round_rect(column, badge, 24, palette::amber);
            ui_push_fit_text(
                column, std::to_string(std::min<std::uint32_t>(chip.unread, 99)), badge, 38, 30, true, palette::amber_ink, TextAlign::Centre);
        }
        // A row whose index doesn't fit the payload is still drawn but can't be pressed.
        if (auto const payload = entry_payload(i)) {
            ui_push_hit(column, { 8, t + 120, 344, 120 }, page_action(PageAction::Log, *payload), !chip.selected, 20);
        }
    }
    ui_push_clip(column, std::nullopt);
}

// The four boxes fill x 376 to 1424 with gaps of 16 px, so widening one means moving its
// neighbours. The log title gets a card and a hit only for a group; otherwise it is plain muted
// text.
void home_header(HomeScreenHome const& home, UiList& header)
{
    ui_symbol_button(header, "‹", { 376, 120, 96, 96 }, home.can_prev_day, page_action(PageAction::DayPrev));
    PixelRect const day { 488, 120, 300, 96 };
    ui_push_round_rect(header, day, 24, palette::card);
    ui_push_fit_text(header, home.title + " ▼", { 496, 120, 284, 96 }, 52, 36, true, palette::white, TextAlign::Centre);
    ui_push_hit(header, day, page_action(PageAction::OpenCalendar), true, 24);
    ui_symbol_button(header, "›", { 804, 120, 96, 96 }, home.can_next_day, page_action(PageAction::DayNext));
    PixelRect const log { 916, 120, 508, 96 };
    if (home.is_group) {
        ui_push_round_rect(header, log, 24, palette::card);
        ui_push_quiet_text(header, home.log_title + " ›", { 932, 120, 476, 96 }, 46, true, palette::white, TextAlign::Right, false);
        ui_push_hit(header, log, page_action(PageAction::OpenGroup), true, 24);
    } else {
        ui_push_quiet_text(header, home.log_title, log, 46, true, palette::muted, TextAlign::Right, false);
    }
}

PixelRect inset(PixelRect r, std::int32_t by) { return { r.x + by, r.y + by, r.w - 2 * by, r.h - 2 * by }; }

/// The scroll content of the grid: the background, then each tile's frame, poster and label.
UiList tile_canvas(SpatialView const& view, HomeScreenHome const& home, TileGrid const& grid, std::size_t shown,
    std::shared_ptr<HitList> hits)
{
    UiList canvas = ui_list_new(std::move(hits));
    // Canvas coordinates start at the grid's own corner and ignore the scroll, which travels
    // separately in DrawScrollCopy.
    ui_push_round_rect(canvas, { 0, 0, 1048, grid.content_height }, 0, palette::page);
    for (std::size_t k = 0; k < shown; ++k) {
        HomeTile const& tile = home.tiles[k];
        PixelRect const r = grid.rects[k];
        PixelRect inner = r;
        // The amber fill covers the whole tile and the rest is drawn 6 px inside it, which leaves
        // an amber frame.
        if (tile.is_new) {
            ui_push_round_rect(canvas, r, 20, palette::amber);
            inner = inset(r, 6);
        }
        if (tile.no_clip) {
            ui_push_round_rect(canvas, inner, 16, palette::empty_tile);
            ui_push_quiet_text(canvas, tile.title, { r.x + 16, r.y, r.w - 32, r.h }, r.w < 400 ? 40 : 46, true, palette::muted,
                TextAlign::Centre, false);
            continue;
        }
        ui_push_round_rect(canvas, inner, 16, palette::well);
        // Without a usable picture the dark well stays visible in the poster's place. The label is
        // pushed after the poster so that it lies on top.
        if (tile.sub && has_picture(view, *tile.sub)) {
            canvas.items.emplace_back(DrawPicture { .media = *tile.sub, .rect = inner, .radius = 16 });
        }
        tile_label(canvas, tile, r);
    }
    return canvas;
}

void home_content(SpatialView const& view, HomeScreenHome const& home, std::int32_t scroll, SpatialScreen& screen)
{
    UiList& content = screen.regions[3];
    Lang const lang = view.lang;
    TileGrid const grid = choose_tile_grid(home.tiles.size());
    screen.content_height = grid.content_height;
    // The message appears only while there are no tiles: tiles already held stay on show during a
    // reload or after a failure. A loaded day with no tiles passes on to the grid without a
    // message.
    if (home.load != LoadState::Loaded && home.tiles.empty()) {
        MessageId const id = home.load == LoadState::Failed ? msg::could_not_load : msg::loading_text;
        ui_push_fit_text(content, message_text(lang, id), scroll_window, 46, 38, false, palette::muted, TextAlign::Centre);
        return;
    }
    content.items.emplace_back(DrawScrollCopy { .offset = scroll });
    ui_push_clip(content, scroll_window);
    // Bounds the index for both vectors, as the grid may hold a different number of rectangles
    // than there are tiles.
    std::size_t const shown = std::min(grid.rects.size(), home.tiles.size());
    for (std::size_t k = 0; k < shown; ++k) {
        HomeTile const& tile = home.tiles[k];
        if (tile.no_clip) {
            continue;
        }
        PixelRect const g = grid.rects[k];
        // Moves a tile from canvas to panel coordinates: the canvas corner sits at (376, 232) and
        // the scroll lifts it. A tile at y 700 with a scroll of 500 lands at 432. Hits and layers
        // need this, the canvas doesn't.
        PixelRect const placed { g.x + 376, g.y + 232 - scroll, g.w, g.h };
        if (auto const payload = entry_payload(k)) {
            ui_push_hit(content, placed, page_action(PageAction::Tile, *payload), true, 20);
        }
        auto const visible = draw::rect_intersect(placed, scroll_window);
        if (visible && tile.main) {
            // The layer carries its own label, laid out from the tile's corner at (0, 0), and the
            // null hit list keeps it from adding targets.
            UiList overlay = ui_list_new(nullptr);
            tile_label(overlay, tile, { 0, 0, g.w, g.h });
            // rect stays the whole tile while clip is the part inside the scroll window, so a
            // half-scrolled tile keeps its full geometry. Tiles fully outside get no layer.
            screen.layers.push_back(PictureLayerSpec {
                .media = *tile.main,
                .overlay = std::move(overlay.items),
                .highlighted = tile.is_new,
                .rect = placed,
                .clip = *visible,
                .radius = tile.is_new ? 20 : 16,
                .full_size = false,
            });
        }
    }
    screen.scroll_content = tile_canvas(view, home, grid, shown, screen.hits);
}

}

// Index of the first row at or below `lowest`, by division rounded up; step must be positive. For
// scroll 300, step 128 and lowest -128, need is 172 and (172 + 127) / 128 = 2. A need of zero or
// less starts at row 0.
std::size_t first_shown(std::int32_t scroll, std::int32_t step, std::int32_t lowest)
{
    std::int64_t const need = std::int64_t { scroll } + lowest; // step × i ≥ scroll + lowest
    return need > 0 ? static_cast<std::size_t>((need + step - 1) / step) : 0;
}

// A key alone isn't enough: the entry may be null or have a zero side, and both count as no
// picture.
bool has_picture(SpatialView const& view, std::string const& media)
{
    auto const found = view.picture_ids.find(media);
    return found != view.picture_ids.end() && found->second && found->second->width != 0 && found->second->height != 0;
}

// The payload is one byte and stops at 254, so index 255 gets none although it would fit. Callers
// must handle the empty result by leaving out the hit.
std::optional<std::uint8_t> entry_payload(std::size_t index)
{
    if (index > 254) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(index);
}

// Content length less the visible height. These row heights must match the page builders, or the
// last rows can't be reached or empty space scrolls in.
ScrollRanges spatial_scroll_ranges(SpatialView const& view)
{
    ScrollRanges ranges;
    // Ten chips give 1280 - 772 = 508; at that scroll the last card ends at y 884, 16 px above the
    // panel's bottom.
    ranges.list = saturating_range(static_cast<std::int64_t>(view.chips.size()) * 128 - 772);
    if (auto const* home = std::get_if<HomeScreenHome>(&view.screen)) {
        ranges.content = saturating_range(std::int64_t { choose_tile_grid(home->tiles.size()).content_height } - 652);
    } else if (auto const* sheet = std::get_if<HomeScreenSheet>(&view.screen)) {
        // 348 is three rows of 116 px, so scrolling starts with the fourth group.
        ranges.content = saturating_range(static_cast<std::int64_t>(sheet->groups.size()) * 116 - 348);
    } else if (std::holds_alternative<HomeScreenMenu>(view.screen)) {
        ranges.content = 676;
    } else if (auto const* group = std::get_if<HomeScreenGroup>(&view.screen)) {
        ranges.content = saturating_range(static_cast<std::int64_t>(group->members.size()) * 116 - 480);
    }
    return ranges;
}

// Draws relative to rect alone, so the canvas and a layer's overlay share it. A new tile is inset
// by the same 6 px as its poster, which keeps the label off the amber frame.
void tile_label(UiList& list, HomeTile const& tile, PixelRect rect)
{
    std::int32_t const size = rect.w >= 400 ? 46 : 40;
    PixelRect const r = tile.is_new ? inset(rect, 6) : rect;
    ui_push_quiet_text(list, tile.title, { r.x + 16, r.y + r.h - size - 28, r.w - 32, size + 24 }, size, true, palette::white,
        TextAlign::Left, true);
    // Running right edge for the badges, filled from the right. The time badge takes 132 px plus a
    // margin of 10, and moving on by 150 leaves 8 px before the count badge.
    std::int32_t right = r.x + r.w;
    if (tile.time) {
        PixelRect const badge { right - 142, r.y + 10, 132, 52 };
        ui_push_round_rect(list, badge, 18, palette::well);
        ui_push_fit_text(list, *tile.time, badge, 40, 32, true, palette::white, TextAlign::Centre);
        right -= 150;
    } else {
        right -= 10;
    }
    if (tile.clip_count >= 2) {
        right -= 84;
        // Drops the count badge when the tile is too narrow: beside a time it needs a width above
        // 242 px.
        if (r.x + 8 < right) {
            PixelRect const badge { right, r.y + 10, 84, 52 };
            ui_push_round_rect(list, badge, 18, palette::well);
            ui_push_fit_text(list, "×" + std::to_string(tile.clip_count), badge, 40, 32, true, palette::white, TextAlign::Centre);
        }
    }
}

SpatialScreen build_spatial_screen(SpatialView const& view)
{
    SpatialScreen screen;
    // One list for all regions, so targets from bar, column and page end up together in the order
    // they are pushed.
    screen.hits = std::make_shared<HitList>();
    for (auto& region : screen.regions) {
        region = ui_list_new(screen.hits);
    }
    ScrollRanges const ranges = spatial_scroll_ranges(view);
    screen.list_range = ranges.list;
    screen.content_range = ranges.content;
    // The view's offset may be left over from longer content: 900 against a range of 508 becomes
    // 508. The page builders rely on getting it clamped.
    std::int32_t const list_scroll = clamp_scroll(view.list_scroll, ranges.list);
    std::int32_t const scroll = clamp_scroll(view.content_scroll, ranges.content);

    top_bar(view, screen.regions[0]);
    left_column(view, screen.regions[1], list_scroll);
    UiList& header = screen.regions[2];
    UiList& content = screen.regions[3];
    // Backgrounds go in before the page's own items, which paint over them.
    ui_push_round_rect(header, spatial_regions[2], 0, palette::page);
    ui_push_round_rect(content, spatial_regions[3], 0, palette::page);

    std::visit(
        [&](auto const& page) {
            using Page = std::decay_t<decltype(page)>;
            // Each branch compiles only for its own page type, as the builders take different
            // arguments. A page type without a branch would compile and show just the background,
            // so a new page needs one here, and a range above if it scrolls.
            if constexpr (std::is_same_v<Page, HomeScreenHome>) {
                home_header(page, header);
                home_content(view, page, scroll, screen);
            } else if constexpr (std::is_same_v<Page, HomeScreenClip>) {
                build_clip_page(view, page, header, content, screen.layers);
            } else if constexpr (std::is_same_v<Page, HomeScreenReview>) {
                build_review_page(view, page, header, content);
            } else if constexpr (std::is_same_v<Page, HomeScreenRecap>) {
                build_recap_page(view, page, header, content, screen.layers);
            } else if constexpr (std::is_same_v<Page, HomeScreenSheet>) {
                build_sheet_page(view, page, header, content, scroll);
            } else if constexpr (std::is_same_v<Page, HomeScreenGroup>) {
                build_group_page(view, page, header, content, scroll);
            } else if constexpr (std::is_same_v<Page, HomeScreenReport>) {
                build_report_page(view, header, content);
            } else if constexpr (std::is_same_v<Page, HomeScreenAsk>) {
                build_ask_page(view, page, header, content);
            } else if constexpr (std::is_same_v<Page, HomeScreenMenu>) {
                build_menu_page(view, page, header, content, scroll);
            } else if constexpr (std::is_same_v<Page, HomeScreenCalendar>) {
                build_calendar_page(view, page, header, content);
            }
        },
        view.screen);
    return screen;
}

}
