// SPDX-License-Identifier: MIT
#include "app/vr/preview/phone_body.h"
#include "app/vr/spatial/ui_list.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmarin::vr;

namespace {

// Checks the phone model's parts and the pictures painted on them, by building textures from
// phone_body() and reading single pixels back. The tests pick parts by index, so they depend on
// the order the first test pins: frame, back, right, left, top, bottom, then the corner strips.
// Expected colours come either from shimmer_colour, converted to bytes here, or from comparing one
// pixel with another.
std::array<std::uint8_t, 4> pixel(PhoneBodyTexture const& texture, std::uint32_t x, std::uint32_t y)
{
    // Pixels are stored row by row with four bytes each. Nothing checks the range, so x and y must
    // lie inside the texture.
    auto const* p = &texture.pixels[(static_cast<std::size_t>(y) * texture.width + x) * 4];
    return { p[0], p[1], p[2], p[3] };
}

// Clamping comes first because a value outside 0 to 1 would not fit a byte. Rounding is to
// nearest, so 0.5 gives 127.5 and then 128.
std::uint8_t byte_of(float c) { return static_cast<std::uint8_t>(std::lround(255.0F * std::clamp(c, 0.0F, 1.0F))); }

}

TEST(PhoneBody, EighteenPartsWithTheirKindsSizesAndTextureSizes)
{
    auto const parts = phone_body();
    // Asserted rather than expected, because the code below indexes up to part 17.
    ASSERT_EQ(parts.size(), 18U);
    struct Case {
        PhoneBodyKind kind;
        std::string_view name;
        std::uint32_t width;
        std::uint32_t height;
    };
    Case const cases[] = {
        { PhoneBodyKind::Frame, "Frame", 380, 660 },
        { PhoneBodyKind::Back, "Back", 380, 660 },
        { PhoneBodyKind::SideRight, "SideRight", 24, 444 },
        { PhoneBodyKind::SideLeft, "SideLeft", 24, 444 },
        { PhoneBodyKind::Top, "Top", 24, 234 },
        { PhoneBodyKind::Bottom, "Bottom", 24, 234 },
        { PhoneBodyKind::Corner, "Corner", 24, 14 },
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Parts 6 to 17 all use the last row, so the twelve corner strips share one kind and one
        // size.
        auto const& c = cases[std::min<std::size_t>(i, 6)];
        EXPECT_EQ(parts[i].kind, c.kind) << i;
        EXPECT_EQ(phone_body_kind_name(parts[i].kind), c.name);
        auto const texture = phone_body_texture(parts[i]);
        EXPECT_EQ(texture.width, c.width) << i;
        EXPECT_EQ(texture.height, c.height) << i;
        EXPECT_EQ(texture.pixels.size(), std::size_t(c.width) * c.height * 4);
    }
    // The first corner strip sits 15° round the first corner, on the rounding's circle.
    float const theta = 15.0F * 3.14159265F / 180.0F;
    // The last column of the pose holds the position. With cos 15° about 0.966, x comes to roughly
    // 0.0469.
    EXPECT_NEAR(parts[6].pose[0][3], 0.039F + 0.00821037F * std::cos(theta), 1e-6F);
    EXPECT_NEAR(parts[6].pose[1][3], 0.074F + 0.00821037F * std::sin(theta), 1e-6F);
    EXPECT_NEAR(parts[17].pose[0][3], 0.039F + 0.00821037F * std::cos(theta * 23), 1e-6F) << "last strip at 345°";
}

TEST(PhoneBody, CornerStripsAreOnlyTheShimmerAcross)
{
    auto const texture = phone_body_texture(phone_body()[6]);
    for (std::uint32_t x = 0; x < texture.width; ++x) {
        // The colour is sampled at pixel centres, so column 0 reads 0.5 / 24, about 0.021.
        // Sampling at the left edge would shift the bytes.
        auto const colour = shimmer_colour((static_cast<float>(x) + 0.5F) / 24.0F);
        for (std::uint32_t y = 0; y < texture.height; ++y)
            EXPECT_EQ(pixel(texture, x, y), (std::array<std::uint8_t, 4> { byte_of(colour.r), byte_of(colour.g), byte_of(colour.b), 255 }))
                << x << "," << y;
    }
}

TEST(PhoneBody, FrameAndBackAreCutAtTheirRoundedCorners)
{
    auto const parts = phone_body();
    for (std::size_t i : { 0U, 1U }) {
        auto const texture = phone_body_texture(parts[i]);
        // The colour bytes must be zero as well as the alpha outside the rounding.
        EXPECT_EQ(pixel(texture, 0, 0), (std::array<std::uint8_t, 4> { 0, 0, 0, 0 })) << i;
        EXPECT_EQ(pixel(texture, 379, 659), (std::array<std::uint8_t, 4> { 0, 0, 0, 0 })) << i;
        EXPECT_EQ(pixel(texture, 190, 330)[3], 255) << i;
        EXPECT_EQ(pixel(texture, 190, 0)[3], 255) << "the straight edge is covered: " << i;
    }
    // The back's middle is the diagonal colour, #3B3E46 towards #1F2126 halfway.
    auto const back = phone_body_texture(parts[1]);
    auto const middle = pixel(back, 250, 500);
    EXPECT_LT(middle[0], 0x3B);
    EXPECT_GT(middle[0], 0x1F);
    // The flash is light.
    EXPECT_GT(pixel(back, 110, 90)[0], 200);
}

TEST(PhoneBody, SidesHaveButtonsAndTheBottomItsPort)
{
    auto const parts = phone_body();
    auto const right = phone_body_texture(parts[2]);
    auto const plain = phone_body_texture(parts[4]); // the top has no button
    // Inside the right side's button (v 0.27 to 0.38) the colour is lifted from the plain
    // shimmer; its ends are dark lines.
    auto const in_button = pixel(right, 12, static_cast<std::uint32_t>(0.33 * 444));
    auto const above = pixel(right, 12, 20);
    EXPECT_NE(in_button, above);
    // The two textures are 444 and 234 rows high, yet the same column matches, because the plain
    // shimmer changes only across the width.
    EXPECT_EQ(above, pixel(plain, 12, 20));
    // 0.27 * 444 is cut to row 119, right at the button's upper end.
    EXPECT_LT(pixel(right, 12, static_cast<std::uint32_t>(0.27 * 444))[0], above[0]);
    auto const bottom = phone_body_texture(parts[5]);
    // Column 12 and row 117 are the middle of the 24 by 234 texture.
    auto const port = pixel(bottom, 12, 117);
    EXPECT_LT(port[0], 20) << "the port is near (12, 13, 16)";
}

TEST(PhoneBody, APartTooThinForOnePixelStillGetsOneRow)
{
    PhoneBodyPart part;
    part.kind = PhoneBodyKind::Top;
    // A width of 0.008 gives 24 pixels, or 3000 per unit, so a height of 0.0001 is only 0.3 of a
    // pixel and has to be raised to one row.
    part.width = 0.008F;
    part.height = 0.0001F;
    auto const texture = phone_body_texture(part);
    EXPECT_EQ(texture.width, 24U);
    EXPECT_EQ(texture.height, 1U);
    part.kind = PhoneBodyKind::Frame;
    part.width = 1e30F;
    // Only the size is asked for, since a texture this wide could not be allocated. The limit
    // matters because converting an out-of-range float to an integer is undefined in C++.
    EXPECT_EQ(phone_body_texture_size(part).first, 0xFFFFFFFFU) << "saturates";
}
