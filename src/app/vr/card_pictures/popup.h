// SPDX-License-Identifier: MIT
// The popup card picture: a title, a body, an amber note, rows of buttons with their hit
// zones, a bottom line and, for a staged clip, its poster in a rounded plate. Compact
// (1024 × 560, the card in front of the player) or tall (1024 × 740, the dashboard's).
#pragma once

#include "app/vr/common/picture.h"
#include "app/vr/common/popup_card.h"
#include "core/photo.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmarin::vr {

/// A poster file's metadata when it was read: absent when it could not be read.
struct PosterStamp {
    std::uint64_t size { 0 };
    std::filesystem::file_time_type written {};
    bool operator==(PosterStamp const&) const = default;
};

/// A poster scaled to fit a plate, with what it was made from.
struct PosterEntry {
    std::filesystem::path path;
    std::optional<PosterStamp> stamp;
    std::uint32_t plate_width { 0 };
    std::uint32_t plate_height { 0 };
    std::shared_ptr<Picture const> picture; // none when the file did not decode
};

/// The posters a drawing thread scaled last (at most 8, least recently used first), so that
/// redrawing the same staged clip does not decode its file again. Belongs to one thread.
class PosterCache {
public:
    static constexpr std::size_t capacity = 8;

    /// The poster of `path` scaled to fit plate_width × plate_height; none when the file is
    /// missing, unreadable, not a PNG or JPEG, or too large to decode. A failed decode is
    /// remembered until the file's size or write time, the path or the plate changes.
    std::shared_ptr<Picture const> lookup(std::filesystem::path const& path, std::uint32_t plate_width, std::uint32_t plate_height);

    std::span<PosterEntry const> entries() const { return m_entries; }
    /// How many files this cache decoded (or tried to).
    std::uint64_t decodes() const { return m_decodes; }

private:
    std::vector<PosterEntry> m_entries;
    std::uint64_t m_decodes { 0 };
};

/// The calling thread's poster cache.
PosterCache& thread_poster_cache();

/// The size of a w × h picture scaled to fit plate_width × plate_height with its proportions
/// kept (each side cut towards zero, at least 1).
std::pair<std::uint32_t, std::uint32_t> fit_in_plate(
    std::uint32_t width, std::uint32_t height, std::uint32_t plate_width, std::uint32_t plate_height);

/// The popup picture, with one hit zone per button in drawing order (row by row). `tall`
/// picks the dashboard's layout; `hovered` and `pressed` give the buttons their looks.
/// None only when the canvas cannot be made.
std::optional<PanelPicture> draw_popup(
    PopupCard const& card, Lang lang, bool tall, PanelAction hovered, PanelAction pressed);

/// Draws the popup pictures of one place again and again in the same memory: one canvas,
/// the picture as it stands before its buttons are drawn (kept while the card's title, body,
/// note and poster, the language and the layout stay) and the finished picture. A drawing
/// whose hover or press changed only puts the kept part back and draws the buttons and the
/// bottom line over it. Each picture is the one `draw_popup` makes of the same input.
class PopupDrawer {
public:
    /// The picture `draw_popup(card, lang, tall, hovered, pressed)` makes, valid until the
    /// next call or `release`; none only when the canvas cannot be made.
    PanelPicture const* draw(PopupCard const& card, Lang lang, bool tall, PanelAction hovered, PanelAction pressed);
    /// Gives the memory back; the next drawing starts afresh.
    void release();
    /// How often the part under the buttons was drawn.
    std::uint64_t under_draws() const { return m_under_draws; }

private:
    /// What the part under the buttons is drawn from, besides the canvas's language.
    struct UnderButtons {
        std::string title;
        std::string body;
        std::optional<std::string> note;
        std::optional<std::filesystem::path> poster_path;
        std::shared_ptr<Picture const> poster;
        bool tall { false };
        bool operator==(UnderButtons const&) const = default;
    };

    std::optional<draw::GdiCanvas> m_canvas;
    std::optional<UnderButtons> m_under;
    std::vector<std::uint8_t> m_under_pixels;
    std::vector<std::string> m_under_overflow;
    std::uint64_t m_under_draws { 0 };
    PanelPicture m_picture;
    /// The picture holds a whole drawing of the canvas.
    bool m_finished { false };
    /// The rows [first, end) the buttons and the bottom line were drawn in last.
    std::pair<std::int32_t, std::int32_t> m_rows {};
};

}
