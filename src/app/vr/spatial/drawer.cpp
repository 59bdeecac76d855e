// SPDX-License-Identifier: MIT
#include "app/vr/spatial/drawer.h"

#include "app/vr/common/picture.h"
#include "app/vr/spatial/painter.h"
#include "app/vr/spatial/spatial_screen.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <type_traits>

namespace velmarin::vr {
namespace drawer_parts {
namespace {

// Turns a view into a frame holding the changed parts of the panel picture. spatial_draw_with
// compares the view with the last one: an equal view gives nothing, a moved pointer gives feedback
// patches alone, and other changes build a screen whose item lists are compared with the painted_*
// records in the drawer. Scroll content is painted into its own canvas before the regions, because
// the content region copies rows out of it. Feedback is then blended over copies of the finished
// canvas pixels, so the canvas itself stays free of it. The records and `last` are written after
// painting and decide what the next call can leave out.
constexpr float panel_corner_radius = 36.0F;
constexpr draw::BlendBorder hover_ring { 6, 16.0F, rgb(0xFDE68A) };

// Two empty actions count as the same, and an empty one differs from a set one. The values are
// read only when both are set, as has_value() is compared first.
bool same_action(std::optional<PanelAction> a, std::optional<PanelAction> b)
{
    return a.has_value() == b.has_value() && (!a || a->value == b->value);
}

std::uint64_t micros_since(std::chrono::steady_clock::time_point start)
{
    auto const elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// Joins the stored texts of all parts in part order. Parts that were not painted this time still
// contribute, so a frame lists what overflows in the whole panel.
std::vector<std::string> all_overflow(SpatialDrawer const& drawer)
{
    std::vector<std::string> out;
    for (auto const& part : drawer.overflow)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Copies the scroll canvas's rows from `offset` into the scroll window of the panel canvas,
// repeating the first or last row past either end.
void copy_scroll_window(draw::GdiCanvas& canvas, draw::GdiCanvas& scroll, std::int32_t scroll_top, std::int32_t offset)
{
    auto const source = draw::canvas_pixels(scroll);
    auto const target = draw::canvas_pixels(canvas);
    auto const source_stride = static_cast<std::size_t>(scroll.width()) * 4;
    auto const target_stride = static_cast<std::size_t>(canvas.width()) * 4;
    std::int32_t const last_row = scroll.height() - 1;
    // The narrower of the two widths, so that a copy neither reads past a source row nor writes
    // outside the window.
    auto const row_bytes = static_cast<std::size_t>(std::min(scroll_window.w, scroll.width())) * 4;
    for (std::int32_t i = 0; i < scroll_rows; ++i) {
        // The content row that belongs at window row i, counted from the first row the canvas
        // holds. With offset 5000 and scroll_top 1230, window row 0 comes from canvas row 3770.
        // The sum is made in 64 bits so that an extreme offset cannot overflow before the clamp.
        std::int64_t const wanted = std::int64_t { offset } + i - scroll_top;
        auto const s = static_cast<std::size_t>(std::clamp<std::int64_t>(wanted, 0, last_row));
        auto const t = static_cast<std::size_t>(scroll_window.y) + static_cast<std::size_t>(i);
        std::memcpy(target.data() + t * target_stride + static_cast<std::size_t>(scroll_window.x) * 4,
            source.data() + s * source_stride, row_bytes);
    }
    draw::canvas_pixels_written(canvas);
}

// Takes over the tile's pixel buffer without copying it; the tile must not be used for its pixels
// afterwards.
PicturePatch patch_of(draw::PixelTile&& tile)
{
    return { std::move(tile.pixels), tile.rect.x, tile.rect.y, tile.rect.w, tile.rect.h };
}

// The part of `tile` inside `rect`, when there is one.
std::optional<PicturePatch> sub_patch(draw::PixelTile const& tile, PixelRect rect)
{
    auto const part = draw::rect_intersect(tile.rect, rect);
    if (!part)
        return std::nullopt;
    PicturePatch patch { {}, part->x, part->y, part->w, part->h };
    patch.pixels.resize(static_cast<std::size_t>(part->w) * static_cast<std::size_t>(part->h) * 4);
    auto const row_bytes = static_cast<std::size_t>(part->w) * 4;
    for (std::int32_t j = 0; j < part->h; ++j) {
        // The byte position of the part's row j in the tile, whose rows are tile.rect.w pixels
        // wide. For a tile at (100, 50) that is 200 wide and a part at (122, 50), row 0 starts at
        // byte 88 and row 1 at byte 888.
        auto const from = (static_cast<std::size_t>(part->y - tile.rect.y + j) * static_cast<std::size_t>(tile.rect.w)
                              + static_cast<std::size_t>(part->x - tile.rect.x))
            * 4;
        std::memcpy(patch.pixels.data() + static_cast<std::size_t>(j) * row_bytes, tile.pixels.data() + from, row_bytes);
    }
    return patch;
}

// Tells whether a hit item covers a picture layer that is not full size. The uncut rects are
// compared, so a tile that is partly scrolled out of view still matches its layer.
bool is_clip_tile(SpatialScreen const& screen, HitItem const& item)
{
    return std::any_of(screen.layers.begin(), screen.layers.end(),
        [&](PictureLayerSpec const& layer_spec) { return !layer_spec.full_size && layer_spec.rect == item.full_rect; });
}

std::shared_ptr<LayerOverlay const> render_overlay(
    PictureLayerSpec const& layer_spec, std::vector<DrawItem> const& items, SpatialView const& view)
{
    // An empty layer rect still gets a canvas of one pixel each way. A canvas that cannot be made
    // gives a null overlay.
    auto canvas = panel_canvas(std::max(1, layer_spec.rect.w), std::max(1, layer_spec.rect.h), view.lang);
    if (!canvas)
        return nullptr;
    auto overlay = std::make_shared<LayerOverlay>();
    overlay->width = canvas->width();
    overlay->height = canvas->height();
    // The same items are rendered on two backgrounds because one rendering cannot tell a drawn
    // black pixel from an untouched black one. The pair shows how far each pixel hides what is
    // behind it.
    overlay->on_black = render_layer_overlay(*canvas, view.picture_ids, items, layer_spec.highlighted, 0x000000);
    overlay->on_white = render_layer_overlay(*canvas, view.picture_ids, items, layer_spec.highlighted, 0xFFFFFF);
    draw::canvas_drop(std::move(*canvas));
    auto const row_bytes = static_cast<std::size_t>(overlay->width) * 4;
    overlay->row_flags.assign(static_cast<std::size_t>(overlay->height), 0);
    for (std::size_t row = 0; row < overlay->row_flags.size(); ++row) {
        std::uint8_t const* black = overlay->on_black.data() + row * row_bytes;
        std::uint8_t const* white = overlay->on_white.data() + row * row_bytes;
        for (std::size_t i = 0; i < row_bytes; i += 4) {
            // An untouched pixel is 0 on black and 255 on white in all three colour bytes. Drawn
            // black shows up on the white side and drawn white on the black side, so either
            // difference marks the row. The fourth byte is not looked at.
            if ((black[i] | black[i + 1] | black[i + 2]) != 0 || (white[i] & white[i + 1] & white[i + 2]) != 0xFF) {
                overlay->row_flags[row] = 1;
                break;
            }
        }
    }
    return overlay;
}

// The scroll offset of the screen's content region, when it copies the scroll window.
std::optional<std::int32_t> scroll_offset(SpatialScreen const& screen)
{
    // Region 3 is the content region. Its first scroll copy decides; with none, the callers take
    // offset 0.
    for (auto const& item : screen.regions[3].items) {
        if (auto const* copy = std::get_if<DrawScrollCopy>(&item))
            return copy->offset;
    }
    return std::nullopt;
}

// The content rows the scroll canvas holds for a content of `height` rows seen at
// `offset`: all of them up to the canvas's largest height, else a band of that height
// centred on the window.
std::pair<std::int32_t, std::int32_t> scroll_band(std::int32_t height, std::int32_t offset)
{
    // Short content still fills the window: a content of 300 rows gets a canvas of 652.
    std::int32_t const rows = std::max(scroll_rows, height);
    if (rows <= max_scroll_canvas_rows)
        return { 0, rows };
    // For 20000 rows seen at offset 5000 this is 5000 + 326 - 4096 = 1230, so the band holds rows
    // 1230 to 9421 and the window can move a long way either way before a repaint. Near an end the
    // clamp keeps the band inside the content; here the top is at most 11808.
    std::int64_t const centred = std::int64_t { offset } + scroll_rows / 2 - max_scroll_canvas_rows / 2;
    auto const top = static_cast<std::int32_t>(std::clamp<std::int64_t>(centred, 0, rows - max_scroll_canvas_rows));
    return { top, max_scroll_canvas_rows };
}

// Whether the painted band of a tall content still holds the whole window at `offset`.
bool band_holds_window(SpatialDrawer const& drawer, std::int32_t height, std::int32_t offset)
{
    // Such content is held whole from row 0, so no offset can leave it.
    if (std::max(scroll_rows, height) <= max_scroll_canvas_rows)
        return true;
    // Rows past either end are taken as the nearest real row, just as copy_scroll_window repeats
    // the edge row. Scrolling beyond an end therefore does not ask for a new band. The height is
    // above 8192 here, so height - 1 is a valid upper bound.
    std::int64_t const first = std::clamp<std::int64_t>(offset, 0, height - 1);
    std::int64_t const last = std::clamp<std::int64_t>(std::int64_t { offset } + scroll_rows - 1, 0, height - 1);
    return drawer.scroll_canvas && first >= drawer.scroll_top
        && last < std::int64_t { drawer.scroll_top } + drawer.scroll_canvas->height();
}

// The item moved up by `dy` rows.
DrawItem shifted(DrawItem item, std::int32_t dy)
{
    std::visit(
        [dy](auto& it) {
            using T = std::decay_t<decltype(it)>;
            // A clip without a rect has no position and stays as it is, and so does a scroll copy.
            // Every other kind of item carries a rect that moves.
            if constexpr (std::is_same_v<T, DrawClip>) {
                if (it.rect)
                    it.rect->y -= dy;
            } else if constexpr (!std::is_same_v<T, DrawScrollCopy>) {
                it.rect.y -= dy;
            }
        },
        item);
    return item;
}

// Whether the item draws nothing in rows [top, top + rows) (clip items always count).
bool outside_rows(DrawItem const& item, std::int32_t top, std::int32_t rows)
{
    return std::visit(
        [&](auto const& it) {
            using T = std::decay_t<decltype(it)>;
            if constexpr (std::is_same_v<T, DrawClip> || std::is_same_v<T, DrawScrollCopy>) {
                return false;
            } else {
                // Text counts as reaching 3 rows below its rect. A text at y 100 with height 20
                // ends at 123 and is kept for a band from row 122, where another item of that size
                // would be left out.
                std::int64_t const bottom = std::int64_t { it.rect.y } + it.rect.h + (std::is_same_v<T, DrawText> ? 3 : 0);
                return bottom <= top || it.rect.y >= std::int64_t { top } + rows;
            }
        },
        item);
}

// The parts (0-3 regions, 4 scroll content, 5 hit list) a new screen needs painted.
std::array<bool, 6> parts_to_paint(SpatialDrawer const& drawer, SpatialView const& view, SpatialScreen const& screen)
{
    std::array<bool, 6> parts {};
    // No language is recorded before the first paint, so the first screen takes this way as well
    // as a change of language.
    if (drawer.painted_lang != view.lang) {
        parts.fill(true);
        return parts;
    }
    // The scroll canvas can be reused when the content's items and height are those painted last
    // and the window still lies in the painted band. Without scroll content there is nothing to
    // repaint.
    bool const scroll_unchanged = !screen.scroll_content
        || (drawer.painted_scroll && *drawer.painted_scroll == screen.scroll_content->items
            && drawer.painted_content_height == screen.content_height
            && band_holds_window(drawer, screen.content_height, scroll_offset(screen).value_or(0)));
    for (std::size_t r = 0; r < 4; ++r) {
        auto const& painted = drawer.painted_regions[r];
        // Region 3 shows rows copied from the scroll canvas, so it is painted again whenever that
        // canvas is, even if its own list is the same.
        parts[r] = !painted || *painted != screen.regions[r].items || (r == 3 && !scroll_unchanged);
    }
    parts[4] = !scroll_unchanged;
    bool const any = std::any_of(parts.begin(), parts.begin() + 5, [](bool p) { return p; });
    HitList const no_hits;
    HitList const& hits = screen.hits ? *screen.hits : no_hits;
    // Feedback is blended over canvas pixels, so a repaint of another part makes the old patches
    // stale and asks for new ones. A change of hover, press or hit list does so too.
    parts[5] = any || !drawer.painted_hits || !same_action(drawer.painted_hover, view.hover_action)
        || !same_action(drawer.painted_press, view.press_action) || *drawer.painted_hits != hits;
    return parts;
}

void paint_scroll_content(SpatialDrawer& drawer, SpatialView const& view, SpatialScreen const& screen)
{
    auto const [top, height] = scroll_band(screen.content_height, scroll_offset(screen).value_or(0));
    // A canvas that is tall enough is kept, so it grows but does not shrink. The old one is
    // dropped before the taller one is made, so that the two do not take up memory together.
    if (!drawer.scroll_canvas || drawer.scroll_canvas->height() < height) {
        if (drawer.scroll_canvas)
            draw::canvas_drop(std::move(*drawer.scroll_canvas));
        drawer.scroll_canvas = panel_canvas(scroll_window.w, height, view.lang);
        if (!drawer.scroll_canvas)
            return;
    }
    auto& scroll = *drawer.scroll_canvas;
    // Set together with the painting below: copy_scroll_window and band_holds_window both use it
    // to find content rows in the canvas.
    drawer.scroll_top = top;
    scroll.language = view.lang;
    draw::canvas_set_clip(scroll, std::nullopt);
    // The overflow count before painting. Taking the overflow from this mark collects the texts
    // added by this paint, which replace those stored for the part.
    std::size_t const mark = draw::canvas_overflow_count(scroll);
    auto const& items = screen.scroll_content->items;
    // The canvas holds the content from row 0 to its end, so the items can be painted where they
    // stand, without copying the list.
    if (top == 0 && height >= screen.content_height) {
        paint_ui_items(scroll, view.picture_ids, items, std::nullopt);
    } else {
        // A band of a tall content: its items moved up to the band, those outside it left out.
        std::vector<DrawItem> band;
        for (auto const& item : items) {
            if (!outside_rows(item, top, height))
                band.push_back(shifted(item, top));
        }
        paint_ui_items(scroll, view.picture_ids, band, std::nullopt);
    }
    drawer.overflow[4] = draw::canvas_take_overflow(scroll, mark);
}

void paint_region(SpatialDrawer& drawer, SpatialView const& view, SpatialScreen const& screen, std::size_t r)
{
    auto& canvas = drawer.canvas;
    PixelRect const region = spatial_regions[r];
    // The clip keeps an item that reaches over the edge from changing a neighbouring region, which
    // may not be painted again or sent in this frame.
    draw::canvas_set_clip(canvas, region);
    std::size_t const mark = draw::canvas_overflow_count(canvas);
    auto const& items = screen.regions[r].items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The items are walked one at a time because the scroll copy needs the drawer's scroll
        // canvas. Doing it at its place in the list lets later items paint over the copied rows.
        // Without a scroll canvas the copy is left out and the rest is still painted.
        if (auto const* copy = std::get_if<DrawScrollCopy>(&items[i])) {
            if (drawer.scroll_canvas)
                copy_scroll_window(canvas, *drawer.scroll_canvas, drawer.scroll_top, copy->offset);
            continue;
        }
        paint_ui_items(canvas, view.picture_ids, std::span(items).subspan(i, 1), region);
    }
    draw::canvas_set_clip(canvas, std::nullopt);
    drawer.overflow[r] = draw::canvas_take_overflow(canvas, mark);
}

}
}

std::optional<SpatialDrawer> spatial_drawer_new()
{
    // The starting language has no lasting effect: spatial_draw_with sets the canvas language
    // before it paints.
    auto canvas = panel_canvas(spatial_width, spatial_height, Lang::Ja);
    if (!canvas)
        return std::nullopt;
    SpatialDrawer drawer(std::move(*canvas));
    drawer.corners = draw::corner_mask(drawer_parts::panel_corner_radius);
    return drawer;
}

// Disabled items are kept with flag 0 and not dropped, so zone i belongs to hit item i.
std::vector<HitZone> hit_items_to_zones(HitList const& hits)
{
    std::vector<HitZone> zones;
    zones.reserve(hits.size());
    for (auto const& item : hits) {
        zones.push_back(HitZone { item.rect.x, item.rect.y, item.rect.w, item.rect.h, item.action,
            static_cast<std::uint8_t>(item.enabled ? 1 : 0) });
    }
    return zones;
}

// Works on copies cut from the canvas, so the regions must be painted before the call. The result
// is the complete feedback for the given hover and press, and an empty result means that none is
// to be shown.
std::vector<PicturePatch> draw_highlights(SpatialDrawer& drawer, std::optional<PanelAction> hover,
    std::optional<PanelAction> press, SpatialScreen const& screen)
{
    using drawer_parts::same_action;
    std::vector<PicturePatch> patches;
    if (!screen.hits)
        return patches;
    std::vector<PanelAction> shown;
    for (auto const& action : { hover, press }) {
        // Hovering and pressing the same action gives one entry, so its items are patched once
        // with both effects and not twice.
        if (action && std::none_of(shown.begin(), shown.end(), [&](PanelAction a) { return a.value == action->value; }))
            shown.push_back(*action);
    }
    auto const pixels = draw::canvas_pixels(drawer.canvas);
    for (PanelAction const action : shown) {
        // Several items may carry the same action, and each enabled one gets its feedback.
        for (auto const& item : *screen.hits) {
            if (item.action.value != action.value || !item.enabled)
                continue;
            bool const hovered = same_action(item.action, hover);
            bool const pressed = same_action(item.action, press);
            PixelRect const f = item.full_rect;
            // A clip tile shows hover as a ring and has no fill effect, so a press without hover
            // gives no patch here.
            if (drawer_parts::is_clip_tile(screen, item)) {
                if (!hovered)
                    continue;
                auto copy = draw::crop_rounded(pixels, spatial_width, spatial_height, item.rect, nullptr);
                draw::draw_rounded_rect_blend(copy.pixels, copy.rect, f, static_cast<float>(item.radius),
                    drawer_parts::hover_ring, draw::BlendMode::Keep, 0.0F);
                // The ring is cut into four strips 6 pixels thick and four corner squares of 22,
                // which leaves the middle of the tile, where the layer's picture shows, without a
                // patch. On a tile 200 wide the top strip is 156 wide, and 22 + 156 + 22 covers
                // the edge.
                for (PixelRect const ring : { PixelRect { f.x + 22, f.y, f.w - 44, 6 }, PixelRect { f.x + 22, f.y + f.h - 6, f.w - 44, 6 },
                         PixelRect { f.x, f.y + 22, 6, f.h - 44 }, PixelRect { f.x + f.w - 6, f.y + 22, 6, f.h - 44 },
                         PixelRect { f.x, f.y, 22, 22 }, PixelRect { f.x + f.w - 22, f.y, 22, 22 },
                         PixelRect { f.x, f.y + f.h - 22, 22, 22 }, PixelRect { f.x + f.w - 22, f.y + f.h - 22, 22, 22 } }) {
                    // The copy holds just the visible part of the tile, so a ring piece that is
                    // scrolled out of view gives no patch.
                    if (auto part = drawer_parts::sub_patch(copy, ring))
                        patches.push_back(std::move(*part));
                }
                continue;
            }
            auto copy = draw::crop_rounded(pixels, spatial_width, spatial_height, item.rect, nullptr);
            // Press wins over hover for the fill: it darkens by 0.12, while hover alone lightens
            // by 0.08. The ring follows hover in both cases, so a pressed item under the pointer
            // has the ring and the darker fill.
            draw::draw_rounded_rect_blend(copy.pixels, copy.rect, f, static_cast<float>(item.radius),
                hovered ? std::optional(drawer_parts::hover_ring) : std::nullopt,
                pressed ? draw::BlendMode::Darken : draw::BlendMode::Lighten, pressed ? 0.12F : 0.08F);
            patches.push_back(drawer_parts::patch_of(std::move(copy)));
        }
    }
    return patches;
}

std::vector<PictureLayer> paint_picture_layers(
    SpatialDrawer& drawer, std::vector<PictureLayerSpec> const& layer_specs, SpatialView const& view)
{
    std::vector<PictureLayer> layers;
    layers.reserve(layer_specs.size());
    for (auto const& layer_spec : layer_specs) {
        PictureLayer layer { layer_spec.media, layer_spec.rect, layer_spec.clip, nullptr, layer_spec.radius, layer_spec.full_size };
        if (layer_spec.overlay) {
            auto const& cache = drawer.overlay_cache;
            // The key is everything compared here: highlight, size, language and items. The
            // layer's position is not part of it, so a layer that moves with unchanged items finds
            // its overlay again.
            auto const hit = std::find_if(cache.begin(), cache.end(), [&](SpatialDrawer::CachedOverlay const& entry) {
                return entry.highlighted == layer_spec.highlighted && entry.width == layer_spec.rect.w && entry.height == layer_spec.rect.h
                    && entry.lang == view.lang && entry.items == *layer_spec.overlay;
            });
            // A failed rendering leaves the overlay null and is not cached, so the next call tries
            // again.
            if (hit != cache.end()) {
                layer.overlay = hit->overlay;
            } else if (auto overlay = drawer_parts::render_overlay(layer_spec, *layer_spec.overlay, view)) {
                // Making room first keeps the cache at 48 entries or fewer. The oldest entry goes,
                // and a hit does not make an entry younger. Layers that still hold a removed
                // overlay keep it alive through their shared pointer.
                if (drawer.overlay_cache.size() >= overlay_cache_size)
                    drawer.overlay_cache.pop_front();
                drawer.overlay_cache.push_back({ *layer_spec.overlay, layer_spec.highlighted, layer_spec.rect.w, layer_spec.rect.h, view.lang, overlay });
                layer.overlay = std::move(overlay);
            }
        }
        layers.push_back(std::move(layer));
    }
    return layers;
}

std::optional<SpatialFrame> spatial_draw_with(SpatialDrawer& drawer, SpatialView const& view, ScreenBuilder const& build)
{
    auto const start = std::chrono::steady_clock::now();
    // Taken out for the length of the call and put back on each way out. If `build` throws, `last`
    // stays empty and the next call builds its screen anew.
    auto last = std::move(drawer.last);
    drawer.last.reset();

    // The views are equal except perhaps for hover and press, so the kept screen still holds and
    // `build` is not called.
    if (last && views_equal_but_pointer(last->view, view)) {
        if (drawer_parts::same_action(last->view.hover_action, view.hover_action)
            && drawer_parts::same_action(last->view.press_action, view.press_action)) {
            drawer.last = std::move(last);
            return std::nullopt;
        }
        // Only the pointer moved: feedback patches over the kept picture.
        last->view.hover_action = view.hover_action;
        last->view.press_action = view.press_action;
        SpatialFrame frame;
        // A pointer that has left everything gives an empty list here. The frame is still
        // returned, because it is what tells the receiver to remove the old feedback.
        frame.highlight_patches = draw_highlights(drawer, view.hover_action, view.press_action, last->screen);
        drawer.painted_hover = view.hover_action;
        drawer.painted_press = view.press_action;
        // These records are what parts_to_paint compares later, so they must follow the pointer on
        // this path too; otherwise a later screen would be measured against old feedback.
        drawer.painted_hits = last->screen.hits ? *last->screen.hits : HitList {};
        ++drawer.generation;
        frame.hit_zones = hit_items_to_zones(*drawer.painted_hits);
        frame.overflow = drawer_parts::all_overflow(drawer);
        frame.layers = last->layers;
        frame.generation = drawer.generation;
        frame.list_range = last->screen.list_range;
        frame.content_range = last->screen.content_range;
        frame.draw_us = drawer_parts::micros_since(start);
        drawer.last = std::move(last);
        return frame;
    }
    last.reset();

    SpatialScreen screen = build(view);
    // An absent hit list becomes an empty one, which makes the dereferences of screen.hits below
    // valid.
    if (!screen.hits)
        screen.hits = std::make_shared<HitList>();
    auto const parts = drawer_parts::parts_to_paint(drawer, view, screen);
    // The lists and pointer targets match those painted, so no frame is given and the generation
    // stands. The new view, screen and layers are still kept, since a later frame for the pointer
    // alone takes its layers and ranges from them.
    if (std::none_of(parts.begin(), parts.end(), [](bool p) { return p; })) {
        auto layers = paint_picture_layers(drawer, screen.layers, view);
        drawer.last = SpatialDrawer::LastDrawn { view, std::move(screen), std::move(layers) };
        return std::nullopt;
    }

    drawer.canvas.language = view.lang;
    // Must come before the regions, as region 3 copies from this canvas. After a change of
    // language the part is marked even for a screen without scroll content, hence the second test.
    if (parts[4] && screen.scroll_content)
        drawer_parts::paint_scroll_content(drawer, view, screen);
    for (std::size_t r = 0; r < 4; ++r) {
        if (parts[r])
            drawer_parts::paint_region(drawer, view, screen, r);
    }

    SpatialFrame frame;
    auto const pixels = draw::canvas_pixels(drawer.canvas);
    for (std::size_t r = 0; r < 4; ++r) {
        if (parts[r]) {
            // Cutting with the corner mask applies the panel's rounded corners to the patch, while
            // the canvas keeps its square pixels.
            frame.patches.push_back(drawer_parts::patch_of(
                draw::crop_rounded(pixels, spatial_width, spatial_height, spatial_regions[r], drawer.corners.get())));
        }
    }
    frame.highlight_patches = draw_highlights(drawer, view.hover_action, view.press_action, screen);
    auto layers = paint_picture_layers(drawer, screen.layers, view);

    // From here on the records describe the canvas as just painted. Writing them before the
    // comparison in parts_to_paint would hide the changes.
    drawer.painted_lang = view.lang;
    for (std::size_t r = 0; r < 4; ++r)
        drawer.painted_regions[r] = screen.regions[r].items;
    if (screen.scroll_content) {
        drawer.painted_scroll = screen.scroll_content->items;
        drawer.painted_content_height = screen.content_height;
    }
    drawer.painted_hover = view.hover_action;
    drawer.painted_press = view.press_action;
    drawer.painted_hits = *screen.hits;
    ++drawer.generation;

    frame.hit_zones = hit_items_to_zones(*screen.hits);
    frame.overflow = drawer_parts::all_overflow(drawer);
    // A copy, because the layers themselves are moved into `last` below.
    frame.layers = layers;
    frame.generation = drawer.generation;
    frame.list_range = screen.list_range;
    frame.content_range = screen.content_range;
    // True when all six parts were marked, as on the first draw and after a change of language.
    frame.full = std::all_of(parts.begin(), parts.end(), [](bool p) { return p; });
    frame.draw_us = drawer_parts::micros_since(start);
    drawer.last = SpatialDrawer::LastDrawn { view, std::move(screen), std::move(layers) };
    return frame;
}

std::optional<SpatialFrame> spatial_draw(SpatialDrawer& drawer, SpatialView const& view)
{
    return spatial_draw_with(drawer, view, build_spatial_screen);
}

}
