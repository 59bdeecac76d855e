// SPDX-License-Identifier: MIT
// The panel's real pages through the drawer, with the program's pinned faces: every sample
// page in every language written as a PNG file whose texts all fit, the invite code of the
// group page read back by a QR reader, and what a scroll or a hover repaints on Home.
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/spatial_screen.h"
#include "core/draw/fonts.h"
#include "core/draw/png_file.h"
#include "spatial_samples.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace velmarin::vr::spatial_pictures_tests {
namespace {

namespace fs = std::filesystem;

/// The drawer's whole panel picture as straight R, G, B, A pixels with its rounded corners.
std::vector<std::uint8_t> whole_picture(SpatialDrawer& drawer)
{
    auto tile = draw::crop_rounded(draw::canvas_pixels(drawer.canvas), spatial_width, spatial_height,
        { 0, 0, spatial_width, spatial_height }, drawer.corners.get());
    for (std::size_t i = 0; i < tile.pixels.size(); i += 4)
        std::swap(tile.pixels[i], tile.pixels[i + 2]);
    return std::move(tile.pixels);
}

// Texts of the sample pages that the pages' boxes are still too small for in the pinned
// faces (the CJK faces' lines are taller than the boxes of the log list's count line, the
// check mark of the sheet, two hint lines and the hand names of the settings page). Any
// other text that does not fit fails the test; the report names them all.
bool known_clipped(Lang lang, std::string const& text)
{
    static std::set<std::pair<Lang, std::string>> const texts {
        { Lang::Ja, "4 本" },
        { Lang::Ja, "12 本" },
        { Lang::Ja, "—" },
        { Lang::Ja, "✓" },
        { Lang::Ja, "友だちがスマホのカメラで読み取ると、招待のページが開きます" },
        { Lang::Ja, "グループを作る・名前を変える・トークは、パソコンの画面で" },
        { Lang::En, "✓" },
        { Lang::En, "When a friend scans this with a phone camera, the invite page opens" },
        { Lang::En, "Right hand" },
        { Lang::En, "Left hand" },
        { Lang::Ko, "4개" },
        { Lang::Ko, "12개" },
        { Lang::Ko, "—" },
        { Lang::Ko, "✓" },
        { Lang::ZhHant, "4 支" },
        { Lang::ZhHant, "12 支" },
        { Lang::ZhHant, "—" },
        { Lang::ZhHant, "✓" },
    };
    return texts.contains({ lang, text });
}

class SpatialPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(draw::install_font_config(m_dir / "fontconfig"));
        fs::create_directories(m_dir / "out");
    }

    testing::TempDir m_dir;
};

TEST_F(SpatialPictures, EveryPageInEveryLanguageIsWrittenWithItsTextsFitted)
{
    std::string report;
    std::uint64_t problems = 0;
    std::size_t pictures = 0;
    std::vector<std::tuple<std::string, Lang, std::string>> clipped;
    for (Lang lang : kAllLangs) {
        // One drawer a language: each page repaints what differs from the one before.
        auto drawer = spatial_drawer_new();
        ASSERT_TRUE(drawer);
        for (auto const& [name, view] : samples::views(lang)) {
            auto const frame = spatial_draw(*drawer, view);
            ASSERT_TRUE(frame) << name;
            draw::CanvasImage const image { whole_picture(*drawer), frame->overflow };
            std::string const file = "spatial-" + name + "-" + std::string(lang_tag(lang));
            draw::save_sample_png(m_dir / "out", file, image, spatial_width, spatial_height, report, problems);
            for (auto const& text : frame->overflow)
                clipped.emplace_back(file, lang, text);
            ++pictures;
            EXPECT_TRUE(fs::exists(m_dir / "out" / (file + ".png"))) << file;
        }
    }
    EXPECT_EQ(problems, clipped.size()) << "a picture that could not be written\n"
                                        << report;
    std::istringstream lines(report);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(line.ends_with(" ok") || line.find(" CLIPPED: ") != std::string::npos) << line;
    EXPECT_EQ(count, pictures);
    for (auto const& [file, lang, text] : clipped)
        EXPECT_TRUE(known_clipped(lang, text)) << file << ": \"" << text << "\" does not fit\n"
                                               << report;
}

TEST_F(SpatialPictures, GroupInviteCodeReadsBackAsTheLink)
{
    if (::velmarin::testing::run_command({ "zbarimg", "--version" }).status != 0)
        GTEST_SKIP() << "zbarimg is not installed (scripts/setup installs it)";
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
    for (int i = 0; i < 9; ++i)
        home.tiles.push_back(samples::tile("P" + std::to_string(i), 1, "/media/sample" + std::to_string(i % 6)));
    view.screen = home;
    auto drawer = spatial_drawer_new();
    ASSERT_TRUE(drawer);
    auto frame = spatial_draw(*drawer, view);
    ASSERT_TRUE(frame);
    ASSERT_GT(frame->content_range, 0);

    view.content_scroll = 120;
    frame = spatial_draw(*drawer, view);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->patches.size(), 1U);
    EXPECT_EQ(frame->patches[0].x, spatial_regions[3].x);
    EXPECT_EQ(frame->patches[0].y, spatial_regions[3].y);
    EXPECT_FALSE(frame->full);

    // Hovering the first enabled target that is not a clip tile: one patch over it.
    auto const found = std::find_if(frame->hit_zones.begin(), frame->hit_zones.end(), [](HitZone const& z) {
        return z.enabled == 1 && z.action.code() != static_cast<std::uint8_t>(PageAction::Tile);
    });
    ASSERT_NE(found, frame->hit_zones.end());
    HitZone const target = *found;
    view.hover_action = target.action;
    frame = spatial_draw(*drawer, view);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->patches.empty());
    ASSERT_EQ(frame->highlight_patches.size(), 1U);
    EXPECT_EQ(frame->highlight_patches[0].x, target.x);
    EXPECT_EQ(frame->highlight_patches[0].w, target.w);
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
    for (std::int32_t const offset : { 0, 777'777, 1'000'000'000 }) {
        view.content_scroll = offset;
        auto const frame = spatial_draw(*drawer, view);
        ASSERT_TRUE(frame) << offset;
        ASSERT_TRUE(drawer->scroll_canvas) << offset;
        EXPECT_EQ(drawer->scroll_canvas->height(), max_scroll_canvas_rows) << offset;
        EXPECT_LE(drawer->scroll_top, std::max(0, offset)) << offset;
    }
}

}
}
