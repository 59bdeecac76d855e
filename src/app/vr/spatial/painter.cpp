// SPDX-License-Identifier: MIT
#include "app/vr/spatial/painter.h"

#include "app/vr/spatial/qr_code.h"
#include "core/draw/fonts.h"

namespace velmarin::vr {
namespace painter_parts {
namespace {

// Paints a list of draw items onto a canvas by visiting each one with a single painter, and builds
// a picture layer's overlay with the same routine. Items run strictly in list order and the clip
// lives on the canvas, so an item is affected by the clip items before it. The overlay path resets
// clip and background first, then paints and copies the pixels out.
void paint_text(draw::GdiCanvas& canvas, DrawText const& item)
{
    // Overflow entries past this mark belong to this item, so the shadow pass and a quiet text can
    // drop their own and leave earlier ones alone.
    std::size_t const mark = draw::canvas_overflow_count(canvas);
    if (item.symbol)
        canvas.face_override = std::string(draw::symbol_face);
    if (item.shadow) {
        PixelRect const moved { item.rect.x + 2, item.rect.y + 3, item.rect.w, item.rect.h };
        draw::canvas_draw_text(canvas, item.text, moved, item.largest, item.smallest, item.bold, 0x000000, item.align, item.wrap);
        draw::canvas_take_overflow(canvas, mark);
    }
    draw::canvas_draw_text(canvas, item.text, item.rect, item.largest, item.smallest, item.bold, item.colour, item.align, item.wrap);
    if (item.quiet)
        draw::canvas_take_overflow(canvas, mark);
    // The override lives on the canvas; left set, it would carry over to later texts.
    if (item.symbol)
        canvas.face_override.reset();
}

std::optional<PixelRect> clip_for(std::optional<PixelRect> rect, std::optional<PixelRect> outer)
{
    if (!rect)
        return outer;
    if (!outer)
        return rect;
    // No overlap: an empty clip, so nothing is drawn until the next clip item.
    return draw::rect_intersect(*rect, *outer).value_or(PixelRect {});
}

struct ItemPainter {
    draw::GdiCanvas& canvas;
    PictureMap const& pictures;
    std::optional<PixelRect> outer;

    void operator()(DrawRect const& item) const
    {
        if (item.radius == 0)
            draw::canvas_fill_rect_clipped(canvas, item.rect, item.colour);
        else
            draw::canvas_fill_round_rect(canvas, item.rect, static_cast<float>(item.radius), item.colour);
    }
    void operator()(DrawText const& item) const { paint_text(canvas, item); }
    void operator()(DrawPicture const& item) const
    {
        // A media key can be present with an empty picture, so the value is tested as well as the
        // lookup.
        auto const found = pictures.find(item.media);
        if (found != pictures.end() && found->second)
            draw::canvas_draw_image(canvas, found->second, item.rect, static_cast<float>(item.radius));
    }
    void operator()(DrawClip const& item) const { draw::canvas_set_clip(canvas, clip_for(item.rect, outer)); }
    // std::visit needs an overload for this alternative too, even though nothing is painted for
    // it.
    void operator()(DrawScrollCopy const&) const { }
    void operator()(DrawQr const& item) const { draw_qr_code(canvas, item.text, item.rect); }
};

}
}

void paint_ui_items(draw::GdiCanvas& canvas, PictureMap const& pictures, std::span<DrawItem const> items,
    std::optional<PixelRect> outer_clip)
{
    painter_parts::ItemPainter const painter { canvas, pictures, outer_clip };
    for (auto const& item : items)
        std::visit(painter, item);
}

std::vector<std::uint8_t> render_layer_overlay(draw::GdiCanvas& canvas, PictureMap const& pictures,
    std::span<DrawItem const> items, bool highlighted, Colour background)
{
    std::int32_t const w = canvas.width();
    std::int32_t const h = canvas.height();
    // An earlier paint leaves its last clip set on the canvas.
    draw::canvas_set_clip(canvas, std::nullopt);
    draw::canvas_clear(canvas, background);
    if (highlighted) {
        draw::canvas_fill_round_rect(canvas, { 0, 0, w, h }, 20.0F, rgb(0xF59E0B));
        // Covering the middle leaves the ring: on a 200 by 100 canvas this fill starts at (6, 6)
        // and measures 188 by 88.
        draw::canvas_fill_round_rect(canvas, { 6, 6, w - 12, h - 12 }, 16.0F, background);
    }
    paint_ui_items(canvas, pictures, items, std::nullopt);
    auto const pixels = draw::canvas_pixels(canvas);
    return { pixels.begin(), pixels.end() };
}

}
