// SPDX-License-Identifier: MIT
// The phone's screens laid out on its 720 × 1280 portrait picture as a display list: the
// send screen (where a new clip goes), today's log of one group (a two-column grid of the
// members' latest clips) and one clip with its reactions, with the pointer zones, the video
// tiles and the scroll figures of the list. Pure: the same inputs give the same page.
#pragma once

#include "app/vr/feed/phone_feed.h"
#include "app/vr/phone/phone_model.h"
#include "core/draw/pixels.h"
#include "core/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmarin::vr {

using draw::PixelRect;

inline constexpr std::int32_t phone_width = 720;
inline constexpr std::int32_t phone_height = 1280;

/// What a page is built for besides the model and the feed.
struct PhoneContext {
    std::int64_t now_ms { 0 };         // Unix ms, server-corrected
    std::int32_t utc_offset_min { 0 }; // the region's offset
    Lang lang { Lang::Ja };
};

/// Colour styles of the phone's items (indexes into `style_colour`).
namespace phone_style {
inline constexpr std::uint8_t background = 0;
inline constexpr std::uint8_t text = 1;
inline constexpr std::uint8_t secondary = 2;
inline constexpr std::uint8_t failure = 3;
inline constexpr std::uint8_t success = 4;
inline constexpr std::uint8_t primary = 5;
inline constexpr std::uint8_t on_primary = 6;
inline constexpr std::uint8_t plain = 7;
inline constexpr std::uint8_t pressed = 8;
inline constexpr std::uint8_t disabled = 9;
inline constexpr std::uint8_t disabled_text = 10;
inline constexpr std::uint8_t empty_box = 11;
inline constexpr std::uint8_t quiet = 12;
}

struct PhonePlate {
    PixelRect rect;
    std::int32_t radius { 0 };
    std::uint8_t style { 0 };
    bool operator==(PhonePlate const&) const = default;
};

struct PhoneTextItem {
    std::string text;
    PixelRect rect;
    std::int32_t max_size { 0 };
    std::int32_t min_size { 0 };
    bool bold { false };
    bool wrap { false };
    bool emoji_face { false };
    bool ignore_overflow { false };
    std::uint8_t alignment { 0 }; // 0 left, 1 centre, 2 right
    std::uint8_t style { 0 };
    bool operator==(PhoneTextItem const&) const = default;
};

struct PhonePoster {
    std::string media_path; // may be empty
    std::string placeholder;
    PixelRect rect;
    bool operator==(PhonePoster const&) const = default;
};

struct PhoneCheck {
    PixelRect rect;
    bool checked { false };
    bool operator==(PhoneCheck const&) const = default;
};

struct PhoneButton {
    std::string label;
    PixelRect rect;
    bool primary { false };
    bool enabled { true };
    bool selected { false };
    bool operator==(PhoneButton const&) const = default;
};

/// One draw item with the clip rect in force when it was pushed.
struct PhoneItem {
    std::variant<PhonePlate, PhoneTextItem, PhonePoster, PhoneCheck, PhoneButton> kind;
    std::optional<PixelRect> clip;
};

struct PhoneZone {
    PhoneAction action;
    PixelRect rect; // already cut to the clip rect in force
};

struct PhoneVideoTile {
    std::string clip_id;
    std::string media_path;
    PixelRect frame;   // where the whole frame lies
    PixelRect visible; // the frame cut to the clip rect in force
    bool large { false };
};

struct PhonePage {
    std::vector<PhoneItem> items;
    std::vector<PhoneZone> zones;
    std::vector<PhoneVideoTile> tiles;
    std::optional<PixelRect> scroll_area;
    std::optional<PixelRect> media_area;
    std::int32_t max_scroll { 0 };
};

/// Lays out the screen of `model` from `feed`. Missing data shows as loading, failed,
/// "No clip" or "No groups yet" texts; lists of any length scroll.
PhonePage build_phone_page(PhoneModel const& model, PhoneFeed const& feed, PhoneContext const& context);

}
