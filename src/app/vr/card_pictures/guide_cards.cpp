// SPDX-License-Identifier: MIT
#include "app/vr/card_pictures/guide_cards.h"

#include "app/vr/card_pictures/guide_bubble.h"
#include "core/draw/fonts.h"
#include "core/message_ids.h"

#include <algorithm>
#include <cmath>

namespace velmarin::vr {

namespace {

using draw::PixelRect;
using draw::TextAlign;

// Draws the guide's speech-bubble cards in two layouts from the same step texts. Both layouts ask
// guide_card_texts for a title, optional chips and an optional sub text, then measure everything
// on a canvas of maximum height, derive the body's size from the measurements, and only then draw.
// take_pixels copies the used top-left part out and releases the canvas, and bubble_picture has
// compose_guide_bubble cut the bubble and add the mascot. The sums that size the body and the
// steps that advance the drawing position use the same paddings, so a padding changed in one place
// must change in the other.
constexpr draw::Colour paper = rgb(0xFFFDF8);
constexpr draw::Colour text_colour = rgb(0x2A2320);
constexpr draw::Colour sub_colour = rgb(0x4E3D2F);
constexpr draw::Colour accent = rgb(0xEE6A2F);
constexpr draw::Colour chip_border = rgb(0xF0A880);
constexpr draw::Colour chip_face = rgb(0xFFF1E6);
constexpr draw::Colour dot_done = rgb(0xF6B896);
constexpr draw::Colour dot_to_come = rgb(0xE3DAD0);
constexpr std::string_view arrow = "→";
// Canvases are made at these full heights because the real height is known only after measuring on
// them. Both layouts cap the picture's height at the same constant, so take_pixels does not read
// past the canvas's last row.
constexpr std::int32_t card_height = 640;
constexpr std::int32_t wide_height = 900;

/// The pieces of `text` between the separators.
std::vector<std::string> split_at(std::string_view text, std::string_view separator)
{
    // Neighbouring separators give an empty piece, and a text without any separator gives itself
    // as the single piece, so the result is never empty. "A → B" split at " → " gives "A" and "B".
    // The separator must not be empty, or the loop would never advance.
    std::vector<std::string> pieces;
    while (true) {
        std::size_t const at = text.find(separator);
        // On the last round `at` is npos, and substr then takes all that is left.
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + separator.size());
    }
}

std::string join(std::span<std::string const> pieces, std::string_view separator)
{
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += pieces[i];
    }
    return joined;
}

/// The current step dot (0 to 4); none when every dot is passed.
std::optional<std::int32_t> current_dot(GuideStep step)
{
    switch (step) {
    case GuideStep::Launch:
        return 0;
    case GuideStep::OscCheck:
    case GuideStep::Osc:
        return 1;
    case GuideStep::Camera:
        return 2;
    case GuideStep::Shutter:
    case GuideStep::Recording:
        return 3;
    case GuideStep::Send:
        return 4;
    // Done has no current dot, which draw_step_dots reads as every dot passed.
    case GuideStep::Done:
        break;
    }
    return std::nullopt;
}

// The dots are 20 px high with a radius of 10, so the ordinary ones are circles and the current
// one is a 44 px pill. For Camera (dot 2), dots 0 and 1 are drawn as done, 2 as the pill, and 3
// and 4 as still to come. The row is 172 px wide with a pill (44 + 4 × 20 + 4 × 12) and 148 px
// without.
void draw_step_dots(draw::GdiCanvas& canvas, GuideStep step, std::int32_t x, std::int32_t y)
{
    auto const current = current_dot(step);
    for (std::int32_t i = 0; i < 5; ++i) {
        bool const is_current = current && i == *current;
        bool const passed = !current || i < *current;
        std::int32_t const w = is_current ? 44 : 20;
        draw::canvas_fill_round_rect(canvas, { x, y, w, 20 }, 10.0F, is_current ? accent : (passed ? dot_done : dot_to_come));
        x += w + 12;
    }
}

/// The chips split into rows at one size.
struct ChipRows {
    std::int32_t size { 40 };
    std::vector<std::int32_t> widths;
    std::int32_t arrow_width { 0 };
    std::vector<std::vector<std::size_t>> rows; // chip indices
    std::vector<bool> row_fits;
};

// The room an arrow takes between two chips: its own width and 14 px on either side. Measuring and
// drawing share it so that the two agree.
std::int32_t slot_of(ChipRows const& chips) { return chips.arrow_width + 28; }

// Tries sizes from 40 downwards in steps of 2 and returns the first whose rows all fit `width`.
// Normally the chips stay in one row down to 24 and may split only at 22; on the narrow card they
// may split at any size, down to 32. The smallest size is returned even if a row is still too
// wide, with `row_fits` saying which. `chips` must not be empty, since n - 1 is unsigned.
ChipRows fit_chips(draw::GdiCanvas& canvas, std::span<std::string const> chips, std::int32_t width, bool narrow)
{
    ChipRows fitted;
    std::size_t const n = chips.size();
    for (std::int32_t size = 40;; size -= 2) {
        fitted.size = size;
        fitted.widths.clear();
        for (std::string const& chip : chips) {
            fitted.widths.push_back(draw::canvas_text_width(canvas, chip, size, true));
        }
        fitted.arrow_width = draw::canvas_text_width(canvas, arrow, size, true);
        std::int32_t const slot = slot_of(fitted);
        std::int64_t total = static_cast<std::int64_t>(slot) * static_cast<std::int64_t>(n - 1);
        for (std::int32_t w : fitted.widths) {
            total += w + 40;
        }
        fitted.rows.clear();
        // Splitting is greedy: each row takes two chips if they fit and one otherwise, so a row
        // never holds more than two once the chips are split.
        if (total > width && (size < 23 || narrow)) {
            for (std::size_t i = 0; i < n;) {
                bool pair = false;
                if (n - i >= 2) {
                    // A row that is not the last also ends in an arrow leading to the next, so a
                    // pair with chips after it needs two slots. With text widths 120 and 150, a
                    // slot of 68 and a width of 444, the last pair needs 160 + 190 + 68 = 418 and
                    // fits, but the same pair with more chips to come needs 486 and is broken up.
                    std::int64_t const two = fitted.widths[i] + 40 + fitted.widths[i + 1] + 40 + (i + 2 < n ? 2 * slot : slot);
                    pair = two <= width;
                }
                fitted.rows.push_back(pair ? std::vector<std::size_t> { i, i + 1 } : std::vector<std::size_t> { i });
                i += pair ? 2 : 1;
            }
        } else {
            std::vector<std::size_t> all(n);
            for (std::size_t i = 0; i < n; ++i) {
                all[i] = i;
            }
            fitted.rows.push_back(std::move(all));
        }
        fitted.row_fits.clear();
        bool every_row_fits = true;
        for (std::size_t r = 0; r < fitted.rows.size(); ++r) {
            auto const& row = fitted.rows[r];
            bool const last = r + 1 == fitted.rows.size();
            // Counts the arrows the way draw_chip_rows draws them: one after each chip, except
            // after the last chip of all.
            std::int64_t sum = static_cast<std::int64_t>(slot) * static_cast<std::int64_t>(row.size() - (last ? 1 : 0));
            for (std::size_t i : row) {
                sum += fitted.widths[i] + 40;
            }
            fitted.row_fits.push_back(sum <= width);
            every_row_fits = every_row_fits && sum <= width;
        }
        // On the narrow card a fit is not enough: the size goes on shrinking until the chips pack
        // into pairs. Five chips may take 3 rows and four may take 2; more rows than that are
        // accepted only at the smallest size.
        bool const few_rows = !narrow || fitted.rows.size() <= (n + 1) / 2;
        // This bound also ends the loop: size is always even, so the last round is 32 on the
        // narrow card and 22 otherwise.
        if ((every_row_fits && few_rows) || size < (narrow ? 33 : 23)) {
            return fitted;
        }
    }
}

// Rows are 86 px apart, a 74 px chip and a 12 px gap, which is why the caller's block height is
// rows × 86 - 12. Each chip is a border-coloured box with the face drawn 3 px inside it, its
// radius 3 px smaller so the border keeps an even thickness around the corners.
void draw_chip_rows(draw::GdiCanvas& canvas, std::span<std::string const> chips, ChipRows const& fitted, std::int32_t x0, std::int32_t y)
{
    std::int32_t const slot = slot_of(fitted);
    for (std::size_t r = 0; r < fitted.rows.size(); ++r) {
        std::int32_t const row_y = y + static_cast<std::int32_t>(r) * 86;
        std::int32_t x = x0;
        std::vector<std::string> texts;
        for (std::size_t i : fitted.rows[r]) {
            std::int32_t const w = fitted.widths[i];
            draw::canvas_fill_round_rect(canvas, { x, row_y, w + 40, 74 }, 16.0F, chip_border);
            draw::canvas_fill_round_rect(canvas, { x + 3, row_y + 3, w + 34, 68 }, 13.0F, chip_face);
            draw::canvas_draw_text(canvas, chips[i], { x + 20, row_y, w + 2, 74 }, fitted.size, fitted.size, true,
                i == 0 ? accent : text_colour, TextAlign::Centre, false);
            x += w + 40;
            // Tests the index among all chips, not within the row, so a row that continues below
            // ends with an arrow.
            if (i + 1 < chips.size()) {
                draw::canvas_draw_text(canvas, arrow, { x + 14, row_y, fitted.arrow_width, 74 }, fitted.size, fitted.size, true,
                    accent, TextAlign::Centre, false);
                x += slot;
            }
            texts.push_back(chips[i]);
        }
        // The row is drawn regardless; the note only reports its texts with the card's other
        // overflow.
        if (!fitted.row_fits[r]) {
            draw::canvas_add_overflow(canvas, "chips: " + join(texts, " → "));
        }
    }
}

/// The canvas's first `height` rows of `width` pixels (B, G, R, X), and its overflow texts;
/// the canvas is released.
struct CardPixels {
    std::vector<std::uint8_t> pixels;
    std::vector<std::string> overflow;
};

// Copies row by row because the canvas can be wider than the picture: the wide card crops its
// canvas to `picture_width`, so source and target strides differ. `width` and `height` must not
// exceed the canvas's. The overflow texts and pixels are taken before the canvas is dropped.
CardPixels take_pixels(draw::GdiCanvas&& canvas, std::int32_t width, std::int32_t height)
{
    draw::GdiCanvas owned = std::move(canvas);
    CardPixels taken;
    taken.overflow = draw::canvas_take_overflow(owned, 0);
    auto const all = draw::canvas_pixels(owned);
    std::size_t const row_bytes = static_cast<std::size_t>(width) * 4;
    std::size_t const stride = static_cast<std::size_t>(owned.width()) * 4;
    taken.pixels.resize(row_bytes * static_cast<std::size_t>(height));
    for (std::int32_t row = 0; row < height; ++row) {
        std::copy_n(all.data() + static_cast<std::size_t>(row) * stride, row_bytes,
            taken.pixels.data() + static_cast<std::size_t>(row) * row_bytes);
    }
    draw::canvas_drop(std::move(owned));
    return taken;
}

PanelPicture bubble_picture(CardPixels&& card, std::int32_t width, std::int32_t height, PixelRect body, float radius,
    BubbleTail tail, BubbleMascot mascot, std::uint32_t blur)
{
    PanelPicture picture;
    picture.image.pixels = compose_guide_bubble(card.pixels, width, height, body, radius, tail, mascot, blur);
    picture.image.overflow = std::move(card.overflow);
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    return picture;
}

std::optional<draw::GdiCanvas> card_canvas(std::int32_t width, std::int32_t height, Lang lang)
{
    auto canvas = panel_canvas(width, height, lang);
    if (!canvas) {
        return std::nullopt;
    }
    // The paper fills the whole canvas and becomes the bubble's face, as compose_guide_bubble
    // shows the canvas only inside the bubble.
    draw::canvas_clear(*canvas, paper);
    canvas->medium_weight = true;
    return canvas;
}

// If `low` is above `high`, the result is `low`. std::clamp does not allow that case, which the
// wide card's tail limits would reach on a very low body.
float clamp_between(float value, float low, float high) { return std::max(low, std::min(value, high)); }

// The mascot's rise in whole pixels, from 0 to `distance`: a bounce of 0.5 over 18 gives 9. NaN
// counts as 0 and values outside 0 to 1 are clamped, so callers can rely on that range when they
// leave room above the mascot.
std::int32_t mascot_lift(float bounce, float distance)
{
    return static_cast<std::int32_t>(std::lround(clamp_between(std::isnan(bounce) ? 0.0F : bounce, 0.0F, 1.0F) * distance));
}

/// "オンになったよ" with a break hint after "オンに", for the narrow card's title.
std::string with_break_hint(std::string_view title)
{
    std::string text(title);
    constexpr std::string_view plain = "オンになったよ";
    if (std::size_t const at = text.find(plain); at != std::string::npos) {
        // U+200B is a zero-width space: it permits a line break there without showing a gap. Only
        // the layout gets this text; the fallback fits and draws the plain title.
        text.replace(at, plain.size(), "オンに\u200Bなったよ");
    }
    return text;
}

}

GuideCardCue guide_card_cue(GuideCue cue)
{
    // Only the lowest bit of the emphasis decides the size, so 1 and 3 both give the small card
    // and 0 and 2 the large one.
    return { cue.step, cue.world_loaded && cue.osc == GuideOsc::On, (cue.emphasis & 1U) != 0 };
}

GuideCardText guide_text_pair(Lang lang, MessageId title, MessageId sub)
{
    return { std::string(message_text(lang, title)), {}, std::string(message_text(lang, sub)) };
}

std::optional<GuideCardText> guide_card_texts(GuideCardCue cue, Lang lang, bool in_vr)
{
    auto const text = [lang](MessageId id) { return std::string(message_text(lang, id)); };
    switch (cue.step) {
    case GuideStep::Launch:
        return std::nullopt;
    case GuideStep::OscCheck:
        return guide_text_pair(lang, msg::guide_checking_osc, msg::guide_moves_on_when_on);
    case GuideStep::Osc: {
        GuideCardText card { text(msg::guide_turn_on_osc), {}, text(msg::guide_osc_why) };
        // The hint must be pushed before the path's pieces: both layouts draw chip 0 in the accent
        // colour and lead from it with arrows.
        card.chips.push_back(text(in_vr ? msg::guide_action_menu_hold : msg::guide_r_key));
        for (std::string& piece : split_at(message_text(lang, msg::osc_enable_path), " → ")) {
            card.chips.push_back(std::move(piece));
        }
        return card;
    }
    case GuideStep::Camera: {
        std::string title = text(msg::guide_open_vrchat_camera);
        if (cue.osc_just_on) {
            // Traditional Chinese joins the two sentences directly; the other languages get a
            // space between them.
            title = text(msg::guide_osc_is_on) + (lang == Lang::ZhHant ? "" : " ") + title;
        }
        return GuideCardText { std::move(title), {}, text(msg::guide_camera_button_hint) };
    }
    case GuideStep::Shutter:
        return guide_text_pair(lang, msg::guide_press_shutter, msg::guide_opening_does_not_record);
    case GuideStep::Recording:
        return GuideCardText { text(msg::guide_recording_hold), {}, std::nullopt };
    case GuideStep::Send:
        return GuideCardText { text(msg::guide_pick_where_to_send), {}, std::nullopt };
    case GuideStep::Done:
        return GuideCardText { text(msg::guide_done), {}, std::nullopt };
    }
    return std::nullopt;
}

// Measures title, sub and chips first, because the body stands on the picture's bottom margin and
// its top is known only once all heights are. Drawing then walks `y` down through the same blocks.
// When both `narrow` and `small` are set, the widths come from `narrow`, while paddings and text
// sizes come from `small`.
std::optional<PanelPicture> draw_guide_card(GuideCardCue cue, Lang lang, bool in_vr, float bounce, bool narrow)
{
    auto const texts = guide_card_texts(cue, lang, in_vr);
    if (!texts) {
        return std::nullopt;
    }
    bool const small = cue.small;
    std::int32_t const width = narrow ? 760 : (small ? 960 : 1200);
    std::int32_t const mascot_size = narrow ? 140 : (small ? 210 : 270);
    std::int32_t const pad = small ? 32 : 42;
    std::int32_t const title_max = small ? 54 : 64;
    std::int32_t const sub_size = small ? 34 : 40;
    // The 92 px are a 28 px left margin, 36 px between body and mascot, and a 28 px right margin.
    // At 1200 wide the mascot takes 270, so the body is 838 wide and ends at 866; the 30 px tail
    // reaches 896 and the mascot starts at 902.
    std::int32_t const bubble_width = width - mascot_size - 92;
    std::int32_t const content = bubble_width - 2 * pad;

    auto made = card_canvas(width, card_height, lang);
    if (!made) {
        return std::nullopt;
    }
    draw::GdiCanvas& canvas = *made;

    // The title: fitted, or on the narrow card laid out in at most four lines.
    std::optional<std::string> title_lines;
    draw::FitResult title_fit;
    if (!narrow) {
        title_fit = draw::fit_text_size(canvas, texts->title, content, 2 * title_max + 48, title_max, small ? 42 : 50, small ? 36 : 40);
    } else {
        // Remembers how many overflow texts there are, so that a failed layout's own notes can be
        // removed without losing earlier ones.
        std::size_t const mark = draw::canvas_overflow_count(canvas);
        draw::LinesFit const laid = draw::layout_text_lines(canvas, with_break_hint(texts->title), content, 4, title_max, 48, true);
        if (laid.fits) {
            title_lines = laid.text;
            title_fit = { laid.size, false, laid.height };
        } else {
            // The plain title is fitted below instead: it is not a text that did not fit yet.
            draw::canvas_take_overflow(canvas, mark);
            title_fit = draw::fit_text_size(canvas, texts->title, content, 3 * title_max + 48, title_max, title_max, title_max);
        }
    }

    // The sub text's box: one line, or on the narrow card at most three laid-out lines.
    std::optional<std::string> sub_lines;
    std::int32_t sub_box = 0;
    if (texts->sub) {
        sub_box = sub_size + 14;
        if (narrow) {
            std::size_t const mark = draw::canvas_overflow_count(canvas);
            draw::LinesFit const laid = draw::layout_text_lines(canvas, *texts->sub, content, 3, sub_size, sub_size, false);
            if (laid.fits) {
                sub_lines = laid.text;
                sub_box = std::max(laid.height, sub_size + 14);
            } else {
                // The sub falls back to a one-line box drawn below, so anything noted since `mark`
                // is dropped and only the final drawing can report an overflow.
                draw::canvas_take_overflow(canvas, mark);
            }
        }
    }

    ChipRows chips;
    std::int32_t chip_block = 0;
    if (!texts->chips.empty()) {
        chips = fit_chips(canvas, texts->chips, content, narrow);
        // The last row has no gap after it, hence 12 less.
        chip_block = static_cast<std::int32_t>(chips.rows.size()) * 86 - 12;
    }

    // Must mirror the drawing below: 38 for the dots, 10 above the sub and 22 above the chips. A
    // small card with a 100 px title and a 48 px sub box comes to 64 + 100 + 58 = 222.
    std::int32_t const body_height = 2 * pad + (small ? 0 : 38) + title_fit.height + (texts->sub ? sub_box + 10 : 0)
        + (texts->chips.empty() ? 0 : chip_block + 22);
    // Tall enough for the body with 28 px above and below, or for the mascot with 54 px to spare,
    // whichever is more. A 222 px body beside the 210 px mascot gives max(278, 264) = 278 and a
    // body top of 28. When the mascot decides, the body keeps its bottom margin and the spare room
    // goes above it.
    std::int32_t const height = std::min(std::max(body_height + 56, mascot_size + 54), card_height);
    std::int32_t const body_top = height - body_height - 28;
    std::int32_t const x = pad + 28;
    std::int32_t y = body_top + pad;

    if (!small) {
        draw_step_dots(canvas, cue.step, x, y);
        y += 38;
    }
    PixelRect const title_rect { x, y, content, title_fit.height };
    if (title_lines) {
        draw::canvas_draw_text_plain(canvas, *title_lines, title_rect, title_fit.size, true, text_colour);
    } else {
        draw::canvas_draw_text(canvas, texts->title, title_rect, title_fit.size, title_fit.size, true, text_colour,
            TextAlign::Left, title_fit.wrapped);
    }
    y += title_fit.height;
    if (texts->sub) {
        PixelRect const sub_rect { x, y + 10, content, sub_box };
        if (sub_lines) {
            draw::canvas_draw_text_plain(canvas, *sub_lines, sub_rect, sub_size, false, sub_colour);
        } else {
            draw::canvas_draw_text(canvas, *texts->sub, sub_rect, sub_size, 24, false, sub_colour, TextAlign::Left, false);
        }
        y += sub_box + 10;
    }
    if (!texts->chips.empty()) {
        draw_chip_rows(canvas, texts->chips, chips, x, y + 22);
    }

    float const radius = small ? 34.0F : 42.0F;
    // The height leaves at least 54 px beyond the mascot, so after the 14 px below it and the full
    // 18 px lift its top is still at least 22 px down.
    BubbleMascot const mascot { width - mascot_size - 28, height - mascot_size - 14 - mascot_lift(bounce, 18.0F), mascot_size };
    float const top = static_cast<float>(body_top);
    // The tail aims at a point in the mascot's upper half and so follows the bounce, but no lower
    // than 55% of the body. The outer max wins over that: with a half height of 22, the tail's
    // upper edge stays below the rounded corner.
    float const tail_centre = std::max(top + radius + 22.0F,
        std::min(top + 0.55F * static_cast<float>(body_height), 0.42F * static_cast<float>(mascot_size) + static_cast<float>(mascot.y) + 10.0F));
    CardPixels taken = take_pixels(std::move(canvas), width, height);
    return bubble_picture(std::move(taken), width, height, { 28, body_top, bubble_width, body_height }, radius,
        { 30, tail_centre, 22.0F }, mascot, 9);
}

// Uses the widths measured by draw_guide_card_wide, so its constants must match: 64 px of padding
// per chip, 40 px around each arrow and 40 px between items. Starting at x 80 puts the items 60 px
// inside the body, whose left edge is at 20.
void draw_guide_row(draw::GdiCanvas& canvas, std::span<GuideRowItem const> items, std::int32_t y, std::int32_t row_height)
{
    std::int32_t x = 80;
    for (GuideRowItem const& item : items) {
        std::int32_t const top = y + (row_height - item.height) / 2;
        switch (item.kind) {
        case GuideRowItem::Kind::Title:
            draw::canvas_draw_text(canvas, item.text, { x, top, item.width, item.height }, item.size, item.size, true,
                text_colour, TextAlign::Left, item.wrapped);
            break;
        case GuideRowItem::Kind::Sub:
            if (item.laid_out) {
                draw::canvas_draw_text_plain(canvas, item.text, { x, top, item.width, item.height }, 60, false, sub_colour);
            } else {
                // A one-line sub gets the whole row height and 24 px of spare width, whereas a
                // laid-out one is placed by its own height.
                draw::canvas_draw_text(canvas, item.text, { x, y, item.width + 24, row_height }, 60, 60, false, sub_colour,
                    TextAlign::Left, false);
            }
            break;
        case GuideRowItem::Kind::Chips: {
            std::int32_t cx = x;
            for (std::size_t i = 0; i < item.chips.size(); ++i) {
                if (i > 0) {
                    draw::canvas_draw_text(canvas, arrow, { cx + 20, top, item.arrow_width, 92 }, 60, 60, true, accent,
                        TextAlign::Centre, false);
                    cx += item.arrow_width + 40;
                }
                std::int32_t const w = item.chip_widths[i];
                draw::canvas_fill_round_rect(canvas, { cx, top, w + 64, 92 }, 24.0F, chip_border);
                draw::canvas_fill_round_rect(canvas, { cx + 3, top + 3, w + 58, 86 }, 19.0F, chip_face);
                draw::canvas_draw_text(canvas, item.chips[i], { cx + 32, top, w + 2, 92 }, 60, 60, true,
                    i == 0 ? accent : text_colour, TextAlign::Centre, false);
                cx += w + 64;
            }
            break;
        }
        }
        x += item.width + 40;
    }
}

// Measures title, chips and sub as row items, spreads them over up to three rows, and shrinks the
// picture to the widest row. Sizes stay at 60 for chips and sub; space is gained by moving items
// to another row, and a sub wider than the content is laid out in lines.
std::optional<PanelPicture> draw_guide_card_wide(
    GuideCardCue cue, Lang lang, float bounce, std::int32_t max_width, bool in_vr, bool keep_sub)
{
    auto texts = guide_card_texts(cue, lang, in_vr);
    if (!texts) {
        return std::nullopt;
    }
    if (!keep_sub) {
        texts->sub.reset();
    }
    std::int32_t const width = std::clamp(max_width, 1100, 2688);
    auto made = card_canvas(width, wide_height, lang);
    if (!made) {
        return std::nullopt;
    }
    draw::GdiCanvas& canvas = *made;
    // The 484 px are everything beside the text: 80 to its left, 60 of padding to its right, 44
    // from body to mascot, the 280 px mascot and a 20 px margin.
    std::int32_t const content = width - 484;

    GuideRowItem title;
    title.kind = GuideRowItem::Kind::Title;
    draw::FitResult const title_fit = draw::fit_text_size(canvas, texts->title, content, 300, 100, 88, 88);
    title.text = texts->title;
    title.size = title_fit.size;
    title.wrapped = title_fit.wrapped;
    // A wrapped title claims the full content width, so nothing is placed beside it.
    title.width = title_fit.wrapped ? content : draw::canvas_text_width(canvas, texts->title, title_fit.size, true);
    title.height = title_fit.height;

    std::optional<GuideRowItem> chips;
    if (!texts->chips.empty()) {
        chips.emplace();
        chips->kind = GuideRowItem::Kind::Chips;
        chips->chips = texts->chips;
        chips->arrow_width = draw::canvas_text_width(canvas, arrow, 60, true);
        // With text widths 100, 200 and 150 and an arrow of 60, this is 2 × 100 for the arrows,
        // plus 164 + 264 + 214 for the chips: 842.
        chips->width = (chips->arrow_width + 40) * static_cast<std::int32_t>(texts->chips.size() - 1);
        for (std::string const& chip : texts->chips) {
            std::int32_t const w = draw::canvas_text_width(canvas, chip, 60, true);
            chips->chip_widths.push_back(w);
            chips->width += w + 64;
        }
        chips->height = 92;
    }

    std::optional<GuideRowItem> sub;
    if (texts->sub) {
        sub.emplace();
        sub->kind = GuideRowItem::Kind::Sub;
        std::int32_t const one_line = draw::canvas_text_width(canvas, *texts->sub, 60, false);
        sub->text = *texts->sub;
        sub->width = std::min(content, one_line);
        sub->height = 90;
        if (one_line > content) {
            draw::LinesFit const laid = draw::layout_text_lines(canvas, *texts->sub, content, 2, 60, 60, false);
            sub->laid_out = true;
            sub->text = laid.text;
            sub->height = 30 + laid.height;
        }
    }

    // Rows fill without holes: the title is always in row 0, and row 2 is used only when row 1 is.
    // The height sum and the drawing loop rely on this for their 16 px gaps.
    std::vector<GuideRowItem> rows[3];
    rows[0].push_back(title);
    auto const row_width = [](std::vector<GuideRowItem> const& row) {
        std::int32_t total = 0;
        for (GuideRowItem const& item : row) {
            total += item.width;
        }
        return total + 40 * std::max<std::int32_t>(static_cast<std::int32_t>(row.size()) - 1, 0);
    };
    // In VR every item has a row of its own, with the sub above the chips. On the desktop items
    // share a row where they fit, and the chips are placed first.
    if (in_vr) {
        if (sub) {
            rows[1].push_back(*sub);
        }
        if (chips) {
            rows[sub ? 2 : 1].push_back(*chips);
        }
    } else {
        bool chips_in_row2 = false;
        if (chips) {
            if (!title.wrapped && content >= title.width + chips->width + 40) {
                rows[0].push_back(*chips);
            } else {
                rows[1].push_back(*chips);
                chips_in_row2 = true;
            }
        }
        if (sub) {
            if (sub->laid_out) {
                rows[chips_in_row2 ? 2 : 1].push_back(*sub);
            } else if (!title.wrapped && content >= row_width(rows[0]) + sub->width + 40) {
                rows[0].push_back(*sub);
            } else if (rows[1].empty()) {
                rows[1].push_back(*sub);
            } else if (content >= sub->width + chips->width + 40) {
                rows[1].push_back(*sub);
            } else {
                rows[2].push_back(*sub);
            }
        }
    }

    std::int32_t heights[3] {};
    std::int32_t content_height = 0;
    std::int32_t widest = 0;
    for (std::size_t r = 0; r < 3; ++r) {
        for (GuideRowItem const& item : rows[r]) {
            heights[r] = std::max(heights[r], item.height);
        }
        if (!rows[r].empty()) {
            content_height += heights[r] + (r > 0 ? 16 : 0);
            widest = std::max(widest, row_width(rows[r]));
        }
    }
    // At least 296, so that the 280 px mascot and its lift have room beside a low body. Content of
    // 198 gives a box of 296, a picture height of 336 and `top` 29: the body runs from 49 to 287,
    // with 49 px free above and below.
    std::int32_t const box = std::max(content_height + 40, 296);
    std::int32_t const height = std::min(box + 40, wide_height);
    std::int32_t const picture_width = std::min(width, widest + 484);
    std::int32_t const top = (box - content_height - 40) / 2;
    std::int32_t y = top + 40;
    for (std::size_t r = 0; r < 3; ++r) {
        if (rows[r].empty()) {
            continue;
        }
        draw_guide_row(canvas, rows[r], y, heights[r]);
        y += heights[r] + 16;
    }

    std::int32_t const body_top = top + 20;
    float const body_height = static_cast<float>(content_height + 40);
    float const radius = std::clamp(0.22F * body_height, 20.0F, 56.0F);
    // The box is at least 296, so the mascot's top is at least 36, or 20 at the full 16 px lift.
    BubbleMascot const mascot { picture_width - 300, box - 260 - mascot_lift(bounce, 16.0F), 280 };
    // 117.6 is 0.42 of the mascot's 280 px, the same share as on the other card. The limits keep
    // the tail's centre 10 px clear of the rounded corners: for a 238 px body at 49 the radius is
    // 52.36, the range is 111.36 to 224.64, and a resting mascot at 36 puts the tail at 153.6.
    float const tail_centre = clamp_between(static_cast<float>(mascot.y) + 117.6F, static_cast<float>(body_top) + radius + 10.0F,
        static_cast<float>(body_top) + body_height - radius - 10.0F);
    BubbleTail const tail { 36, tail_centre, std::clamp(0.12F * body_height, 14.0F, 40.0F) };
    CardPixels taken = take_pixels(std::move(canvas), picture_width, height);
    return bubble_picture(std::move(taken), picture_width, height, { 20, body_top, widest + 120, content_height + 40 }, radius,
        tail, mascot, 13);
}

}
