// SPDX-License-Identifier: MIT
#include "core/draw/fonts.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <filesystem>

namespace velmarin::draw {
namespace {

// Checks which font fontconfig picks for a requested family once install_font_config has written a
// configuration into a temporary folder, and how the display face registers. A Matched is what
// match copies out of the chosen font; when nothing matches it keeps empty strings and weight 0.
// The first test depends on order: the configuration is written, then parsed into an FcConfig of
// the test's own, then its fonts are built, and only then can patterns be matched. That private
// FcConfig is destroyed by the test itself.
struct Matched {
    std::string family;
    std::string file;
    int weight { 0 };
};

/// What the configuration in `config` gives for a fontconfig pattern such as "Segoe UI:bold".
Matched match(FcConfig* config, char const* pattern_text)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<FcChar8 const*>(pattern_text));
    // Both substitutions must come before FcFontMatch: the first applies the configuration's own
    // pattern rules, which is where aliases such as "Segoe UI" take effect, and the second fills
    // in the properties still unset.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(config, pattern, &result);
    Matched matched;
    if (font != nullptr) {
        FcChar8* value = nullptr;
        // The string handed back belongs to the font pattern, so it is copied into a std::string
        // before FcPatternDestroy frees it.
        if (FcPatternGetString(font, FC_FAMILY, 0, &value) == FcResultMatch) {
            matched.family = reinterpret_cast<char const*>(value);
        }
        if (FcPatternGetString(font, FC_FILE, 0, &value) == FcResultMatch) {
            matched.file = reinterpret_cast<char const*>(value);
        }
        FcPatternGetInteger(font, FC_WEIGHT, 0, &matched.weight);
        FcPatternDestroy(font);
    }
    FcPatternDestroy(pattern);
    return matched;
}

TEST(FontConfig, PinsTheFacesAndFindsThePackagedDisplayFace)
{
    testing::TempDir dir;
    auto const config_path = install_font_config(dir / "fontconfig");
    ASSERT_TRUE(config_path) << config_path.error().full_text();
    EXPECT_EQ(std::string(std::getenv("FONTCONFIG_FILE")), config_path->string());
    std::filesystem::path const face = dir / "fontconfig" / "fonts" / "ZenMaruGothic_900Black.ttf";
    EXPECT_EQ(std::filesystem::file_size(face), display_face_bytes().size());
    EXPECT_EQ(display_face_bytes().size(), 3710260U);

    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<FcChar8 const*>(config_path->c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    struct Case {
        char const* pattern;
        char const* family;
    };
    // In a fontconfig name an unescaped "-" starts the point size, so "sans-serif" is written with
    // a backslash to stay one family name.
    for (Case c : { Case { "Yu Gothic UI", "Noto Sans CJK JP" }, Case { "Segoe UI:bold", "Noto Sans" },
             Case { "Malgun Gothic", "Noto Sans CJK KR" }, Case { "Microsoft JhengHei UI", "Noto Sans CJK TC" },
             Case { "Segoe UI Emoji", "Noto Color Emoji" }, Case { "Segoe UI Symbol", "Noto Sans Symbols2" },
             Case { "sans\\-serif", "Noto Sans" }, Case { "serif", "Noto Serif" },
             Case { "monospace", "DejaVu Sans Mono" } }) {
        EXPECT_EQ(match(config, c.pattern).family, c.family) << c.pattern;
    }
    // The offline page's headings ask for "Zen Maru Gothic" in bold: only the Black weight
    // is packaged, so they get it.
    Matched const heading = match(config, "Zen Maru Gothic:weight=200");
    EXPECT_EQ(heading.family, "Zen Maru Gothic");
    EXPECT_EQ(std::filesystem::path(heading.file), face);
    EXPECT_EQ(heading.weight, FC_WEIGHT_BLACK);
    FcConfigDestroy(config);

    // Installing again keeps the face file.
    auto const again = install_font_config(dir / "fontconfig");
    ASSERT_TRUE(again);
}

TEST(FontConfig, RefusesAFolderItCannotWrite)
{
    testing::TempDir dir;
    // A plain file stands where a parent folder would be needed, so "below" cannot be created
    // under it.
    testing::write_text(dir / "file", "x");
    EXPECT_FALSE(install_font_config(dir / "file" / "below"));
}

TEST(DisplayFace, RegisteredOnceAndItsGlyphs)
{
    EXPECT_TRUE(register_panel_font());
    EXPECT_TRUE(register_panel_font());
    EXPECT_TRUE(display_face_has_glyphs(U"Velma ヴェルマ日記、「」"));
    EXPECT_FALSE(display_face_has_glyphs(U"한"));
    EXPECT_FALSE(display_face_has_glyphs(U"\u200B")) << "designed without the zero-width space";
    EXPECT_EQ(family_for("Segoe UI"), "Noto Sans");
    EXPECT_EQ(family_for("DejaVu Sans"), "DejaVu Sans");
}

}
}
