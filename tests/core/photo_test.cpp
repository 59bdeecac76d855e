// SPDX-License-Identifier: MIT
#include "core/photo.h"

#include "support/media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <functional>

using namespace velmarin;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Writes an RGBA PNG whose pixels come from `pixel(x, y)`.
void write_png(fs::path const& path, std::uint32_t width, std::uint32_t height,
    std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> const& pixel)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto p = pixel(x, y);
            std::copy(p.begin(), p.end(), rgba.begin() + (static_cast<std::size_t>(y) * width + x) * 4);
        }
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << image.message;
}

Picture decoded(std::span<std::uint8_t const> bytes)
{
    auto picture = decode_picture(bytes);
    EXPECT_TRUE(picture.has_value()) << (picture ? "" : picture.error().full_text());
    return picture ? *picture : Picture {};
}

// A clock whose sleeps return at once; each sleep may run a hook (the file changing).
class CountingTime final : public TimeSource {
public:
    std::int64_t wall_ms() const override { return 0; }
    std::int64_t monotonic_ms() const override { return slept; }
    using TimeSource::sleep_ms;
    bool sleep_ms(std::int64_t ms, std::stop_token const&) override
    {
        slept += ms;
        ++sleeps;
        if (on_sleep)
            on_sleep(sleeps);
        return true;
    }
    std::int64_t slept { 0 };
    int sleeps { 0 };
    std::function<void(int)> on_sleep;
};

}

TEST(PosterTint, QuadrantMeansOfTheScaledPoster)
{
    TempDir dir;
    write_png(dir / "flat.png", 50, 30, [](auto, auto) { return std::array<std::uint8_t, 4> { 128, 64, 255, 255 }; });
    EXPECT_EQ(poster_tint(dir / "flat.png"), "8040ff,8040ff,8040ff,8040ff");

    // Four coloured quadrants of an odd-sized picture; the middle column and row blend.
    write_png(dir / "quads.png", 64, 64, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        if (y < 32)
            return x < 32 ? std::array<std::uint8_t, 4> { 255, 0, 0, 255 } : std::array<std::uint8_t, 4> { 0, 255, 0, 255 };
        return x < 32 ? std::array<std::uint8_t, 4> { 0, 0, 255, 255 } : std::array<std::uint8_t, 4> { 16, 32, 48, 255 };
    });
    EXPECT_EQ(poster_tint(dir / "quads.png"), "ff0000,00ff00,0000ff,102030");

    // Transparency is dropped, not blended: a fully transparent colour keeps its value.
    write_png(dir / "clear.png", 8, 8, [](auto, auto) { return std::array<std::uint8_t, 4> { 200, 100, 50, 0 }; });
    EXPECT_EQ(poster_tint(dir / "clear.png"), "c86432,c86432,c86432,c86432");

    // The content decides the format, whatever the extension says.
    fs::copy_file(dir / "flat.png", dir / "flat.jpg");
    EXPECT_EQ(poster_tint(dir / "flat.jpg"), "8040ff,8040ff,8040ff,8040ff");

    write_text(dir / "broken.png", "\x89PNG\r\n\x1a\nnot really");
    EXPECT_EQ(poster_tint(dir / "broken.png"), std::nullopt);
    EXPECT_EQ(poster_tint(dir / "missing.png"), std::nullopt);
    write_text(dir / "text.txt", "hello");
    EXPECT_EQ(poster_tint(dir / "text.txt"), std::nullopt);
}

TEST(ScaleArea, EachOutputPixelIsTheMeanOfItsArea)
{
    Picture row { 3, 1, { 0, 0, 0, 90, 90, 90, 180, 180, 180 } };
    // 3 → 2: the middle pixel is split half and half.
    EXPECT_EQ(scale_area(row, 2, 1).rgb, (std::vector<std::uint8_t> { 30, 30, 30, 150, 150, 150 }));
    Picture square { 2, 2, { 10, 0, 0, 20, 0, 0, 30, 0, 0, 41, 0, 0 } };
    EXPECT_EQ(scale_area(square, 1, 1).rgb, (std::vector<std::uint8_t> { 25, 0, 0 })) << "25.25 rounds to 25";
    // Growing repeats each source pixel over the area it covers.
    EXPECT_EQ(scale_area(Picture { 1, 1, { 7, 8, 9 } }, 2, 2).rgb, (std::vector<std::uint8_t> { 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9 }));
}

TEST(EncodeFittedJpeg, FitsTheLongerSideAndKeepsSmallerPictures)
{
    struct Case {
        std::uint32_t width, height, side, want_width, want_height;
    };
    Case const cases[] = {
        { 3000, 2000, 1920, 1920, 1280 },
        { 3000, 2000, 320, 320, 213 },
        { 2000, 3000, 320, 213, 320 },
        { 1000, 1000, 1920, 1000, 1000 },
        { 5000, 2, 320, 320, 1 }, // never below one pixel
    };
    for (auto const& c : cases) {
        Picture picture { c.width, c.height, std::vector<std::uint8_t>(static_cast<std::size_t>(c.width) * c.height * 3, 90) };
        auto jpeg = encode_fitted_jpeg(picture, c.side, 70);
        ASSERT_TRUE(jpeg.has_value()) << jpeg.error().full_text();
        auto back = decoded(*jpeg);
        EXPECT_EQ(back.width, c.want_width) << c.width << "x" << c.height << " in " << c.side;
        EXPECT_EQ(back.height, c.want_height) << c.width << "x" << c.height << " in " << c.side;
    }
    EXPECT_FALSE(encode_fitted_jpeg(Picture {}, 320, 70).has_value());
}

TEST(LoadPhoto, LargeJpegAndSmallDataUrl)
{
    TempDir dir;
    write_png(dir / "VRChat_1x1.png", 3000, 2000, [](std::uint32_t x, std::uint32_t) {
        return std::array<std::uint8_t, 4> { static_cast<std::uint8_t>(x % 256), 100, 200, 128 };
    });
    CountingTime time;
    auto photo = load_photo(dir / "VRChat_1x1.png", time);
    ASSERT_TRUE(photo.has_value()) << photo.error().full_text();
    EXPECT_EQ(time.sleeps, 0);
    auto large = decoded(photo->large);
    EXPECT_EQ(large.width, 1920u);
    EXPECT_EQ(large.height, 1280u);

    std::string const prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(photo->small.starts_with(prefix));
    // Decode the base64 back to check the small picture's size.
    std::string b64 = photo->small.substr(prefix.size());
    std::vector<std::uint8_t> small;
    std::uint32_t bits = 0;
    int count = 0;
    for (char ch : b64) {
        if (ch == '=')
            break;
        auto pos = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(ch);
        ASSERT_NE(pos, std::string_view::npos);
        bits = bits << 6 | static_cast<std::uint32_t>(pos);
        count += 6;
        if (count >= 8) {
            count -= 8;
            small.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    EXPECT_EQ(b64.size() % 4, 0u);
    auto back = decoded(small);
    EXPECT_EQ(back.width, 320u);
    EXPECT_EQ(back.height, 213u);
}

TEST(LoadPhoto, RetriesWhileTheFileIsBeingWritten)
{
    TempDir dir;
    auto path = dir / "VRChat_2x2.png";
    write_text(path, "\x89PNG\r\n\x1a\n"); // header only, as if still being written
    CountingTime time;
    time.on_sleep = [&](int n) {
        if (n == 3)
            write_png(path, 4, 4, [](auto, auto) { return std::array<std::uint8_t, 4> { 1, 2, 3, 255 }; });
    };
    auto photo = load_photo(path, time);
    ASSERT_TRUE(photo.has_value()) << photo.error().full_text();
    EXPECT_EQ(time.sleeps, 3);
    EXPECT_EQ(time.slept, 1500);
}

TEST(LoadPhoto, GivesUpAfterTenAttempts)
{
    TempDir dir;
    auto path = dir / "never.png";
    write_text(path, "not a picture");
    CountingTime time;
    auto photo = load_photo(path, time);
    ASSERT_FALSE(photo.has_value());
    EXPECT_EQ(photo.error().text(), "画像を読み込めませんでした: " + path.string());
    EXPECT_GE(photo.error().chain().size(), 2u) << "the last attempt's failure is the cause";
    EXPECT_EQ(time.sleeps, 9);
    EXPECT_EQ(time.slept, 4500);

    CountingTime quiet;
    EXPECT_EQ(photo_preview(dir / "missing.png", quiet), std::nullopt);
}

// A clip's poster is written before the clip is staged: its preview is one read, and a
// failed read is that read's error.
TEST(ClipPreview, OneReadOfThePoster)
{
    TempDir dir;
    write_png(dir / "poster.png", 640, 360, [](auto, auto) { return std::array<std::uint8_t, 4> { 9, 8, 7, 255 }; });
    auto preview = make_clip_preview(dir / "poster.png");
    ASSERT_TRUE(preview.has_value()) << preview.error().full_text();
    EXPECT_TRUE(preview->starts_with("data:image/jpeg;base64,"));

    write_text(dir / "broken.jpg", "not a picture");
    auto broken = make_clip_preview(dir / "broken.jpg");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().text(), decode_picture_file(dir / "broken.jpg").error().text());
    auto missing = make_clip_preview(dir / "missing.jpg");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), decode_picture_file(dir / "missing.jpg").error().text());
}

TEST(DecodeUntrustedPicture, RefusesLargeOrUnknownPicturesBeforeDecoding)
{
    auto const bytes = [](std::string const& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    struct Case {
        std::string content;
        bool decodes;
        char const* why;
    };
    Case const cases[] = {
        { velmarin::testing::png_header_only(20000, 20000), false, "a side above 8,192 px" },
        { velmarin::testing::png_header_only(8000, 8000), false, "64 megapixels" },
        { velmarin::testing::test_jpeg(8193, 2), false, "a JPEG one pixel too wide" },
        { velmarin::testing::test_jpeg(8192, 2), true, "the largest side allowed" },
        { "not a picture at all", false, "unknown content" },
        { velmarin::testing::test_jpeg(64, 48).substr(0, 200), false, "a truncated JPEG" },
    };
    for (Case const& c : cases) {
        auto const content = bytes(c.content);
        auto const picture = decode_untrusted_picture(content);
        EXPECT_EQ(picture.has_value(), c.decodes) << c.why;
    }
    auto const refused = decode_untrusted_picture(bytes(velmarin::testing::png_header_only(20000, 20000)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().full_text().find("20000x20000"), std::string::npos)
        << "the header's size is refused, not the missing picture data: " << refused.error().full_text();
}
