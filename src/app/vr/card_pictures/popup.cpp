// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/popup.h"

#include "core/draw/resize.h"
#include "core/message_ids.h"
#include "platform/fs.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace velmarin::vr {

namespace {

using draw::PixelRect;
using draw::TextAlign;

// Draws a popup card in a compact or a tall layout, either once through draw_popup or repeatedly
// through PopupDrawer. Both paths draw the part under the buttons first, then the buttons with
// their hit zones and the bottom line, and finish the canvas last. The drawer keeps its canvas and
// a copy of the lower part, so a change of hover or press restores and refinishes only the rows
// concerned. Posters come from a per-thread cache that decodes a file again when its size or write
// time changes.
constexpr draw::Colour background = rgb(0x161A24);
constexpr draw::Colour title_colour = rgb(0xF3F4F6);
constexpr draw::Colour muted_colour = rgb(0xAAB1C0);
constexpr draw::Colour note_colour = rgb(0xFBBF24);
constexpr draw::Colour plate_colour = rgb(0x0B0E14);
constexpr float plate_radius = 14.0F;
constexpr float finish_radius = 36.0F;
constexpr std::int32_t button_gap = 24;

// A text's box with the largest and smallest font size it may be drawn in.
struct SizedRect {
    PixelRect rect;
    std::int32_t max_size;
    std::int32_t min_size;
};

/// Where the popup's parts go in one of its two layouts.
struct PopupLayout {
    std::int32_t height;
    SizedRect title;
    SizedRect body;
    // Replaces the body's rect when the card has a poster. In the tall layout both are equal,
    // since the plate sits lower, beside the later button rows.
    PixelRect body_beside_poster;
    draw::Colour body_colour;
    SizedRect note;
    PixelRect plate;
    PixelRect row0;
    SizedRect bottom;
};

// The plate ends at x 336 and the body beside it starts at 364, ending at 984 like the full-width
// parts, 40 short of the canvas's 1024.
constexpr PopupLayout compact_layout {
    560,
    { { 40, 28, 944, 64 }, 44, 30 },
    { { 40, 108, 944, 150 }, 32, 24 },
    { 364, 108, 620, 150 },
    title_colour,
    { { 40, 270, 944, 72 }, 28, 22 },
    { 40, 108, 296, 166 },
    { 40, 360, 944, 112 },
    { { 40, 492, 944, 40 }, 26, 20 },
};

constexpr PopupLayout tall_layout {
    740,
    { { 40, 28, 944, 72 }, 48, 30 },
    { { 40, 104, 944, 48 }, 32, 28 },
    { 40, 104, 944, 48 },
    muted_colour,
    { { 40, 154, 944, 56 }, 30, 28 },
    { 40, 366, 290, 163 },
    { 40, 218, 944, 120 },
    { { 40, 680, 944, 44 }, 28, 28 },
};

/// The rect of button row `row` (1 and more) of the layout.
PixelRect later_row(bool tall, bool with_poster, std::uint8_t row)
{
    if (!tall) {
        return { 40, 496, 944, 112 };
    }
    // The plate ends at x 330, so the buttons start 24 to its right. Each later row gets this same
    // rect, whatever its number.
    if (with_poster) {
        return { 354, 366, 630, 130 };
    }
    switch (row) {
    case 1:
        return { 40, 366, 944, 92 };
    case 2:
        return { 40, 476, 944, 92 };
    default:
        return { 40, 586, 944, 72 };
    }
}

// Gives none when either value cannot be read. Two empty stamps compare equal, so a missing file
// matches its own cached failure and is not tried again until it can be read.
std::optional<PosterStamp> read_stamp(std::filesystem::path const& path)
{
    std::error_code error;
    std::uint64_t const size = std::filesystem::file_size(path, error);
    // On failure file_size returns a huge number instead of throwing, so the error has to be
    // checked before the size is used.
    if (error) {
        return std::nullopt;
    }
    auto const written = std::filesystem::last_write_time(path, error);
    if (error) {
        return std::nullopt;
    }
    return PosterStamp { size, written };
}

// Null means the file could not be read or decoded. The cache stores that null as well, so a
// broken file is not decoded on each drawing.
std::shared_ptr<Picture const> decode_poster(std::filesystem::path const& path, std::uint32_t plate_width, std::uint32_t plate_height)
{
    auto const bytes = platform::read_file(path);
    if (!bytes) {
        return nullptr;
    }
    auto const picture = decode_untrusted_picture(
        { reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size() });
    if (!picture) {
        return nullptr;
    }
    auto const [width, height] = fit_in_plate(picture->width, picture->height, plate_width, plate_height);
    return std::make_shared<Picture const>(draw::resize_rgb_triangle(*picture, width, height));
}

/// Writes the poster's colours centred in the plate where the plate's rounded outline
/// covers at least half a pixel (the corners are cut hard); the alpha bytes stay.
void blit_poster(draw::GdiCanvas& canvas, Picture const& picture, PixelRect plate)
{
    // A poster narrower than the plate is centred: 200 wide in a plate of 296 at x 40 starts at 40
    // + 48 = 88. The 64-bit signed type keeps a picture larger than the plate from wrapping the
    // unsigned subtraction; its start just moves left.
    std::int64_t const left = plate.x + (static_cast<std::int64_t>(plate.w) - picture.width) / 2;
    std::int64_t const top = plate.y + (static_cast<std::int64_t>(plate.h) - picture.height) / 2;
    auto const mask = draw::corner_mask(plate_radius);
    auto const pixels = draw::canvas_pixels(canvas);
    std::int64_t const width = canvas.width();
    std::int64_t const height = canvas.height();
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        std::int64_t const y = top + row;
        if (y < 0 || y >= height) {
            continue;
        }
        for (std::uint32_t column = 0; column < picture.width; ++column) {
            std::int64_t const x = left + column;
            if (x < 0 || x >= width) {
                continue;
            }
            // The position is measured from the plate, not from the picture, so a narrow poster
            // that stays away from the plate's corners is not cut.
            if (draw::rounded_rect_alpha(*mask, static_cast<std::int32_t>(x - plate.x), static_cast<std::int32_t>(y - plate.y),
                    plate.w, plate.h)
                < 128) {
                continue;
            }
            std::uint8_t const* from = picture.rgb.data() + (static_cast<std::size_t>(row) * picture.width + column) * 3;
            std::uint8_t* to = pixels.data() + static_cast<std::size_t>(y * width + x) * 4;
            // The picture stores R, G, B and the canvas B, G, R, A, so the colours swap places.
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    draw::canvas_pixels_written(canvas);
}

/// The staged clip's poster scaled for the layout's plate: none without a poster, or when
/// its file does not decode.
std::shared_ptr<Picture const> poster_of(PopupCard const& card, PopupLayout const& layout)
{
    if (!card.poster) {
        return nullptr;
    }
    // The shared pointer keeps the picture alive for the caller even if the cache drops its entry
    // later.
    return thread_poster_cache().lookup(
        *card.poster, static_cast<std::uint32_t>(layout.plate.w), static_cast<std::uint32_t>(layout.plate.h));
}

void draw_poster_plate(draw::GdiCanvas& canvas, Picture const* picture, PixelRect plate, Lang lang)
{
    // The plate goes down first: it stays visible around a poster with other proportions and lies
    // behind the placeholder text.
    draw::canvas_fill_round_rect(canvas, plate, plate_radius, plate_colour);
    if (picture != nullptr) {
        blit_poster(canvas, *picture, plate);
        return;
    }
    draw::canvas_draw_text(canvas, message_text(lang, msg::clip_placeholder), plate, 30, 22, false, muted_colour, TextAlign::Centre, false);
}

void draw_text_in(draw::GdiCanvas& canvas, std::string_view text, SizedRect const& place, bool bold, draw::Colour colour,
    TextAlign align, bool wrap)
{
    draw::canvas_draw_text(canvas, text, place.rect, place.max_size, place.min_size, bold, colour, align, wrap);
}

/// The background, the title, the poster's plate, the body and the note: all that the
/// buttons are drawn over.
void draw_under_buttons(draw::GdiCanvas& canvas, PopupCard const& card, Lang lang, PopupLayout const& layout, Picture const* poster)
{
    draw::canvas_clear(canvas, background);
    draw_text_in(canvas, card.title, layout.title, true, title_colour, TextAlign::Left, false);
    SizedRect body = layout.body;
    // Asks whether the card names a poster, not whether it decoded. A failed decode still gets the
    // plate, with the placeholder, and the body still moves aside, so the layout does not depend
    // on the file.
    if (card.poster) {
        draw_poster_plate(canvas, poster, layout.plate, lang);
        body.rect = layout.body_beside_poster;
    }
    draw_text_in(canvas, card.body, body, false, layout.body_colour, TextAlign::Left, true);
    if (card.note) {
        draw_text_in(canvas, *card.note, layout.note, false, note_colour, TextAlign::Left, true);
    }
}

/// A button of the card with its rect.
struct PlacedButton {
    // Points into the card's own button list, so a placed button is valid only while that card
    // lives and its list is unchanged.
    PanelButton const* button;
    PixelRect rect;
};

/// The card's buttons in drawing order (row by row, card order within a row) with their rects.
std::vector<PlacedButton> place_buttons(PopupCard const& card, bool tall)
{
    PopupLayout const& layout = tall ? tall_layout : compact_layout;
    bool const with_poster = card.poster.has_value();
    std::vector<PlacedButton> placed;
    std::uint8_t last_row = 0;
    for (PanelButton const& button : card.buttons) {
        last_row = std::max(last_row, button.row);
    }
    std::vector<PanelButton const*> in_row;
    // The counter is wider than the row's 8 bits: with a last row of 255, an 8-bit counter would
    // wrap to 0 and never end the loop.
    for (std::uint32_t row = 0; row <= last_row && !card.buttons.empty(); ++row) {
        in_row.clear();
        for (PanelButton const& button : card.buttons) {
            if (button.row == row) {
                in_row.push_back(&button);
            }
        }
        // Skipping a row without buttons also keeps the division below from dividing by zero. The
        // rows after it keep the places of their own numbers.
        if (in_row.empty()) {
            continue;
        }
        PixelRect const place = row == 0 ? layout.row0 : later_row(tall, with_poster, static_cast<std::uint8_t>(row));
        auto const n = static_cast<std::int32_t>(in_row.size());
        // The gaps are taken off first, then the rest is shared equally. Three buttons in 944 get
        // (944 - 48) / 3 = 298 each, at x 40, 362 and 684; the 2 left over stay empty at the
        // right.
        std::int32_t const button_width = (place.w - button_gap * (n - 1)) / n;
        for (std::int32_t i = 0; i < n; ++i) {
            placed.push_back({ in_row[static_cast<std::size_t>(i)],
                { place.x + i * (button_width + button_gap), place.y, button_width, place.h } });
        }
    }
    return placed;
}

/// The buttons with one hit zone per button into `picture`, then the bottom line; sets the
/// picture's size. Nothing is drawn outside the buttons' rects and the bottom line's rect.
void draw_buttons_and_bottom_line(draw::GdiCanvas& canvas, PopupCard const& card, bool tall,
    std::span<PlacedButton const> buttons, PanelAction hovered, PanelAction pressed, PanelPicture& picture)
{
    PopupLayout const& layout = tall ? tall_layout : compact_layout;
    for (PlacedButton const& placed : buttons) {
        PanelButton const& button = *placed.button;
        PixelRect const& rect = placed.rect;
        draw_panel_button(canvas, button, rect, button_look(button.action, hovered, pressed, PanelAction::none()));
        // A disabled button gets a zone too, marked 0. Zones are appended, so the picture must
        // arrive with an empty list.
        picture.zones.push_back({ rect.x, rect.y, rect.w, rect.h, button.action, static_cast<std::uint8_t>(button.enabled ? 1 : 0) });
    }
    if (card.time_text) {
        draw_text_in(canvas, *card.time_text, layout.bottom, false, muted_colour, TextAlign::Right, false);
    }
    picture.width = 1024;
    picture.height = static_cast<std::uint32_t>(layout.height);
}

/// The rows [first, end) of the canvas that the buttons and the bottom line cover.
std::pair<std::int32_t, std::int32_t> rows_over(
    PopupCard const& card, bool tall, std::span<PlacedButton const> buttons, std::int32_t height)
{
    // Starts as an inverted range, so the first rect sets both ends; if nothing is covered, the
    // result is the empty range 0, 0. The range is one piece: tall row 0 (218 to 338) with the
    // bottom line (680 to 724) gives 218 to 724, the rows between included.
    std::int32_t first = height;
    std::int32_t end = 0;
    auto const cover = [&](PixelRect const& rect) {
        first = std::min(first, std::max(rect.y, 0));
        end = std::max(end, std::min(rect.y + rect.h, height));
    };
    for (PlacedButton const& placed : buttons) {
        cover(placed.rect);
    }
    if (card.time_text) {
        cover((tall ? tall_layout : compact_layout).bottom.rect);
    }
    return first < end ? std::pair { first, end } : std::pair { 0, 0 };
}

/// The rows from the first of both ranges to the end of both; an empty range adds none.
std::pair<std::int32_t, std::int32_t> joined_rows(std::pair<std::int32_t, std::int32_t> a, std::pair<std::int32_t, std::int32_t> b)
{
    // Without these checks an empty range of 0, 0 would pull the joined start up to row 0.
    if (a.first >= a.second) {
        return b;
    }
    if (b.first >= b.second) {
        return a;
    }
    return { std::min(a.first, b.first), std::max(a.second, b.second) };
}

}

std::pair<std::uint32_t, std::uint32_t> fit_in_plate(
    std::uint32_t width, std::uint32_t height, std::uint32_t plate_width, std::uint32_t plate_height)
{
    // The factor min(plate w / w, plate h / h) applied exactly: in integers, so that the side
    // the factor comes from lands on the plate's size instead of a hair below it.
    std::uint64_t const w = std::max<std::uint32_t>(width, 1);
    // Sizes of 0 count as 1, so the division below has no zero denominator.
    std::uint64_t const h = std::max<std::uint32_t>(height, 1);
    // Compares the two factors by cross-multiplying, without rounding. For 1920 × 1080 in 296 ×
    // 166, 319680 is more than 318720, so the height decides: 166 high and 1920 * 166 / 1080 = 295
    // wide.
    bool const by_width = std::uint64_t { plate_width } * h <= std::uint64_t { plate_height } * w;
    std::uint64_t const numerator = by_width ? plate_width : plate_height;
    std::uint64_t const denominator = by_width ? w : h;
    auto const side = [&](std::uint64_t length) {
        std::uint64_t const scaled = length * numerator / denominator;
        // The lower bound keeps a very thin picture visible: 4000 × 1 in a plate 296 wide would
        // come out 0 high and gets 1.
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(scaled, 1, std::numeric_limits<std::uint32_t>::max()));
    };
    return { side(w), side(h) };
}

std::shared_ptr<Picture const> PosterCache::lookup(
    std::filesystem::path const& path, std::uint32_t plate_width, std::uint32_t plate_height)
{
    // Read before the decoding. If the file changes in between, the entry carries the older stamp,
    // and the next lookup misses and decodes again.
    auto const stamp = read_stamp(path);
    auto const found = std::find_if(m_entries.begin(), m_entries.end(), [&](PosterEntry const& entry) {
        return entry.path == path && entry.plate_width == plate_width && entry.plate_height == plate_height
            && entry.stamp == stamp;
    });
    if (found != m_entries.end()) {
        // The entries run from least to most recently used. A hit moves to the end, and it is
        // moved out before the erase because erasing invalidates the iterator.
        PosterEntry entry = std::move(*found);
        m_entries.erase(found);
        m_entries.push_back(std::move(entry));
        return m_entries.back().picture;
    }
    ++m_decodes;
    m_entries.push_back({ path, stamp, plate_width, plate_height, decode_poster(path, plate_width, plate_height) });
    // Drops the least recently used entry, from the front, so the new one at the back stays.
    // Entries with an outdated stamp leave this way too.
    if (m_entries.size() > capacity) {
        m_entries.erase(m_entries.begin());
    }
    return m_entries.back().picture;
}

PosterCache& thread_poster_cache()
{
    // One cache for each thread, so lookups need no lock, but a poster used on two threads is
    // decoded on both.
    thread_local PosterCache cache;
    return cache;
}

std::optional<PanelPicture> draw_popup(
    PopupCard const& card, Lang lang, bool tall, PanelAction hovered, PanelAction pressed)
{
    PopupLayout const& layout = tall ? tall_layout : compact_layout;
    auto made = draw::canvas_new(1024, layout.height, lang);
    if (!made) {
        return std::nullopt;
    }
    draw::GdiCanvas& canvas = *made;
    auto const poster = poster_of(card, layout);
    draw_under_buttons(canvas, card, lang, layout, poster.get());
    PanelPicture picture;
    // The placed buttons are a temporary that lives until this call returns, which is as long as
    // they are used.
    draw_buttons_and_bottom_line(canvas, card, tall, place_buttons(card, tall), hovered, pressed, picture);
    picture.image = draw::canvas_finish(std::move(canvas), finish_radius);
    return picture;
}

// The returned picture belongs to the drawer: the next draw overwrites it and release empties it.
// Null means no canvas could be made; nothing is kept then, and the next call tries again.
PanelPicture const* PopupDrawer::draw(PopupCard const& card, Lang lang, bool tall, PanelAction hovered, PanelAction pressed)
{
    PopupLayout const& layout = tall ? tall_layout : compact_layout;
    // A canvas of another height or language cannot be reused, and neither can the pixels, rows
    // and picture that came from it, so everything goes together.
    if (!m_canvas || m_canvas->height() != layout.height || m_canvas->language != lang) {
        release();
        m_canvas = draw::canvas_new(1024, layout.height, lang);
        if (!m_canvas) {
            return nullptr;
        }
    }
    draw::GdiCanvas& canvas = *m_canvas;
    // The poster is looked up on every drawing, as a new drawing does: a poster file that
    // changed under the same card is drawn again.
    auto poster = poster_of(card, layout);
    // Holds what the lower part is drawn from, the decoded poster included, so a changed file
    // under the same path can be noticed. The language is absent because a change of it has
    // already released the old key above.
    UnderButtons key { card.title, card.body, card.note, card.poster, std::move(poster), tall };
    auto const buttons = place_buttons(card, tall);
    auto const rows = rows_over(card, tall, buttons, layout.height);
    bool const same_under = m_under && *m_under == key;
    // The rows the buttons and the bottom line were drawn in last time and are drawn in now;
    // every other row holds the part under the buttons, on the canvas and in the picture.
    auto const [first_row, end_row] = joined_rows(rows, m_rows);
    // Puts the clean lower part back over the old and new button rows, which erases the previous
    // hover and press looks. For a compact card with only row 0 and no bottom line that is rows
    // 360 to 472 of 560.
    if (same_under) {
        auto const pixels = draw::canvas_pixels(canvas);
        std::size_t const row_bytes = pixels.size() / static_cast<std::size_t>(layout.height);
        std::copy(m_under_pixels.begin() + static_cast<std::ptrdiff_t>(first_row * row_bytes),
            m_under_pixels.begin() + static_cast<std::ptrdiff_t>(end_row * row_bytes),
            pixels.begin() + static_cast<std::ptrdiff_t>(first_row * row_bytes));
        draw::canvas_pixels_written(canvas);
        // The lower part's texts are not drawn this time, so the overflow entries kept from their
        // drawing are added again.
        for (std::string const& text : m_under_overflow) {
            draw::canvas_add_overflow(canvas, text);
        }
    } else {
        // The key is dropped before the copy is rebuilt and set again only at the end. If
        // something throws in between, the next draw does not trust a half-made copy.
        m_under.reset();
        draw_under_buttons(canvas, card, lang, layout, key.poster.get());
        // Must be copied before the buttons are drawn, or later restores would bring old buttons
        // back.
        auto const drawn = draw::canvas_pixels(canvas);
        m_under_pixels.assign(drawn.begin(), drawn.end());
        m_under_overflow = draw::canvas_take_overflow(canvas, 0);
        for (std::string const& text : m_under_overflow) {
            draw::canvas_add_overflow(canvas, text);
        }
        m_under = std::move(key);
        ++m_under_draws;
    }
    m_picture.zones.clear();
    draw_buttons_and_bottom_line(canvas, card, tall, buttons, hovered, pressed, m_picture);
    // Finishing just some rows is valid only if the picture already holds the same lower part in
    // the others. After a redraw of that part the whole picture is finished again.
    if (same_under && m_finished) {
        draw::canvas_finish_rows_into(canvas, finish_radius, m_picture.image, first_row, end_row);
    } else {
        draw::canvas_finish_into(canvas, finish_radius, m_picture.image);
        m_finished = true;
    }
    // Keeps this drawing's rows rather than the joined range: the rows used only last time have
    // been restored and hold no buttons now.
    m_rows = rows;
    return &m_picture;
}

void PopupDrawer::release()
{
    // The key, the rows and the finished flag describe the canvas and the picture, so they are
    // reset with them; a flag left set would let the next draw finish only some rows of an empty
    // picture.
    m_canvas.reset();
    m_under.reset();
    m_under_pixels = {};
    m_under_overflow = {};
    m_picture = {};
    m_rows = {};
    m_finished = false;
}

}
