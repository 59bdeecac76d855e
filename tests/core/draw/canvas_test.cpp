// SPDX-License-Identifier: MIT
#include "core/draw/canvas.h"
#include "core/draw/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

namespace velmarin::draw {
namespace {

// Takes 0xRRGGBB: 0x123456 is red 0x12, green 0x34 and blue 0x56.
constexpr Colour rgb(std::uint32_t hex) { return colour_from_hex(hex); }

// Rows run from the top without padding, four bytes to a pixel: at width 100, x 1 and y 2 start at
// byte (200 + 1) × 4 = 804. The width must be the one the canvas was made with. The bytes are
// widened to int, so a failed comparison prints numbers.
std::array<int, 4> rgba_at(CanvasImage const& image, int width, int x, int y)
{
    auto const* p = &image.pixels[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
    return { p[0], p[1], p[2], p[3] };
}

// The language picks the UI face, so tests that depend on another script's font pass their own.
GdiCanvas make_canvas(int w, int h, Lang language = Lang::Ja)
{
    auto canvas = canvas_new(w, h, language);
    EXPECT_TRUE(canvas.has_value());
    return std::move(*canvas);
}

/// The columns from the first to the last whose pixels differ from the background.
int ink_width(CanvasImage const& image, int width, int height, std::array<int, 4> background)
{
    // The start values make an image without ink come out as last < first, hence 0. Gaps count as
    // ink: marks in columns 10 and 14 alone give 5.
    int first = width;
    int last = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (rgba_at(image, width, x, y) != background) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return last < first ? 0 : last - first + 1;
}

TEST(CanvasNew, RefusesBadSizes)
{
    // 32768 × 16384 pixels at four bytes each are 2^31 bytes, one more than a signed 32-bit number
    // holds. For -5 × -5 the product is positive, so a check of the area alone would let it
    // through.
    for (auto [w, h] : { std::pair { 0, 10 }, std::pair { 10, -1 }, std::pair { 32768, 16384 }, std::pair { -5, -5 } }) {
        EXPECT_FALSE(canvas_new(w, h, Lang::Ja).has_value()) << w << "x" << h;
    }
    EXPECT_TRUE(canvas_new(1, 1, Lang::En).has_value());
}

TEST(CanvasFinish, RoundedOutlineAndByteOrder)
{
    GdiCanvas canvas = make_canvas(1440, 900);
    canvas_clear(canvas, rgb(0x123456));
    // Finishing takes the canvas over, so each canvas yields one image and the next part needs a
    // new one.
    CanvasImage const rounded = canvas_finish(std::move(canvas), 36.0F);
    ASSERT_EQ(rounded.pixels.size(), 1440U * 900 * 4);
    EXPECT_EQ(rgba_at(rounded, 1440, 0, 0)[3], 0);
    EXPECT_EQ(rgba_at(rounded, 1440, 1439, 899)[3], 0);
    // Three different channel values make a swap of red and blue visible; 0xFF0000 beside grey
    // would not test green's place.
    EXPECT_EQ(rgba_at(rounded, 1440, 720, 450), (std::array<int, 4> { 0x12, 0x34, 0x56, 255 }));
    // The corner squares are 36 pixels wide, so column 40 of the top row lies on the straight edge
    // and must be opaque.
    EXPECT_EQ(rgba_at(rounded, 1440, 40, 0)[3], 255) << "outside the corner squares";
    EXPECT_EQ(rgba_at(rounded, 1440, 0, 450)[3], 255);
    EXPECT_EQ(rgba_at(rounded, 1440, 0, 0)[0], 0x12) << "pixels outside the outline keep their colour";

    GdiCanvas square = make_canvas(64, 32);
    canvas_clear(square, rgb(0x123456));
    CanvasImage const plain = canvas_finish(std::move(square), 0.0F);
    // Starts at the first alpha byte and steps by whole pixels. With radius 0 even the corners
    // must be opaque.
    for (std::size_t i = 3; i < plain.pixels.size(); i += 4) {
        ASSERT_EQ(plain.pixels[i], 255) << "pixel " << i / 4;
    }
}

TEST(CanvasFills, ClipRoundRectsAndPills)
{
    GdiCanvas canvas = make_canvas(100, 60);
    canvas_clear(canvas, rgb(0x000000));
    // A clip wholly outside the canvas: nothing is drawn.
    canvas_set_clip(canvas, PixelRect { 200, 0, 50, 50 });
    // The clip is cut to the canvas, here to nothing. An empty clip must not be taken for no clip,
    // which is std::nullopt; otherwise the three red drawings below would show.
    EXPECT_EQ(canvas_clip_area(canvas), (PixelRect { 0, 0, 0, 0 }));
    canvas_fill_rect_clipped(canvas, { 0, 0, 100, 60 }, rgb(0xFF0000));
    canvas_fill_round_rect(canvas, { 0, 0, 100, 60 }, 10, rgb(0xFF0000));
    canvas_draw_text_plain(canvas, "あいう", { 0, 0, 100, 60 }, 30, true, rgb(0xFF0000));
    // A clip inside: only its part changes.
    canvas_set_clip(canvas, PixelRect { -10, -10, 30, 30 });
    // From -10 the clip reaches to 20, and the part left of and above the canvas is cut off,
    // leaving 20 × 20 at the origin.
    EXPECT_EQ(canvas_clip_area(canvas), (PixelRect { 0, 0, 20, 20 }));
    canvas_fill_rect_clipped(canvas, { 0, 0, 100, 60 }, rgb(0x00FF00));
    // Without this the shapes that follow would be held to the 20 × 20 corner.
    canvas_set_clip(canvas, std::nullopt);
    // A pill: a radius of half the height.
    canvas_fill_round_rect(canvas, { 30, 0, 60, 20 }, 10, rgb(0x0000FF));
    // Radius 0: the plain rectangle.
    canvas_fill_round_rect(canvas, { 30, 30, 20, 20 }, 0, rgb(0xFFFFFF));
    CanvasImage const image = canvas_finish(std::move(canvas), 0);
    // Column 19 is the last one inside the clip and column 20 the first outside. That one is still
    // black, so the red drawings left no trace there either.
    EXPECT_EQ(rgba_at(image, 100, 19, 19), (std::array<int, 4> { 0, 255, 0, 255 }));
    EXPECT_EQ(rgba_at(image, 100, 20, 19), (std::array<int, 4> { 0, 0, 0, 255 }));
    EXPECT_EQ(rgba_at(image, 100, 60, 10), (std::array<int, 4> { 0, 0, 255, 255 })) << "the pill's middle";
    EXPECT_EQ(rgba_at(image, 100, 30, 0), (std::array<int, 4> { 0, 0, 0, 255 })) << "the pill's rounded end";
    // Only a lower bound, because smoothing may leave the outermost column partly covered.
    EXPECT_GT(rgba_at(image, 100, 30, 10)[2], 200) << "the middle of its left end";
    EXPECT_EQ(rgba_at(image, 100, 30, 30), (std::array<int, 4> { 255, 255, 255, 255 })) << "a square corner";
    // The rectangle starts at 30 and is 20 wide, so column 49 is its last and 50 stays background.
    EXPECT_EQ(rgba_at(image, 100, 50, 30), (std::array<int, 4> { 0, 0, 0, 255 }));
}

// A picture of one column and two rows, three bytes per pixel. The pixels matter little to the
// cache test; what it needs is many separate picture objects.
std::shared_ptr<Picture const> two_rows(std::uint8_t top_red, std::uint8_t bottom_blue)
{
    return std::make_shared<Picture const>(Picture { 1, 2, { top_red, 0, 0, 0, 0, bottom_blue } });
}

TEST(CanvasDrawImage, CoversCropsAndKeepsSixteenScaledCopies)
{
    GdiCanvas canvas = make_canvas(300, 200);
    canvas_clear(canvas, rgb(0x000000));
    // A 1 × 60 picture whose row r is red r: into 300 × 200 it scales to 300 × 18000, of
    // which the middle 200 rows (source rows 29.67 to 30.33) are shown.
    Picture rows { 1, 60, {} };
    // Giving each row its own number as red lets a drawn pixel tell which source row it came from.
    for (std::uint8_t r = 0; r < 60; ++r) {
        rows.rgb.insert(rows.rgb.end(), { r, 0, 0 });
    }
    canvas_draw_image(canvas, std::make_shared<Picture const>(rows), { 0, 0, 300, 200 }, 0);
    CanvasImage const image = canvas_finish(std::move(canvas), 0);
    // The image is cropped evenly at top and bottom: (18000 - 200) / 2 = 8900 scaled rows are
    // skipped. Row 0 is thus scaled row 8900, inside source row 29, and row 100 is 9000 / 300 =
    // 30. The exact values also show that neighbouring rows are not blended.
    EXPECT_EQ(rgba_at(image, 300, 150, 0), (std::array<int, 4> { 29, 0, 0, 255 }));
    EXPECT_EQ(rgba_at(image, 300, 150, 100), (std::array<int, 4> { 30, 0, 0, 255 }));
    EXPECT_EQ(rgba_at(image, 300, 299, 199), (std::array<int, 4> { 30, 0, 0, 255 }));

    // 16 scaled copies stay; the 17th evicts the least recently used.
    GdiCanvas again = make_canvas(300, 200);
    // Holds all the pictures for the whole test, so none is freed and its address reused while a
    // copy of it may be kept.
    std::vector<std::shared_ptr<Picture const>> pictures;
    for (int i = 0; i < 17; ++i) {
        pictures.push_back(two_rows(static_cast<std::uint8_t>(i), 1));
    }
    for (int i = 0; i < 16; ++i) {
        canvas_draw_image(again, pictures[static_cast<std::size_t>(i)], { 0, 0, 30, 20 }, 4);
    }
    // The counters are running totals that other drawing has already raised, so only differences
    // from a saved value mean anything.
    std::uint64_t const after_sixteen = draw_counters().scaled_pictures;
    // A hit also refreshes its entry: picture 0 becomes the most recently used, which leaves
    // picture 1 as the next to go.
    canvas_draw_image(again, pictures[0], { 0, 0, 30, 20 }, 4);
    EXPECT_EQ(draw_counters().scaled_pictures, after_sixteen) << "still cached";
    canvas_draw_image(again, pictures[16], { 0, 0, 30, 20 }, 4);
    EXPECT_EQ(draw_counters().scaled_pictures, after_sixteen + 1);
    // Picture 1 was pushed out by picture 16, so drawing it has to scale it again. Had the order
    // been by first use, picture 0 would have gone instead.
    canvas_draw_image(again, pictures[1], { 0, 0, 30, 20 }, 4);
    EXPECT_EQ(draw_counters().scaled_pictures, after_sixteen + 2) << "picture 1 was the least recently used";
    canvas_draw_image(again, pictures[1], { 0, 0, 31, 20 }, 4);
    EXPECT_EQ(draw_counters().scaled_pictures, after_sixteen + 3) << "another size is another copy";

    // A 0 × 0 picture counts as 1 × 1 and draws its (missing) pixels as black.
    canvas_draw_image(again, std::make_shared<Picture const>(), { 0, 0, 10, 10 }, 0);
    // Gives the canvas up without producing an image; this part looks only at the counters.
    canvas_drop(std::move(again));
}

TEST(CanvasDrawIcon, ScaledOncePerSizeAndClipped)
{
    GdiCanvas canvas = make_canvas(200, 120);
    canvas_clear(canvas, rgb(0x000000));
    // Two sizes of the same icon must add two copies to this value, and repeating a size must add
    // none.
    std::uint64_t const before = draw_counters().scaled_pictures;
    canvas_draw_icon(canvas, true, 10, 10, 56);
    canvas_draw_icon(canvas, true, 80, 10, 76);
    EXPECT_EQ(draw_counters().scaled_pictures, before + 2);
    canvas_draw_icon(canvas, true, 80, 10, 76);
    EXPECT_EQ(draw_counters().scaled_pictures, before + 2) << "the copy of that size is kept";
    // Ends the clip at row 100. The icon drawn next starts at row 90 and is 112 high, so ten of
    // its rows can show.
    canvas_set_clip(canvas, PixelRect { 0, 0, 200, 100 });
    canvas_draw_icon(canvas, false, 0, 90, 112);
    canvas_set_clip(canvas, std::nullopt);
    // A size of 0 has to be accepted and leave the pixels alone.
    canvas_draw_icon(canvas, false, -50, -50, 0);
    CanvasImage const image = canvas_finish(std::move(canvas), 0);
    std::array<int, 4> const black { 0, 0, 0, 255 };
    // The first icon starts at 10 and is 56 wide, so its centre is 10 + 28 = 38.
    EXPECT_NE(rgba_at(image, 200, 38, 38), black) << "the icon's middle is opaque";
    EXPECT_EQ(rgba_at(image, 200, 5, 5), black);
    // Column 56 is the middle of the large icon. Row 95 is inside both icon and clip, while row
    // 105, checked next, is inside the icon only.
    EXPECT_NE(rgba_at(image, 200, 56, 95), black) << "inside the clip";
    EXPECT_EQ(rgba_at(image, 200, 56, 105), black) << "below the clip";
}

TEST(CanvasFonts, ChoiceTableAndFallback)
{
    GdiCanvas canvas = make_canvas(200, 100);
    struct Case {
        bool display, bold, fallback, medium;
        std::string_view face;
        int weight;
    };
    // The display face needs display and bold together with no fallback; each other mix gives the
    // UI face. There the weight is 700 for bold, 600 for medium and 400 otherwise.
    Case const cases[] = {
        { false, true, false, false, "Yu Gothic UI", 700 },
        { false, false, false, true, "Yu Gothic UI", 600 },
        { false, false, false, false, "Yu Gothic UI", 400 },
        { true, false, false, false, "Yu Gothic UI", 400 },
        { true, true, true, false, "Yu Gothic UI", 700 },
        { true, true, false, false, "Zen Maru Gothic Black", 900 },
    };
    for (Case const& c : cases) {
        // The switches are plain fields that select_font reads on each call, so one canvas can go
        // through the whole table.
        canvas.display_font = c.display;
        canvas.fallback_active = c.fallback;
        canvas.medium_weight = c.medium;
        CanvasFont const& font = select_font(canvas, 30, c.bold);
        EXPECT_EQ(font.face, c.face);
        EXPECT_EQ(font.weight, c.weight);
    }
    // The override replaces the UI face, never the display face.
    canvas.face_override = std::string(emoji_face);
    // display_font is still true from the last table row. With the fallback off, bold text takes
    // the display face and only the regular text shows the override.
    canvas.fallback_active = false;
    EXPECT_EQ(select_font(canvas, 30, true).face, "Zen Maru Gothic Black");
    EXPECT_EQ(select_font(canvas, 30, false).face, emoji_face);
    canvas.face_override.reset();

    // Fonts are made once per face, size and weight.
    std::uint64_t const made = draw_counters().fonts;
    // Comparing addresses shows that both calls return the same kept font. This face, size and
    // weight was already made above, so the counter must not move at all.
    EXPECT_EQ(&select_font(canvas, 30, true), &select_font(canvas, 30, true));
    EXPECT_EQ(draw_counters().fonts, made);

    struct Fallback {
        std::string_view text;
        bool needed;
    };
    canvas.display_font = true;
    // A single character that the display face lacks is enough: Hangul needs the fallback, and so
    // does a zero-width space between kana. Spaces and line feeds do not, and an empty text has
    // nothing to miss.
    for (Fallback f : { Fallback { "Hello", false }, Fallback { "ヴェルマの日記", false }, Fallback { "한글", true },
             Fallback { "  \n ", false }, Fallback { "あ\u200Bい", true }, Fallback { "", false } }) {
        EXPECT_EQ(needs_fallback_face(canvas, f.text, true), f.needed) << f.text;
        // Regular text never uses the display face, so it never needs a way out of it.
        EXPECT_FALSE(needs_fallback_face(canvas, f.text, false)) << f.text;
    }
    // With the display font off there is nothing to fall back from, even for Hangul.
    canvas.display_font = false;
    EXPECT_FALSE(needs_fallback_face(canvas, "한글", true));
}

TEST(CanvasText, JapaneseLabelDrawnInTheDisplayFace)
{
    // Without the registered font the display face could not be drawn, and the comparison below
    // would say nothing about it.
    ASSERT_TRUE(register_panel_font());
    // Both images differ in the display flag alone. The text is bold, as the display face is not
    // used otherwise.
    auto draw = [](bool display) {
        GdiCanvas canvas = make_canvas(600, 100);
        canvas.display_font = display;
        canvas_clear(canvas, rgb(0xFFFFFF));
        canvas_draw_text_plain(canvas, "ヴェルマの日記 2026", { 10, 10, 580, 80 }, 48, true, rgb(0x000000));
        return canvas_finish(std::move(canvas), 0);
    };
    CanvasImage const display = draw(true);
    CanvasImage const ui = draw(false);
    int const display_ink = ink_width(display, 600, 100, { 255, 255, 255, 255 });
    int const ui_ink = ink_width(ui, 600, 100, { 255, 255, 255, 255 });
    EXPECT_GT(display_ink, 200) << "the label is drawn";
    EXPECT_GT(ui_ink, 200);
    // Differing pixels alone could come from a heavier weight, so the ink widths are compared as
    // well.
    EXPECT_NE(display.pixels, ui.pixels);
    // Kana and kanji are one em wide in both faces; the digits are not.
    EXPECT_GE(std::abs(display_ink - ui_ink), 10) << "the display face's glyphs are not the UI face's";

    GdiCanvas canvas = make_canvas(600, 100);
    canvas.display_font = true;
    // This reports the family the glyphs come from, not the face asked for: select_font answers
    // "Yu Gothic UI" where this list has "Noto Sans CJK JP".
    EXPECT_EQ(canvas_text_families(canvas, "ヴェルマの日記", 48, true), (std::vector<std::string> { "Zen Maru Gothic" }));
    EXPECT_EQ(canvas_text_families(canvas, "ヴェルマの日記", 48, false), (std::vector<std::string> { "Noto Sans CJK JP" }));
}

TEST(CanvasText, EachLanguageTakesItsUiFace)
{
    struct Case {
        Lang language;
        std::string_view text;
        std::string_view family;
    };
    // The language alone decides here, as the display font is off, and bold changes nothing about
    // the family. Each list has a single entry, so no character was borrowed from another font.
    for (Case c : { Case { Lang::Ja, "日本語", "Noto Sans CJK JP" }, Case { Lang::En, "English", "Noto Sans" },
             Case { Lang::Ko, "한국어", "Noto Sans CJK KR" }, Case { Lang::ZhHant, "繁體中文", "Noto Sans CJK TC" } }) {
        GdiCanvas canvas = make_canvas(300, 60, c.language);
        EXPECT_EQ(canvas_text_families(canvas, c.text, 30, false), (std::vector<std::string> { std::string(c.family) }))
            << c.text;
        EXPECT_EQ(canvas_text_families(canvas, c.text, 30, true), (std::vector<std::string> { std::string(c.family) }))
            << c.text;
    }

    // A bold Hangul text on a display-font canvas falls back to the UI face at weight 700.
    ASSERT_TRUE(register_panel_font());
    // The display face has no Hangul, so the whole text moves to the Korean UI face rather than
    // mixing two.
    GdiCanvas canvas = make_canvas(300, 60, Lang::Ko);
    canvas.display_font = true;
    EXPECT_EQ(canvas_text_families(canvas, "한글 제목", 30, true), (std::vector<std::string> { "Noto Sans CJK KR" }));
    EXPECT_FALSE(canvas.fallback_active) << "restored after the operation";
    // Sets by hand what a text operation sets only while it runs, so that select_font can be asked
    // which font was used meanwhile.
    canvas.fallback_active = needs_fallback_face(canvas, "한글 제목", true);
    CanvasFont const& font = select_font(canvas, 30, true);
    EXPECT_EQ(font.face, "Malgun Gothic");
    EXPECT_EQ(font.weight, 700);
}

TEST(CanvasText, FittedTextsAndTheOverflowList)
{
    GdiCanvas canvas = make_canvas(400, 200);
    canvas_clear(canvas, rgb(0x000000));
    canvas_draw_text(canvas, "", { 0, 0, 10, 10 }, 30, 24, true, rgb(0xFFFFFF), TextAlign::Left, false);
    EXPECT_EQ(canvas_overflow_count(canvas), 0U) << "an empty text draws and records nothing";
    // A text too long for the canvas is refused before a byte of it is read.
    std::string const small = "x";
    // The view claims 2^31 bytes, one more than a signed 32-bit length can hold, over a string of
    // one. Reading its contents would run past the end, so only the length may be looked at.
    std::string_view const huge(small.data(), std::size_t { 1 } << 31);
    EXPECT_FALSE(text_length_ok(huge));
    canvas_draw_text(canvas, huge, { 0, 0, 10, 10 }, 30, 24, true, rgb(0xFFFFFF), TextAlign::Left, true);
    canvas_draw_text_plain(canvas, huge, { 0, 0, 10, 10 }, 30, true, rgb(0xFFFFFF));
    // A refused text is not an overflow: nothing was laid out, so nothing is recorded.
    EXPECT_EQ(canvas_overflow_count(canvas), 0U);
    // Malformed UTF-8 and a box too large for a layout are drawn without complaint.
    canvas_draw_text(canvas, "a\xFF\xFE"
                             "b",
        { 0, 0, 2'000'000'000, 2'000'000'000 }, 30, 24, true, rgb(0xFFFFFF),
        TextAlign::Left, true);
    // The literal is in two parts because a hex escape takes in all the hex digits that follow,
    // and b is one.
    EXPECT_GT(canvas_text_width(canvas, "a\xFF"
                                        "b",
                  30, false),
        0);
    EXPECT_EQ(canvas_overflow_count(canvas), 0U);

    canvas_draw_text(canvas, "Hi", { 0, 0, 200, 60 }, 30, 24, true, rgb(0xFFFFFF), TextAlign::Centre, false);
    EXPECT_EQ(canvas_overflow_count(canvas), 0U);
    std::string const long_text = "overflowing text that never fits";
    // The box is far too small even at the smallest size allowed, so the text must be recorded.
    // The Japanese one after it, drawn into another box, becomes the second entry.
    canvas_draw_text(canvas, long_text, { 0, 0, 20, 20 }, 31, 24, true, rgb(0xFFFFFF), TextAlign::Left, false);
    canvas_draw_text(canvas, "長い長い日本語の文章が小さな箱に入りません", { 0, 100, 60, 40 }, 30, 20, false, rgb(0xFFFFFF),
        TextAlign::Left, true);
    ASSERT_EQ(canvas_overflow_count(canvas), 2U);

    // A start index at or past the end yields an empty list and removes nothing, so the count
    // below is still 2.
    EXPECT_TRUE(canvas_take_overflow(canvas, 2).empty());
    EXPECT_TRUE(canvas_take_overflow(canvas, 5).empty());
    EXPECT_EQ(canvas_overflow_count(canvas), 2U);
    // Takes the entries from index 1 on and removes them, leaving the English text as the only one
    // recorded.
    EXPECT_EQ(canvas_take_overflow(canvas, 1), (std::vector<std::string> { "長い長い日本語の文章が小さな箱に入りません" }));

    // The guide cards' layout records the text without its break hints, once.
    LinesFit const lines = layout_text_lines(canvas, "あいうえお\u200Bかきくけこ\u200Bさしすせそ", 40, 2, 30, 20, true);
    // When no size fits, the result still has a text and the lowest size allowed, 20, so a caller
    // can draw it anyway.
    EXPECT_FALSE(lines.fits);
    EXPECT_EQ(lines.size, 20);
    EXPECT_EQ(lines.text.find("\u200B"), std::string::npos);
    CanvasImage const image = canvas_finish(std::move(canvas), 0);
    // The list leaves with the finished image in the order of recording. The entry taken out above
    // is gone, and the layout added one although it tried more than one size.
    EXPECT_EQ(image.overflow,
        (std::vector<std::string> { long_text, "あいうえおかきくけこさしすせそ" }));
}

TEST(CanvasText, LabelsAreDrawnInsideTheirBox)
{
    GdiCanvas canvas = make_canvas(300, 120);
    canvas_clear(canvas, rgb(0x000000));
    canvas_draw_label(canvas, "送る", { 50, 20, 200, 80 }, 40, 24, 20, rgb(0xFFFFFF));
    canvas_draw_label(canvas, "とても長いボタンの名前です", { 0, 0, 300, 120 }, 40, 38, 20, rgb(0xFFFFFF));
    draw_card_note(canvas, std::nullopt, true, 20, 120);
    CanvasImage const image = canvas_finish(std::move(canvas), 0);
    // The second name is long for its box, yet labels do not report to the overflow list, and
    // neither does the note.
    EXPECT_TRUE(image.overflow.empty());
    // Measures the ink of the two labels and the note together, so it shows that something was
    // drawn, not how wide each one is.
    EXPECT_GT(ink_width(image, 300, 120, { 0, 0, 0, 255 }), 100);
}

TEST(CanvasRedraw, AnUnchangedPictureMakesNoFontSurfaceOrScaledCopy)
{
    GdiCanvas canvas = make_canvas(400, 200);
    canvas.display_font = true;
    // 4 × 4 pixels of three bytes are 48. The same picture object serves both rounds, as a new one
    // could count as a new picture.
    auto const picture = std::make_shared<Picture const>(Picture { 4, 4, std::vector<std::uint8_t>(48, 90) });
    auto draw = [&] {
        canvas_clear(canvas, rgb(0x12151D));
        canvas_draw_image(canvas, picture, { 10, 10, 100, 80 }, 12);
        canvas_draw_label(canvas, "ヴェルマ", { 120, 10, 260, 80 }, 40, 24, 20, rgb(0xFFFFFF));
        // Bold Hangul on a display-font canvas goes through the fallback, so fonts chosen on that
        // path must be kept as well.
        canvas_draw_text(canvas, "한국어 텍스트", { 10, 100, 380, 90 }, 30, 20, true, rgb(0xFFFFFF), TextAlign::Left, true);
    };
    // The first round may make whatever it needs; the second repeats it exactly and must find all
    // of it kept.
    draw();
    DrawCounters const first = draw_counters();
    draw();
    DrawCounters const second = draw_counters();
    EXPECT_EQ(second.fonts, first.fonts);
    EXPECT_EQ(second.surfaces, first.surfaces);
    EXPECT_EQ(second.scaled_pictures, first.scaled_pictures);
}

TEST(CanvasText, RemeasuredTextsMatchAThreadThatNeverMeasuredThem)
{
    // Measurements are kept per thread. Each row differs from another in one thing a
    // measurement depends on; a kept extent handed to the wrong row would differ from what
    // a thread that never measured anything finds.
    ASSERT_TRUE(register_panel_font());
    struct Case {
        Lang language;
        bool display_font;
        bool medium_weight;
        std::int32_t size;
        bool bold;
        std::int32_t width;
        bool wrap;
        std::string_view text;
    };
    std::string_view const mixed = "ヴェルマ 한국어 Velmarin と長い文章";
    // The first rows vary wrapping, width, size, weight and language one at a time, including a
    // negative width. The two "ヴェルマ" rows differ only in the face, and the last two only in their
    // final letter, so a text's length is not enough to tell it from another.
    Case const cases[] = {
        { Lang::Ja, false, false, 30, false, 120, false, mixed },
        { Lang::Ja, false, false, 30, false, 120, true, mixed },
        { Lang::Ja, false, false, 30, false, 240, true, mixed },
        { Lang::Ja, false, false, 30, false, -5, true, mixed },
        { Lang::Ja, false, false, 24, false, 120, true, mixed },
        { Lang::Ja, false, false, 30, true, 120, true, mixed },
        { Lang::Ja, false, true, 30, false, 120, true, mixed },
        { Lang::Ja, true, false, 30, true, 120, true, "ヴェルマ" },
        { Lang::Ja, false, false, 30, true, 120, true, "ヴェルマ" },
        { Lang::Ko, false, false, 30, false, 120, true, mixed },
        { Lang::ZhHant, false, false, 30, false, 120, true, mixed },
        { Lang::En, false, false, 30, false, 120, true, "Velmarin" },
        { Lang::En, false, false, 30, false, 120, true, "Velmarim" },
    };
    // Makes a new canvas for each measurement, so nothing can be carried over in the canvas
    // itself.
    auto measure = [](Case const& c) {
        GdiCanvas canvas = make_canvas(200, 100, c.language);
        canvas.display_font = c.display_font;
        canvas.medium_weight = c.medium_weight;
        return measure_text(canvas, select_font(canvas, c.size, c.bold), c.text, c.width, c.wrap);
    };
    auto measure_all = [&] {
        std::vector<TextExtent> extents;
        for (Case const& c : cases) {
            extents.push_back(measure(c));
        }
        return extents;
    };
    // The first pass can already go wrong if one row is given another's extent; the second is
    // answered with those extents kept.
    std::vector<TextExtent> const first = measure_all();
    std::vector<TextExtent> const again = measure_all();
    // Each row alone on a thread of its own, which has kept nothing.
    std::vector<TextExtent> fresh;
    for (Case const& c : cases) {
        // Joining at once means that one thread at a time touches the vector, and the results stay
        // in the order of the rows.
        std::thread([&] { fresh.push_back(measure(c)); }).join();
    }
    // Has to stop the test on a mismatch, because the loop below indexes all three lists by the
    // same row number.
    ASSERT_EQ(fresh.size(), std::size(cases));
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(first[i], fresh[i]) << "row " << i;
        EXPECT_EQ(again[i], fresh[i]) << "row " << i;
    }
}

TEST(ComposeLayers, PastesWithoutBlendingAndClips)
{
    // Every byte of the frame is 9, alpha included, so a byte that is no longer 9 was written by a
    // layer.
    std::vector<std::uint8_t> const base(12 * 12 * 4, 9);
    std::vector<std::uint8_t> layer(20 * 20 * 4, 0); // fully transparent pixels
    for (int i = 0; i < 20 * 20; ++i) {
        // Red holds the pixel's column, which later tells where each layer column landed. The
        // other bytes, alpha among them, stay 0.
        layer[static_cast<std::size_t>(i) * 4] = static_cast<std::uint8_t>(i % 20);
    }
    // At -10 the first layer covers columns and rows 0 to 9 with its own 10 to 19. The second lies
    // wholly outside the 12 × 12 frame and must be skipped without writing past its end.
    std::array const layers { ImageLayer { layer, -10, -10, 20, 20 }, ImageLayer { layer, 100, 100, 20, 20 } };
    auto const frame = compose_layers(base, 12, 12, layers);
    ASSERT_EQ(frame.size(), base.size());
    auto at = [&](int x, int y, int k) { return frame[(static_cast<std::size_t>(y) * 12 + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(k)]; };
    EXPECT_EQ(at(0, 0, 0), 10) << "the layer's column 10 lands on column 0";
    EXPECT_EQ(at(0, 0, 3), 0) << "its transparent alpha replaces the frame's";
    // Column 9 of the frame is the layer's last column, 19. One step further right or down the
    // frame keeps its 9.
    EXPECT_EQ(at(9, 9, 0), 19);
    EXPECT_EQ(at(10, 0, 0), 9) << "right of the layer";
    EXPECT_EQ(at(0, 10, 3), 9) << "below the layer";
}

}
}
