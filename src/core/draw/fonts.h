// SPDX-License-Identifier: MIT
// The faces of the drawing kit and the web views: the face names the pictures ask for, the
// fixed Linux faces they map to, the program's own fontconfig file that pins that choice
// (and the rendering) on every machine, and the embedded display face.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmarin::draw {

/// The display face's family and full name.
inline constexpr std::string_view display_family = "Zen Maru Gothic";
inline constexpr std::string_view display_face = "Zen Maru Gothic Black";
/// The face that replaces the UI face for emoji texts, and the one for symbol texts.
inline constexpr std::string_view emoji_face = "Segoe UI Emoji";
inline constexpr std::string_view symbol_face = "Segoe UI Symbol";

/// A face name the pictures and pages ask for, and the installed family that draws it.
struct FaceAlias {
    std::string_view face;
    std::string_view family;
};

/// The face names with their fixed families (the UI faces of the four languages, the
/// emoji and symbol faces).
std::span<FaceAlias const> face_aliases();

/// The family that draws `face`: its alias, else `face` itself.
std::string_view family_for(std::string_view face);

/// The display face's file as compiled into the program.
std::span<unsigned char const> display_face_bytes();

/// The program's fontconfig file: the system's font folders and `face_folder`, the aliases
/// of `face_aliases` (strong, so no other face is taken while these exist), grey
/// anti-aliasing with slight hinting, and no user configuration.
std::string font_config_text(std::filesystem::path const& face_folder);

/// Writes the display face and the fontconfig file into `folder` (made 0700 when missing)
/// and points FONTCONFIG_FILE at it, so this process and the web views' processes it starts
/// choose the same faces. Must run before anything uses fontconfig. Fails when a file
/// cannot be written; nothing is changed then.
Result<std::filesystem::path> install_font_config(std::filesystem::path const& folder);

/// Makes the display face available to this process (once per process; later calls give
/// the first result): true when it can be drawn.
bool register_panel_font();

/// Whether the display face draws every character of `text` (UTF-8). The zero-width space
/// counts as missing, as the display face was designed without it.
bool display_face_has_glyphs(std::u32string_view text);

}
