// SPDX-License-Identifier: MIT
// The invite codes: drawn codes are read back by a real QR reader (zbarimg), the chosen
// version and level are checked against the published character capacities, and the
// placement of the symbol in its rect is checked in pixels.
#include "app/vr/spatial/qr_code.h"

#include "core/draw/png_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

namespace velmarin::vr::qr_code_tests {
namespace {

using draw::PixelRect;

// Characters a symbol holds per version (1 to 10, and 40) and level (M, Q, H), per mode:
// the capacity table of the QR code standard, written out independently of the encoder's
// codeword tables.
struct Capacity {
    std::int32_t version;
    std::array<std::int32_t, 3> numeric;
    std::array<std::int32_t, 3> alphanumeric;
    std::array<std::int32_t, 3> byte;
};
constexpr std::array<Capacity, 11> capacities { {
    { 1, { 34, 27, 17 }, { 20, 16, 10 }, { 14, 11, 7 } },
    { 2, { 63, 48, 34 }, { 38, 29, 20 }, { 26, 20, 14 } },
    { 3, { 101, 77, 58 }, { 61, 47, 35 }, { 42, 32, 24 } },
    { 4, { 149, 111, 82 }, { 90, 67, 50 }, { 62, 46, 34 } },
    { 5, { 202, 144, 106 }, { 122, 87, 64 }, { 84, 60, 44 } },
    { 6, { 255, 178, 139 }, { 154, 108, 84 }, { 106, 74, 58 } },
    { 7, { 293, 207, 154 }, { 178, 125, 93 }, { 122, 86, 64 } },
    { 8, { 365, 259, 202 }, { 221, 157, 122 }, { 152, 108, 84 } },
    { 9, { 432, 312, 235 }, { 262, 189, 143 }, { 180, 130, 98 } },
    { 10, { 513, 364, 288 }, { 311, 221, 174 }, { 213, 151, 119 } },
    { 40, { 5596, 3993, 3057 }, { 3391, 2420, 1852 }, { 2331, 1663, 1273 } },
} };

std::int32_t capacity_of(Capacity const& c, QrMode mode, std::size_t level)
{
    return mode == QrMode::Numeric ? c.numeric[level] : mode == QrMode::Alphanumeric ? c.alphanumeric[level] :
                                                                                       c.byte[level];
}

// The version and level the rule gives from the capacity table: the smallest version at M,
// then Q and H while the text still fits (texts of versions 1 to 10 only).
std::pair<std::int32_t, QrLevel> expected_choice(QrMode mode, std::size_t length)
{
    for (auto const& c : capacities) {
        if (capacity_of(c, mode, 0) < static_cast<std::int32_t>(length))
            continue;
        QrLevel level = QrLevel::M;
        if (capacity_of(c, mode, 1) >= static_cast<std::int32_t>(length)) {
            level = QrLevel::Q;
            if (capacity_of(c, mode, 2) >= static_cast<std::int32_t>(length))
                level = QrLevel::H;
        }
        return { c.version, level };
    }
    return { 0, QrLevel::M };
}

// The level and mask written into the symbol's format area beside the top-left finder.
std::pair<QrLevel, std::int32_t> format_of(QrSymbol const& s)
{
    std::uint32_t bits = 0;
    auto const put = [&](std::int32_t i, std::int32_t column, std::int32_t row) {
        bits |= static_cast<std::uint32_t>(s.dark(row, column)) << i;
    };
    for (std::int32_t i = 0; i <= 5; ++i)
        put(i, 8, i);
    put(6, 8, 7);
    put(7, 8, 8);
    put(8, 7, 8);
    for (std::int32_t i = 9; i < 15; ++i)
        put(i, 14 - i, 8);
    bits ^= 0x5412;
    std::uint32_t const level_bits = bits >> 13;
    QrLevel const level = level_bits == 0 ? QrLevel::M : level_bits == 3 ? QrLevel::Q :
                                                                           QrLevel::H;
    EXPECT_NE(level_bits, 1U) << "level L is never chosen";
    return { level, static_cast<std::int32_t>((bits >> 10) & 7) };
}

std::string level_name(QrLevel level) { return std::array { "M", "Q", "H" }[static_cast<std::size_t>(level)]; }

constexpr draw::Colour grey = 0x808080;

draw::GdiCanvas grey_canvas(std::int32_t w, std::int32_t h)
{
    auto canvas = draw::canvas_new(w, h, Lang::En);
    EXPECT_TRUE(canvas);
    draw::canvas_clear(*canvas, grey);
    return std::move(*canvas);
}

std::array<std::uint8_t, 3> pixel_at(draw::GdiCanvas& canvas, std::int32_t x, std::int32_t y)
{
    auto const px = draw::canvas_pixels(canvas);
    auto const i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width()) + static_cast<std::size_t>(x)) * 4;
    return { px[i], px[i + 1], px[i + 2] };
}

constexpr std::array<std::uint8_t, 3> white { 255, 255, 255 };
constexpr std::array<std::uint8_t, 3> black { 0, 0, 0 };
constexpr std::array<std::uint8_t, 3> grey_px { 128, 128, 128 };

// Draws the code of `text` on a white picture with a margin, writes it as a PNG file and
// returns what zbarimg reads from it (none when it reads nothing).
std::optional<std::string> read_back(std::filesystem::path const& file, std::string_view text)
{
    auto const symbol = qr_encode(text);
    if (!symbol)
        return std::nullopt;
    std::int32_t const module = symbol->size > 100 ? 3 : 4;
    std::int32_t const side = (symbol->size + 4) * module + 40;
    auto canvas = draw::canvas_new(side, side, Lang::En);
    if (!canvas)
        return std::nullopt;
    draw::canvas_clear(*canvas, 0xFFFFFF);
    draw_qr_code(*canvas, text, { 20, 20, side - 40, side - 40 });
    auto const px = draw::canvas_pixels(*canvas);
    std::vector<std::uint8_t> rgba(px.begin(), px.end());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        std::swap(rgba[i], rgba[i + 2]);
        rgba[i + 3] = 255;
    }
    if (!draw::write_png_rgba(file, rgba, static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side)))
        return std::nullopt;
    auto const out = testing::run_command({ "zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", "-Sqrcode.binary", file.string() },
        std::chrono::seconds(60));
    if (out.status != 0 || out.out.empty() || out.out.back() != '\n')
        return std::nullopt;
    return out.out.substr(0, out.out.size() - 1);
}

bool have_reader() { return testing::run_command({ "zbarimg", "--version" }).status == 0; }

TEST(QrCode, ModeIsChosenFromTheWholeText)
{
    struct Case {
        std::string_view text;
        QrMode mode;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "", QrMode::None },
             { "0123456789", QrMode::Numeric },
             { "HTTPS://EXAMPLE.TEST/JOIN/AB12", QrMode::Alphanumeric },
             { "A1 $%*+-./:", QrMode::Alphanumeric },
             { "12 34", QrMode::Alphanumeric },
             { "https://example.test/join/Ab12", QrMode::Byte },
             { "ABCDEFg", QrMode::Byte },
             { "AB#", QrMode::Byte },
             { "12\n", QrMode::Byte },
             { "\xE6\x97\xA5\xE6\x9C\xAC", QrMode::Byte },
         }) {
        EXPECT_EQ(qr_mode_of(c.text), c.mode) << c.text;
        auto const symbol = qr_encode(c.text);
        ASSERT_TRUE(symbol) << c.text;
        EXPECT_EQ(symbol->mode, c.mode) << c.text;
    }
}

TEST(QrCode, VersionAndLevelFollowTheCapacities)
{
    // Lengths at and just past the capacities of each mode, up to version 40.
    struct Case {
        char fill;
        std::size_t length;
        std::int32_t version; // 0: too long for any version
        QrLevel level;
    };
    for (auto const& c : std::initializer_list<Case> {
             { 'a', 7, 1, QrLevel::H },
             { 'a', 8, 1, QrLevel::Q },
             { 'a', 12, 1, QrLevel::M },
             { 'a', 14, 1, QrLevel::M },
             { 'a', 15, 2, QrLevel::Q },
             { 'a', 30, 3, QrLevel::Q },
             { 'a', 152, 8, QrLevel::M },
             { 'a', 153, 9, QrLevel::M },
             { 'a', 2331, 40, QrLevel::M },
             { 'a', 2332, 0, QrLevel::M },
             { 'A', 20, 1, QrLevel::M },
             { 'A', 21, 2, QrLevel::Q },
             { 'A', 3391, 40, QrLevel::M },
             { 'A', 3392, 0, QrLevel::M },
             { '7', 17, 1, QrLevel::H },
             { '7', 34, 1, QrLevel::M },
             { '7', 35, 2, QrLevel::Q },
             { '7', 5596, 40, QrLevel::M },
             { '7', 5597, 0, QrLevel::M },
         }) {
        std::string const text(c.length, c.fill);
        auto const symbol = qr_encode(text);
        if (c.version == 0) {
            EXPECT_FALSE(symbol) << c.fill << " x " << c.length;
            continue;
        }
        ASSERT_TRUE(symbol) << c.fill << " x " << c.length;
        EXPECT_EQ(symbol->version, c.version) << c.fill << " x " << c.length;
        EXPECT_EQ(symbol->level, c.level) << c.fill << " x " << c.length;
        EXPECT_EQ(symbol->size, c.version * 4 + 17);
        EXPECT_EQ(format_of(*symbol), std::make_pair(symbol->level, symbol->mask)) << c.fill << " x " << c.length;
    }
}

TEST(QrCode, EmptyTextIsAVersionOneSymbolAtLevelH)
{
    auto const symbol = qr_encode("");
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->version, 1);
    EXPECT_EQ(symbol->size, 21);
    EXPECT_EQ(symbol->level, QrLevel::H);
    EXPECT_EQ(format_of(*symbol).first, QrLevel::H);

    auto canvas = grey_canvas(100, 100);
    draw_qr_code(canvas, "", { 0, 0, 100, 100 });
    // 100 / 25 = 4 px modules: the white square from (0, 0) to (99, 99), the finder's
    // corner module at (8, 8).
    EXPECT_EQ(pixel_at(canvas, 0, 0), white);
    EXPECT_EQ(pixel_at(canvas, 99, 99), white);
    EXPECT_EQ(pixel_at(canvas, 8, 8), black);
}

TEST(QrCode, TooLongTextDrawsNothing)
{
    auto canvas = grey_canvas(64, 64);
    draw_qr_code(canvas, std::string(2332, 'x'), { 0, 0, 64, 64 });
    for (std::int32_t y = 0; y < 64; y += 7) {
        for (std::int32_t x = 0; x < 64; x += 7)
            ASSERT_EQ(pixel_at(canvas, x, y), grey_px) << x << "," << y;
    }
}

TEST(QrCode, PlacementUsesWholePixelModulesCentredInTheRect)
{
    struct Case {
        PixelRect rect;
        std::int32_t size;
        QrPlacement expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { { 10, 20, 368, 368 }, 29, { 11, 12, 22, 363 } },
             { { 10, 20, 20, 20 }, 21, { 1, 8, 18, 25 } }, // narrower than the symbol: centred, reaching out
             { { 0, 0, 49, 49 }, 21, { 1, 12, 12, 25 } },  // 49 / 25 = 1
             { { 0, 0, 50, 100 }, 21, { 2, 0, 25, 50 } },  // the smaller side sets the module
             { { 0, 0, 0, 0 }, 21, { 1, -12, -12, 25 } },  // truncating toward zero
             { { 0, 0, 724, 724 }, 177, { 4, 0, 0, 724 } },
         }) {
        auto const p = qr_placement(c.rect, c.size);
        EXPECT_EQ(std::tuple(p.module, p.left, p.top, p.side),
            std::tuple(c.expected.module, c.expected.left, c.expected.top, c.expected.side))
            << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h << " n=" << c.size;
    }
}

TEST(QrCode, VersionThreeInA368PixelRectDrawsElevenPixelModules)
{
    std::string const text(30, 'q'); // byte mode, version 3
    auto const symbol = qr_encode(text);
    ASSERT_TRUE(symbol);
    ASSERT_EQ(symbol->version, 3);

    auto canvas = grey_canvas(400, 400);
    draw_qr_code(canvas, text, { 10, 20, 368, 368 });
    // The white square (12, 22) to (374, 384), 363 px.
    EXPECT_EQ(pixel_at(canvas, 11, 22), grey_px);
    EXPECT_EQ(pixel_at(canvas, 12, 21), grey_px);
    EXPECT_EQ(pixel_at(canvas, 12, 22), white);
    EXPECT_EQ(pixel_at(canvas, 374, 384), white);
    EXPECT_EQ(pixel_at(canvas, 375, 384), grey_px);
    EXPECT_EQ(pixel_at(canvas, 374, 385), grey_px);
    // Two modules of quiet zone, then the finder: 7 dark modules of 11 px on its top row,
    // its light ring one module in.
    EXPECT_EQ(pixel_at(canvas, 33, 43), white);
    EXPECT_EQ(pixel_at(canvas, 34, 44), black);
    EXPECT_EQ(pixel_at(canvas, 34 + 7 * 11 - 1, 44), black);
    EXPECT_EQ(pixel_at(canvas, 34 + 7 * 11, 44), white);
    EXPECT_EQ(pixel_at(canvas, 34 + 11, 44 + 11), white);
    EXPECT_EQ(pixel_at(canvas, 34 + 22, 44 + 22), black);
    // Every module is drawn as an 11 px square: compare each module's corners with its
    // centre.
    for (std::int32_t r = 0; r < symbol->size; ++r) {
        for (std::int32_t c = 0; c < symbol->size; ++c) {
            auto const expected = symbol->dark(r, c) ? black : white;
            std::int32_t const x = 34 + c * 11;
            std::int32_t const y = 44 + r * 11;
            ASSERT_EQ(pixel_at(canvas, x, y), expected) << r << "," << c;
            ASSERT_EQ(pixel_at(canvas, x + 10, y + 10), expected) << r << "," << c;
        }
    }
}

TEST(QrCode, SameTextGivesTheSamePixels)
{
    std::string const text = "https://example.test/join/Ab12";
    auto a = grey_canvas(200, 200);
    auto b = grey_canvas(200, 200);
    draw_qr_code(a, text, { 0, 0, 200, 200 });
    draw_qr_code(b, text, { 0, 0, 200, 200 });
    auto const pa = draw::canvas_pixels(a);
    auto const pb = draw::canvas_pixels(b);
    EXPECT_TRUE(std::equal(pa.begin(), pa.end(), pb.begin(), pb.end()));
}

TEST(QrCode, InviteLinksReadBackExactly)
{
    if (!have_reader())
        GTEST_SKIP() << "zbarimg is not installed (scripts/setup installs it)";
    testing::TempDir dir;
    // Both cases of the link: byte and alphanumeric mode, never changed in case; and the
    // long texts that reach the larger versions and their block layouts.
    std::vector<std::string> texts { "https://example.test/join/Ab12", "HTTPS://EXAMPLE.TEST/JOIN/AB12" };
    for (std::size_t length : { 213U, 500U, 1000U, 2331U })
        texts.push_back(std::string(length, 'k').replace(0, 12, "https://ex/?"));
    texts.push_back(std::string(5596, '3'));
    texts.push_back(std::string(3391, 'Z'));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto const symbol = qr_encode(texts[i]);
        ASSERT_TRUE(symbol) << i;
        EXPECT_EQ(read_back(dir / ("invite" + std::to_string(i) + ".png"), texts[i]), texts[i])
            << "version " << symbol->version << " level " << level_name(symbol->level) << " mask " << symbol->mask;
    }
}

// A random text of `length` bytes in one of four kinds: digits, the 45 alphanumeric
// characters, printable ASCII, or ASCII mixed with Japanese and Korean characters.
std::string random_text(std::mt19937& rng, std::size_t length)
{
    static constexpr std::string_view alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    static constexpr std::array<std::string_view, 6> wide { "\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE3\x81\x82", "\xEA\xB0\x80",
        "\xED\x95\x9C", "\xE8\xAA\x9E" };
    std::uniform_int_distribution<int> kind_of(0, 3);
    int const kind = kind_of(rng);
    std::string text;
    while (text.size() < length) {
        switch (kind) {
        case 0:
            text += static_cast<char>('0' + rng() % 10);
            break;
        case 1:
            text += alnum[rng() % alnum.size()];
            break;
        case 2:
            text += static_cast<char>(' ' + rng() % 95);
            break;
        default:
            if (rng() % 3 == 0 && text.size() + 3 <= length)
                text += wide[rng() % wide.size()];
            else
                text += static_cast<char>('a' + rng() % 26);
            break;
        }
    }
    return text;
}

TEST(QrCode, RandomTextsReadBackWithTheRightVersionAndLevel)
{
    if (!have_reader())
        GTEST_SKIP() << "zbarimg is not installed (scripts/setup installs it)";
    testing::TempDir dir;
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<std::size_t> length_of(1, 150);
    std::map<std::string, int> seen; // "version level" combinations met
    for (int i = 0; i < 200; ++i) {
        std::string const text = random_text(rng, length_of(rng));
        auto const symbol = qr_encode(text);
        ASSERT_TRUE(symbol) << text;
        auto const [version, level] = expected_choice(symbol->mode, text.size());
        EXPECT_EQ(symbol->version, version) << text;
        EXPECT_EQ(symbol->level, level) << text;
        EXPECT_EQ(format_of(*symbol), std::make_pair(symbol->level, symbol->mask)) << text;
        EXPECT_EQ(read_back(dir / ("random" + std::to_string(i) + ".png"), text), text)
            << "version " << symbol->version << " level " << level_name(symbol->level) << " mask " << symbol->mask;
        ++seen[std::to_string(symbol->version) + level_name(symbol->level)];
    }
    // The texts reach all three levels and several versions.
    EXPECT_GE(seen.size(), 10U);
}

}
}
