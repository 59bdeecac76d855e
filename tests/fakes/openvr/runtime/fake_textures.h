// SPDX-License-Identifier: MIT
// The fake runtime's view of OpenGL textures handed to it: read through the caller's own
// context, current on the calling thread during SetOverlayTexture, as the runtime does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fake_textures {

/// A texture name with the context it lives in.
struct TextureName {
    void* display { nullptr };
    void* context { nullptr };
    std::uint32_t name { 0 };
    auto operator<=>(TextureName const&) const = default;
};

/// What a texture holds, as a consumer shows it: rows top-down (the texture's last row
/// first), 4 bytes R, G, B, A per pixel.
struct Picture {
    bool ok { false };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    /// The texture's internal format.
    std::int32_t format { 0 };
    std::vector<unsigned char> pixels;
};

/// The texture `name` with the current context.
TextureName current(std::uint32_t name);
/// Reads the texture `name` of the current context. The caller's bindings and pack
/// settings are left as they were; errors the reading raised are taken.
Picture read(std::uint32_t name);
/// Of `names`, those still held: a name of the current context while it is a texture
/// there, a name of another context while that context exists.
std::size_t live(std::vector<TextureName> const& names);

}
