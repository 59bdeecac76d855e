// SPDX-License-Identifier: MIT
// The panel's real pages through the drawer, with the program's pinned faces: the invite
// code of the group page read back by a QR reader, what a scroll or a hover repaints on
// Home, and a home of ten thousand tiles.
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/spatial_screen.h"
#include "core/draw/fonts.h"
#include "core/draw/png_file.h"
#include "spatial_samples.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmarin::vr::spatial_pictures_tests {
namespace {

namespace fs = std::filesystem;

/// The drawer's whole panel picture as straight R, G, B, A pixels with its rounded corners.
std::vector<std::uint8_t> whole_picture(SpatialDrawer& drawer)
{
    // The crop covers the full width and height of the canvas, so no pixel moves and just the
    // corner mask changes the result.
    auto tile = draw::crop_rounded(draw::canvas_pixels(drawer.canvas), spatial_width, spatial_height,
        { 0, 0, spatial_width, spatial_height }, drawer.corners.get());
    // The canvas pixels come with blue first. Swapping bytes 0 and 2 of each four-byte pixel gives
    // the order write_png_rgba takes, while green and alpha stay in place.
    for (std::size_t i = 0; i < tile.pixels.size(); i += 4)
        std::swap(tile.pixels[i], tile.pixels[i + 2]);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // pixel buffer would be copied.
    return std::move(tile.pixels);
}

// GoogleTest builds a new fixture for each test, so no test sees another's font setup files or
// pictures in m_dir.
class SpatialPictures : public ::testing::Test {
protected:
    // This runs before the test body, so the fonts are configured before a test makes its drawer.
    // A fatal assertion here also keeps the body from running.
    void SetUp() override
    {
        ASSERT_TRUE(draw::install_font_config(m_dir / "fontconfig"));
        fs::create_directories(m_dir / "out");
    }

    testing::TempDir m_dir;
};

TEST_F(SpatialPictures, GroupInviteCodeReadsBackAsTheLink)
{
    // A missing reader makes this a skip and not a failure, since the check needs an external
    // program to decode the picture.
    if (::velmarin::testing::run_command({ "zbarimg", "--version" }).status != 0)
        GTEST_SKIP() << "zbarimg is not installed (scripts/setup installs it)";
    // The loop stops at the first group page that has an invite link and returns after checking
    // it. The failure below the loop is therefore reached only when the samples hold no such page.
    for (auto const& [name, view] : samples::views(Lang::En)) {
        auto const* group = std::get_if<HomeScreenGroup>(&view.screen);
        if (group == nullptr || !group->invite_link)
            continue;
        auto drawer = spatial_drawer_new();
        ASSERT_TRUE(drawer);
        auto const frame = spatial_draw(*drawer, view);
        ASSERT_TRUE(frame);
        fs::path const file = m_dir / "group.png";
        ASSERT_TRUE(draw::write_png_rgba(file, whole_picture(*drawer), spatial_width, spatial_height));
        // All code kinds are turned off and then QR alone is turned on, so no other pattern on the
        // page can be read as a barcode. Raw quiet output leaves just the decoded text and a line
        // end, which is why the expected link has a newline added.
        auto const out = ::velmarin::testing::run_command(
            { "zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", "-Sqrcode.binary", file.string() }, std::chrono::seconds(60));
        EXPECT_EQ(out.out, *group->invite_link + "\n");
        return;
    }
    FAIL() << "no sample group page with an invite link";
}

TEST_F(SpatialPictures, HomeRepaintsOnlyWhatAScrollOrAHoverChanges)
{
    SpatialView view = samples::base_view(Lang::En);
    HomeScreenHome home;
    home.title = "10/21";
    home.log_title = "Mine";
    home.load = LoadState::Loaded;
    // Nine tiles are enough to overflow the scroll window, which the content_range check below
    // confirms. The remainder by 6 keeps the media names within the six posters that base_view
    // provides.
    for (int i = 0; i < 9; ++i)
        home.tiles.push_back(samples::tile("P" + std::to_string(i), 1, "/media/sample" + std::to_string(i % 6)));
    view.screen = home;
    auto drawer = spatial_drawer_new();
    ASSERT_TRUE(drawer);
    auto frame = spatial_draw(*drawer, view);
    ASSERT_TRUE(frame);
    ASSERT_GT(frame->content_range, 0);

    // With no range to scroll in, this offset could not change the picture, so the range is
    // asserted first.
    view.content_scroll = 120;
    frame = spatial_draw(*drawer, view);
    ASSERT_TRUE(frame);
    // A scroll repaints the fourth region alone. A full repaint or a second patch would mean that
    // the unchanged header, list or top bar was drawn again.
    ASSERT_EQ(frame->patches.size(), 1U);
    EXPECT_EQ(frame->patches[0].x, spatial_regions[3].x);
    EXPECT_EQ(frame->patches[0].y, spatial_regions[3].y);
    EXPECT_FALSE(frame->full);

    // Hovering the first enabled target that is not a clip tile: one patch over it.
    auto const found = std::find_if(frame->hit_zones.begin(), frame->hit_zones.end(), [](HitZone const& z) {
        return z.enabled == 1 && z.action.code() != static_cast<std::uint8_t>(PageAction::Tile);
    });
    ASSERT_NE(found, frame->hit_zones.end());
    // The zone is copied because found points into the current frame, which the next draw
    // replaces.
    HitZone const target = *found;
    view.hover_action = target.action;
    frame = spatial_draw(*drawer, view);
    ASSERT_TRUE(frame);
    // A hover leaves the base picture alone and reports its change through highlight_patches, so
    // patches has to be empty here.
    EXPECT_TRUE(frame->patches.empty());
    ASSERT_EQ(frame->highlight_patches.size(), 1U);
    EXPECT_EQ(frame->highlight_patches[0].x, target.x);
    EXPECT_EQ(frame->highlight_patches[0].w, target.w);
    // Drawing the same view twice yields no frame the second time, because nothing has changed
    // since the last draw.
    EXPECT_FALSE(spatial_draw(*drawer, view));
}

TEST_F(SpatialPictures, TenThousandTilesDrawWithinABoundedScrollCanvas)
{
    SpatialView view = samples::base_view(Lang::En);
    HomeScreenHome home;
    home.title = "10/21";
    home.log_title = "Mine";
    home.load = LoadState::Loaded;
    for (int i = 0; i < 10'000; ++i)
        home.tiles.push_back(samples::tile("P" + std::to_string(i), 1, "/media/sample" + std::to_string(i % 6)));
    view.screen = home;
    auto drawer = spatial_drawer_new();
    ASSERT_TRUE(drawer);
    // The offsets are the top, a place inside the content and a place far past its end. At 306
    // rows per pair of tiles the content is 1,529,984 rows high, so 777,777 is inside it and
    // 1,000,000,000 is not.
    for (std::int32_t const offset : { 0, 777'777, 1'000'000'000 }) {
        view.content_scroll = offset;
        auto const frame = spatial_draw(*drawer, view);
        ASSERT_TRUE(frame) << offset;
        ASSERT_TRUE(drawer->scroll_canvas) << offset;
        // The canvas keeps the same height at each offset, so memory does not grow with the number
        // of tiles.
        EXPECT_EQ(drawer->scroll_canvas->height(), max_scroll_canvas_rows) << offset;
        // The canvas holds a slice of the content starting at scroll_top. A slice that began below
        // the requested offset would miss the first rows to show.
        EXPECT_LE(drawer->scroll_top, std::max(0, offset)) << offset;
    }
}

}
}
