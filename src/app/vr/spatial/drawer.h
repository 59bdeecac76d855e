// SPDX-License-Identifier: MIT
// The spatial panel's drawer: paints the display lists of a view into the 1440 × 900 panel
// picture and hands back only what changed. A region is painted again only when its list
// differs from the one painted last; the page content is painted once into a tall canvas
// and copied in at the scroll offset; hover and press feedback comes as small patches over
// the last painted pixels; an unchanged view gives nothing.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "app/vr/spatial/spatial_view.h"
#include "app/vr/spatial/ui_list.h"
#include "core/draw/canvas.h"
#include "core/draw/pixels.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::vr {

/// Pixels of a rect of the panel picture: B, G, R, alpha, rows top to bottom, packed.
struct PicturePatch {
    std::vector<std::uint8_t> pixels;
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t w { 0 };
    std::int32_t h { 0 };
};

/// The overlay of a picture layer rendered on black and on white (B, G, R and a fourth
/// byte, rows top to bottom), with a flag per row that holds any drawn pixel.
struct LayerOverlay {
    std::vector<std::uint8_t> on_black;
    std::vector<std::uint8_t> on_white;
    std::vector<std::uint8_t> row_flags;
    std::int32_t width { 0 };
    std::int32_t height { 0 };
};

/// A clip poster or video under the panel picture.
struct PictureLayer {
    std::string media;
    PixelRect rect; // the whole picture
    PixelRect clip; // its visible part
    std::shared_ptr<LayerOverlay const> overlay;
    std::int32_t radius { 0 };
    bool full_size { false }; // decoded at 640 × 360 instead of half the layer size
};

/// What one draw changed.
struct SpatialFrame {
    std::vector<PicturePatch> patches;           // one per painted region, in region order
    std::vector<PicturePatch> highlight_patches; // the hover and press feedback
    std::vector<HitZone> hit_zones;
    std::vector<std::string> overflow; // texts that did not fit, all six parts in order
    std::vector<PictureLayer> layers;
    std::uint64_t generation { 0 };
    std::int32_t list_range { 0 };
    std::int32_t content_range { 0 };
    std::uint64_t draw_us { 0 };
    bool full { false }; // every part was painted
};

/// The height of the scroll window and the least height of the scroll canvas.
inline constexpr std::int32_t scroll_rows = 652;
/// The most rows the scroll canvas holds (1048 × 8192 pixels, 32 MiB). Taller content is
/// held as a band of this height around the scroll window, painted again when the window
/// leaves it.
inline constexpr std::int32_t max_scroll_canvas_rows = 8192;
/// The overlays kept for the picture layers.
inline constexpr std::size_t overlay_cache_size = 48;

struct SpatialDrawer {
    struct LastDrawn {
        SpatialView view;
        SpatialScreen screen;
        std::vector<PictureLayer> layers;
    };
    struct CachedOverlay {
        std::vector<DrawItem> items;
        bool highlighted { false };
        std::int32_t width { 0 };
        std::int32_t height { 0 };
        Lang lang { Lang::Ja };
        std::shared_ptr<LayerOverlay const> overlay;
    };

    explicit SpatialDrawer(draw::GdiCanvas panel)
        : canvas(std::move(panel))
    {
    }

    draw::GdiCanvas canvas;
    /// Per part: 0-3 the regions, 4 the scroll content, 5 always empty.
    std::array<std::vector<std::string>, 6> overflow;
    std::optional<draw::GdiCanvas> scroll_canvas;
    std::int32_t scroll_top { 0 }; // the content row at the scroll canvas's first row

    std::array<std::optional<std::vector<DrawItem>>, 4> painted_regions;
    std::optional<std::vector<DrawItem>> painted_scroll;
    std::int32_t painted_content_height { 0 };
    std::optional<PanelAction> painted_hover;
    std::optional<PanelAction> painted_press;
    std::optional<HitList> painted_hits;
    std::optional<Lang> painted_lang; // none before the first paint

    std::optional<LastDrawn> last;
    std::deque<CachedOverlay> overlay_cache; // oldest first
    std::shared_ptr<draw::CornerMask const> corners;
    std::uint64_t generation { 0 };
};

/// A drawer with its 1440 × 900 canvas; none when the canvas cannot be made.
std::optional<SpatialDrawer> spatial_drawer_new();

/// Draws one view: none when nothing changed (the view, its hover and press actions
/// included, equals the last one, or its screen paints the same lists and pointer targets).
std::optional<SpatialFrame> spatial_draw(SpatialDrawer& drawer, SpatialView const& view);

/// Builds the screen of a view.
using ScreenBuilder = std::function<SpatialScreen(SpatialView const&)>;

/// Draws one view whose screen `build` makes: none when nothing changed.
std::optional<SpatialFrame> spatial_draw_with(SpatialDrawer& drawer, SpatialView const& view, ScreenBuilder const& build);

/// The overlays of the picture layers, through the drawer's cache.
std::vector<PictureLayer> paint_picture_layers(
    SpatialDrawer& drawer, std::vector<PictureLayerSpec> const& layer_specs, SpatialView const& view);

/// The hover and press feedback over the last painted pixels; the canvas is not changed.
std::vector<PicturePatch> draw_highlights(SpatialDrawer& drawer, std::optional<PanelAction> hover,
    std::optional<PanelAction> press, SpatialScreen const& screen);

/// The cut rect, action and enabled flag of each hit item, in order.
std::vector<HitZone> hit_items_to_zones(HitList const& hits);

}
