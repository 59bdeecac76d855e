// SPDX-License-Identifier: MIT
// The spatial panel's display lists: draw items (rounded rects, texts, pictures, clips,
// the scroll copy, QR codes) per region of the 1440 × 900 picture and for the scrolling
// page content, one shared list of pointer targets, the picture layers of clip posters and
// videos, gathered in a `SpatialScreen`. Also the pushers that fill the lists, the button
// painters, the back button, the grid of clip tiles and two colour helpers the phone
// pictures share.
#pragma once

#include "app/vr/common/hit_zones.h"
#include "app/vr/common/picture.h"
#include "core/draw/canvas.h"
#include "core/draw/pixels.h"
#include "core/messages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin::vr {

using draw::Colour;
using draw::PixelRect;
using draw::TextAlign;

/// The panel picture's size.
inline constexpr std::int32_t spatial_width = 1440;
inline constexpr std::int32_t spatial_height = 900;

/// The four fixed regions: 0 top bar, 1 left column, 2 page header, 3 page content.
inline constexpr std::array<PixelRect, 4> spatial_regions {
    PixelRect { 0, 0, 1440, 112 },
    PixelRect { 0, 112, 360, 788 },
    PixelRect { 360, 112, 1080, 112 },
    PixelRect { 360, 224, 1080, 676 },
};

/// The part of region 3 the scroll content is copied into.
inline constexpr PixelRect scroll_window { 376, 232, 1048, 652 };

/// A filled rectangle; radius 0 is square.
struct DrawRect {
    PixelRect rect;
    std::int32_t radius { 0 };
    Colour colour { 0 };
    bool operator==(DrawRect const&) const = default;
};

/// A text fitted into its rect, from the largest size down to the smallest.
struct DrawText {
    std::string text;
    PixelRect rect;
    std::int32_t largest { 0 };
    std::int32_t smallest { 0 };
    bool bold { false };
    bool wrap { false };   // laid out in lines
    bool shadow { false }; // first drawn in black 2 px right and 3 px down
    bool quiet { false };  // never reported as not fitting
    bool symbol { false }; // in the symbol face
    TextAlign align { TextAlign::Left };
    Colour colour { 0 };
    bool operator==(DrawText const&) const = default;
};

/// A picture of the view's map, by media name.
struct DrawPicture {
    std::string media;
    PixelRect rect;
    std::int32_t radius { 0 };
    bool operator==(DrawPicture const&) const = default;
};

/// Sets the clip for the items that follow; none goes back to the outer clip.
struct DrawClip {
    std::optional<PixelRect> rect;
    bool operator==(DrawClip const&) const = default;
};

/// Where the pre-drawn scroll content is copied, at this offset.
struct DrawScrollCopy {
    std::int32_t offset { 0 };
    bool operator==(DrawScrollCopy const&) const = default;
};

/// A QR code of the text, centred in the rect.
struct DrawQr {
    std::string text;
    PixelRect rect;
    bool operator==(DrawQr const&) const = default;
};

/// One draw item; the variant's index is the item's kind (0 to 5).
using DrawItem = std::variant<DrawRect, DrawText, DrawPicture, DrawClip, DrawScrollCopy, DrawQr>;

/// One pointer target.
struct HitItem {
    PixelRect rect;      // cut to the clip in force when pushed; never empty
    PixelRect full_rect; // as pushed
    std::int32_t radius { 0 };
    PanelAction action;
    bool enabled { true };
    bool operator==(HitItem const& other) const
    {
        return rect == other.rect && full_rect == other.full_rect && radius == other.radius
            && action.value == other.action.value && enabled == other.enabled;
    }
};

using HitList = std::vector<HitItem>;

/// The items of one region, or of the scroll content, in painting order.
struct UiList {
    std::vector<DrawItem> items;
    std::shared_ptr<HitList> hits; // the screen's one hit list
    std::optional<PixelRect> clip; // the current clip, set by `ui_push_clip`
};

/// A list with no items sharing `hits`.
UiList ui_list_new(std::shared_ptr<HitList> hits);

enum class ButtonStyle : std::uint8_t {
    Primary = 0,
    Secondary = 1,
    Selected = 2, // drawn like primary: the chosen entry of a set
    Disabled = 3,
    Danger = 4,
};

struct ButtonColours {
    Colour background { 0 };
    Colour label { 0 };
};

/// The background and label colours of a style (a value past the table reads as secondary).
ButtonColours button_colours(ButtonStyle style);

/// A picture layer (a clip poster or video) as the page asks for it.
struct PictureLayerSpec {
    std::string media;
    std::optional<std::vector<DrawItem>> overlay; // painted over the picture
    bool highlighted { false };                   // the amber frame
    PixelRect rect;
    PixelRect clip; // the visible part
    std::int32_t radius { 0 };
    bool full_size { false };
    bool operator==(PictureLayerSpec const&) const = default;
};

/// The screen of one view: what each region shows, the pointer targets, the picture layers
/// and the scroll content.
struct SpatialScreen {
    std::array<UiList, 4> regions;
    std::shared_ptr<HitList> hits;
    std::vector<PictureLayerSpec> layers;
    std::optional<UiList> scroll_content; // coordinates of the scroll canvas, 1048 px wide
    std::int32_t content_height { 0 };
    std::int32_t list_range { 0 };    // largest scroll offset of the left list
    std::int32_t content_range { 0 }; // largest scroll offset of the page content
};

// Pushers: each appends to `list` and never fails.
void ui_push_round_rect(UiList& list, PixelRect rect, std::int32_t radius, Colour colour);
/// Also makes `rect` the list's current clip.
void ui_push_clip(UiList& list, std::optional<PixelRect> rect);
/// A pointer target cut to the current clip; nothing when the cut is empty.
void ui_push_hit(UiList& list, PixelRect rect, PanelAction action, bool enabled, std::int32_t radius);
/// One line, shrinking from `largest` to `smallest`.
void ui_push_fit_text(UiList& list, std::string_view text, PixelRect rect, std::int32_t largest, std::int32_t smallest,
    bool bold, Colour colour, TextAlign align);
/// Wrapped lines, shrinking from `largest` to `smallest`.
void ui_push_wrap_text(UiList& list, std::string_view text, PixelRect rect, std::int32_t largest, std::int32_t smallest,
    bool bold, Colour colour, TextAlign align);
/// One line at one size, never reported as not fitting.
void ui_push_quiet_text(
    UiList& list, std::string_view text, PixelRect rect, std::int32_t size, bool bold, Colour colour, TextAlign align, bool shadow);
/// A centred sign in the symbol face at one size.
void ui_push_symbol(UiList& list, std::string_view text, PixelRect rect, std::int32_t size, Colour colour);

// Buttons: a rounded rect of radius 24, a bold centred label and a pointer target over the
// whole rect.
void ui_button(UiList& list, std::string_view label, PixelRect rect, ButtonStyle style, PanelAction action);
/// The face and label of `ui_button` without its pointer target.
void ui_button_face(UiList& list, std::string_view label, PixelRect rect, ButtonStyle style);
void ui_button_wrap(UiList& list, std::string_view label, PixelRect rect, ButtonStyle style, PanelAction action);
/// Secondary or primary, always enabled.
void ui_choice_button(UiList& list, std::string_view label, PixelRect rect, bool secondary, PanelAction action);
void ui_choice_button_wrap(UiList& list, std::string_view label, PixelRect rect, bool secondary, PanelAction action);
void ui_symbol_button(UiList& list, std::string_view symbol, PixelRect rect, bool enabled, PanelAction action);
/// The page's back button at (376, 120, 200, 96).
void ui_back_button(UiList& list, Lang lang);

/// The clip tiles of a grid: their rects in the scroll canvas and the height they need.
struct TileGrid {
    std::vector<PixelRect> rects;
    std::int32_t content_height { 0 };
    std::int32_t columns { 0 };
};

/// The grid of `count` 16:9 tiles in the scroll canvas.
TileGrid choose_tile_grid(std::size_t count);

/// The phone pictures' colour of `index` (0 to 12; later indexes read as 0).
Colour style_colour(std::uint8_t index);

struct ShimmerColour {
    float r { 0 };
    float g { 0 };
    float b { 0 };
};

/// A dark slate brightening toward the middle of t with a soft highlight near t = 0.38.
ShimmerColour shimmer_colour(float t);

}
