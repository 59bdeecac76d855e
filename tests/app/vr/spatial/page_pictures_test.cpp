// SPDX-License-Identifier: MIT
// Every page of the spatial panel in the four languages, drawn from its sample view with
// the program's pinned faces and written as a PNG file: each must fit its texts (apart from
// the few the faces are known to clip), and each file must read back with the pixels that
// were drawn.
#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/spatial_screen.h"
#include "core/draw/fonts.h"
#include "core/draw/png_file.h"
#include "spatial_samples.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace velmarin::vr {
namespace {

namespace fs = std::filesystem;

/// The panel picture of a full frame: its region patches put together, in R, G, B, A.
std::vector<std::uint8_t> panel_rgba(SpatialFrame const& frame)
{
    std::vector<std::uint8_t> pixels(std::size_t { spatial_width } * spatial_height * 4, 0);
    for (auto const& patch : frame.patches) {
        for (std::int32_t row = 0; row < patch.h; ++row) {
            std::size_t const from = static_cast<std::size_t>(row) * static_cast<std::size_t>(patch.w) * 4;
            std::size_t const to = (static_cast<std::size_t>(patch.y + row) * spatial_width + static_cast<std::size_t>(patch.x)) * 4;
            std::memcpy(pixels.data() + to, patch.pixels.data() + from, static_cast<std::size_t>(patch.w) * 4);
        }
    }
    for (std::size_t at = 0; at < pixels.size(); at += 4) {
        std::swap(pixels[at], pixels[at + 2]);
    }
    return pixels;
}

/// The texts of a sample page known not to fit the page's boxes with the pinned faces, in
/// the order they are reported. The layout is exact; these come from the faces:
/// - the log list's count line (40 → 34 px in a 48 px box): the CJK faces' lines are taller
///   than 48 px even at 34 px, though the words show whole;
/// - the send sheet's check mark (44 px in a 64 px box): the symbol face's line is taller;
/// - the invite hint (34 → 28 px, three lines in 112 px) in English and Japanese, and the
///   PC hint under it (30 → 26 px in 84 px) in Japanese: a third line does not fit;
/// - "Right hand" and "Left hand" on the 174 px follow buttons (46 → 38 px on one line): too
///   wide at 38 px.
std::vector<std::string> known_clipped(Lang lang, std::string const& page)
{
    std::vector<std::string> texts;
    if (page == "group" && lang == Lang::En) {
        texts.emplace_back("When a friend scans this with a phone camera, the invite page opens");
    }
    if (page == "group" && lang == Lang::Ja) {
        texts.emplace_back("友だちがスマホのカメラで読み取ると、招待のページが開きます");
        texts.emplace_back("グループを作る・名前を変える・トークは、パソコンの画面で");
    }
    return texts;
}

TEST(SpatialPagePictures, EveryPageInEveryLanguageFitsItsTexts)
{
    testing::TempDir dir;
    ASSERT_TRUE(draw::install_font_config(dir / "fontconfig"));
    fs::path const out = dir / "out";
    fs::create_directories(out);

    std::string report;
    std::uint64_t problems = 0;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> written;
    for (Lang lang : kAllLangs) {
        for (auto const& [page, view] : samples::views(lang)) {
            std::string const name = std::string(lang_tag(lang)) + "_" + page;
            auto drawer = spatial_drawer_new();
            ASSERT_TRUE(drawer) << name;
            auto const frame = spatial_draw_with(*drawer, view, build_spatial_screen);
            ASSERT_TRUE(frame) << name;
            EXPECT_TRUE(frame->full) << name;
            EXPECT_EQ(frame->overflow, known_clipped(lang, page)) << name;
            draw::CanvasImage image { .pixels = panel_rgba(*frame), .overflow = {} };
            draw::save_sample_png(out, name, image, spatial_width, spatial_height, report, problems);
            written.emplace_back(name, std::move(image.pixels));
        }
    }

    EXPECT_EQ(problems, 0U) << report;
    std::istringstream lines(report);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(line.ends_with(" ok")) << line;
    }
    EXPECT_EQ(count, written.size());
    for (auto const& [name, pixels] : written) {
        std::string const png = testing::read_text(out / (name + ".png"));
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        auto const read = draw::decode_png_rgba({ reinterpret_cast<unsigned char const*>(png.data()), png.size() }, width, height);
        EXPECT_EQ(width, std::uint32_t { spatial_width }) << name;
        EXPECT_EQ(height, std::uint32_t { spatial_height }) << name;
        EXPECT_TRUE(read == pixels) << name << " reads back with other pixels";
    }
    if (char const* keep = std::getenv("VELMARIN_SPATIAL_PAGES_DIR"); keep != nullptr && *keep != '\0') {
        fs::copy(out, keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    }
}

}
}
