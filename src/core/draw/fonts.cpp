// SPDX-License-Identifier: MIT
#include "core/draw/fonts.h"

#include "base/markup.h"
#include "core/draw/font_maps.h"
#include "platform/folders.h"
#include "platform/fs.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace velmarin::draw {

namespace {

// Maps face names to installed families, turns that table into fontconfig rules, and makes the
// compiled-in display face available to fontconfig. There are two routes: `install_font_config`
// writes the face and a configuration to disk and points the environment at it, while
// `register_panel_font` adds the face to the configuration already in use and tells the threads'
// font maps. Both write the face through `write_display_face`. The glyph check takes neither
// route: it reads the compiled-in bytes with FreeType.
constexpr FaceAlias aliases[] = {
    { "Yu Gothic UI", "Noto Sans CJK JP" },
    { "Segoe UI", "Noto Sans" },
    { "Malgun Gothic", "Noto Sans CJK KR" },
    { "Microsoft JhengHei UI", "Noto Sans CJK TC" },
    { emoji_face, "Noto Color Emoji" },
    { symbol_face, "Noto Sans Symbols2" },
    { display_face, display_family },
};

/// The generic families of pages, each with the faces it takes, first choice first.
struct GenericFamily {
    std::string_view name;
    // Both places have to be filled: an empty one would be written out as an empty family element.
    std::array<std::string_view, 2> families;
};
constexpr GenericFamily generics[] = {
    { "sans-serif", { "Noto Sans", "Noto Sans CJK JP" } },
    { "system-ui", { "Noto Sans", "Noto Sans CJK JP" } },
    { "serif", { "Noto Serif", "Noto Serif CJK JP" } },
    { "monospace", { "DejaVu Sans Mono", "Noto Sans Mono CJK JP" } },
    { "emoji", { "Noto Color Emoji", "Noto Sans Symbols2" } },
};

constexpr std::string_view face_file_name = "ZenMaruGothic_900Black.ttf";

/// Writes the display face into `folder` unless a file of its size is already there.
Result<std::filesystem::path> write_display_face(std::filesystem::path const& folder)
{
    TRY(platform::make_private_folder(folder));
    std::filesystem::path const path = folder / face_file_name;
    auto const bytes = display_face_bytes();
    std::error_code error;
    // For a missing file `file_size` sets the error and gives the largest value, so the face is
    // written below.
    if (std::filesystem::file_size(path, error) == bytes.size() && !error) {
        return path;
    }
    TRY(platform::write_file_atomic(
        path, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()), 0600));
    return path;
}

/// The code points the display face has glyphs for, in order.
std::vector<char32_t> const& display_face_code_points()
{
    // Built once, on first use. If FreeType can't start or open the face, the empty list is kept
    // for the life of the process and every non-empty text counts as lacking glyphs.
    static std::vector<char32_t> const code_points = [] {
        std::vector<char32_t> found;
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) {
            return found;
        }
        auto const bytes = display_face_bytes();
        FT_Face face = nullptr;
        // FreeType reads from this memory without copying it, so the bytes have to outlive the
        // face; the compiled-in ones do.
        if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
            FT_UInt glyph = 0;
            FT_ULong c = FT_Get_First_Char(face, &glyph);
            // A glyph index of 0 marks the end of the character map, or an empty one; the code
            // point itself can't tell.
            while (glyph != 0) {
                found.push_back(static_cast<char32_t>(c));
                c = FT_Get_Next_Char(face, c, &glyph);
            }
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
        // The binary search in `display_face_has_glyphs` needs ascending order.
        std::sort(found.begin(), found.end());
        return found;
    }();
    return code_points;
}

}

std::span<FaceAlias const> face_aliases() { return aliases; }

// Matches the whole name, case included: "Segoe UI" gives "Noto Sans", and a name without an alias
// comes back as it is. In that case the view still points at the caller's text and lives no longer
// than it.
std::string_view family_for(std::string_view face)
{
    for (FaceAlias const& alias : aliases) {
        if (alias.face == face) {
            return alias.family;
        }
    }
    return face;
}

std::string font_config_text(std::filesystem::path const& face_folder)
{
    std::string text = "<?xml version=\"1.0\"?>\n"
                       "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                       "<!-- Written by the program: the faces every machine draws with. -->\n"
                       "<fontconfig>\n"
                       "  <dir>/usr/share/fonts</dir>\n"
                       "  <dir>/usr/local/share/fonts</dir>\n";
    // A folder name may hold characters such as & that would break the XML, hence the escaping.
    text += fmt::format("  <dir>{}</dir>\n", escape_xml_text(face_folder.string()));
    text += "  <cachedir prefix=\"xdg\">fontconfig</cachedir>\n"
            "  <cachedir>/var/cache/fontconfig</cachedir>\n";
    // Strong binding lets the preferred family outrank the language in fontconfig's matching; a
    // weak one could lose to another font that covers the language.
    for (FaceAlias const& alias : aliases) {
        text += fmt::format("  <alias binding=\"strong\"><family>{}</family><prefer><family>{}</family></prefer></alias>\n",
            escape_xml_text(alias.face), escape_xml_text(alias.family));
    }
    for (GenericFamily const& generic : generics) {
        text += fmt::format("  <alias binding=\"strong\"><family>{}</family><prefer>", generic.name);
        for (std::string_view family : generic.families) {
            text += fmt::format("<family>{}</family>", family);
        }
        text += "</prefer></alias>\n";
    }
    // The two bitmap rules below depend on their order: the first sets `pixelsizefixupfactor`, the
    // second reads it. With 32 pixels asked for and a strike of 128, the factor is 32 / 128 =
    // 0.25; the matrix is scaled by 0.25 and the size divided by it.
    text += "  <match target=\"font\">\n"
            "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
            "    <edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit>\n"
            "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintslight</const></edit>\n"
            "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
            "    <edit name=\"lcdfilter\" mode=\"assign\"><const>lcdnone</const></edit>\n"
            "  </match>\n"
            // Colour emoji are bitmap strikes of one size: scaled to the size asked for,
            // else they are drawn at the strike's size whatever the text's size is.
            "  <match target=\"font\">\n"
            "    <test name=\"outline\" compare=\"eq\"><bool>false</bool></test>\n"
            "    <test name=\"color\" compare=\"eq\"><bool>true</bool></test>\n"
            "    <edit name=\"pixelsizefixupfactor\" mode=\"assign\"><divide><name target=\"pattern\">pixelsize</name>"
            "<name target=\"font\">pixelsize</name></divide></edit>\n"
            "  </match>\n"
            "  <match target=\"font\">\n"
            "    <test name=\"outline\" compare=\"eq\"><bool>false</bool></test>\n"
            "    <test name=\"color\" compare=\"eq\"><bool>true</bool></test>\n"
            "    <edit name=\"matrix\" mode=\"assign\"><times><name>matrix</name><matrix><name>pixelsizefixupfactor</name>"
            "<double>0</double><double>0</double><name>pixelsizefixupfactor</name></matrix></times></edit>\n"
            "    <edit name=\"size\" mode=\"assign\"><divide><name>size</name><name>pixelsizefixupfactor</name></divide></edit>\n"
            "  </match>\n"
            "</fontconfig>\n";
    return text;
}

// Fontconfig reads the variable when it loads its configuration, so this has to run before the
// process first uses fontconfig, and before other threads may read the environment.
Result<std::filesystem::path> install_font_config(std::filesystem::path const& folder)
{
    std::filesystem::path const face_folder = folder / "fonts";
    std::error_code error;
    // Folders that already exist are no error here, so only `error` is checked and not the
    // returned bool.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
        return unexpected(Error::message(fmt::format("{} を作れません: {}", folder.parent_path().string(), error.message())));
    }
    TRY(platform::make_private_folder(folder));
    TRY(write_display_face(face_folder));
    std::filesystem::path const config = folder / "fonts.conf";
    TRY(platform::write_file_atomic(config, font_config_text(face_folder), 0600));
    // Set last, so the variable never names a configuration whose files failed to be written. The
    // 1 replaces a value inherited from outside.
    if (::setenv("FONTCONFIG_FILE", config.c_str(), 1) != 0) {
        return unexpected(Error::from_errno(errno, "setenv FONTCONFIG_FILE"));
    }
    return config;
}

bool register_panel_font()
{
    static bool registered = false;
    static std::once_flag once;
    // Callers arriving together wait here until the first has finished, then read the same result.
    // A failure returns normally from the lambda, so it counts as done and isn't tried again.
    std::call_once(once, [] {
        auto const folder = platform::private_temp_dir();
        if (!folder) {
            return;
        }
        auto const path = write_display_face(*folder / "fonts");
        if (!path) {
            return;
        }
        // The null configuration means the current one, so the face is added for this process
        // only.
        if (FcConfigAppFontAddFile(nullptr, reinterpret_cast<FcChar8 const*>(path->c_str())) == FcFalse) {
            return;
        }
        // Adding the file doesn't prove that it offers the expected name, so fontconfig is asked
        // for this family in the black weight, and success means at least one match.
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>(std::string(display_family).c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BLACK);
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
        registered = fonts != nullptr && fonts->nfont > 0;
        if (fonts != nullptr) {
            FcFontSetDestroy(fonts);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        // Comes after the face is added, so that a map refreshed by it finds the face. The early
        // returns skip it because they added nothing.
        fonts_changed();
    });
    return registered;
}

// True for an empty text. The zero-width space is refused even if the face maps it.
bool display_face_has_glyphs(std::u32string_view text)
{
    auto const& code_points = display_face_code_points();
    return std::all_of(text.begin(), text.end(), [&](char32_t c) {
        return c != U'\u200B' && std::binary_search(code_points.begin(), code_points.end(), c);
    });
}

}
