// SPDX-License-Identifier: MIT
// The hand-held phone as a 3D body: a 95 × 165 × 8 mm slab with rounded corners made of
// flat quads, each with a texture generated pixel by pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmarin::vr {

enum class PhoneBodyKind : std::uint8_t {
    Frame = 0, // the front face around the screen
    Back = 1,
    SideRight = 2,
    SideLeft = 3,
    Top = 4,
    Bottom = 5,
    Corner = 6,
};

/// The kind's name as file names use it ("Frame", "SideRight", ...).
std::string_view phone_body_kind_name(PhoneBodyKind kind);

struct PhoneBodyPart {
    /// Row-major 3 × 4: rotation in the first three columns, translation (metres) last. The
    /// quad spans its local x and y axes, centred on the translation.
    std::array<std::array<float, 4>, 3> pose {};
    float width { 0 };  // metres
    float height { 0 }; // metres
    PhoneBodyKind kind { PhoneBodyKind::Frame };
};

/// The 18 parts: frame, back, right, left, top, bottom, then three strips per corner.
std::vector<PhoneBodyPart> phone_body();

struct PhoneBodyTexture {
    std::vector<std::uint8_t> pixels; // R, G, B, A, rows top to bottom
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

/// The texture size of a part: 4000 px per metre for the frame and back, else 24 px
/// across and the height in proportion; never below 1.
std::pair<std::uint32_t, std::uint32_t> phone_body_texture_size(PhoneBodyPart const& part);

/// The part's texture.
PhoneBodyTexture phone_body_texture(PhoneBodyPart const& part);

}
