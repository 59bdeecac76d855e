// SPDX-License-Identifier: MIT
// Textures that another program shares by a 32-bit handle (Spout's senders), read on a
// graphics device of this program: the graphics adapters, a device on one of them, the
// opened texture and its copy into memory of our own.
//
// Linux has no shared DirectX textures. A shared texture is the shared-memory object
// `shared_texture_object_name(handle)` (see shared_memory.h), written by its sender in
// this layout (little-endian):
//
//   offset  width  field
//   0       u32    magic "SPTX" (0x58545053)
//   4       u32    header size: 64
//   8       u32    width in pixels
//   12      u32    height in pixels
//   16      u32    DXGI format number (87 B8G8R8A8, 28 R8G8B8A8, ...)
//   20      u32    sample count
//   24      u32    mip levels
//   28      u32    array size
//   32      u32    row pitch in bytes
//   36      u32    reserved (0)
//   40      u64    frame counter: odd while the sender writes the pixels, even when whole
//   48      16     reserved (0)
//   64      ...    the rows, top row first, each `row pitch` bytes apart
//
// A sender never changes an object's size or picture size: a new size is a new texture
// with a new handle, as with graphics cards. Readers read the rows in place (the graphics
// card's copy into readable memory has no counterpart here), checking the counter. The devices are a stand-in: every device
// reads the shared memory, so the one adapter listed stands for the machine.
#pragma once

#include "platform/gpu.h"

#include "base/result.h"
#include "platform/shared_memory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarin::platform {

inline constexpr std::uint32_t shared_texture_magic = 0x58545053;
inline constexpr std::size_t shared_texture_header_size = 64;
inline constexpr std::size_t shared_texture_counter_offset = 40;

/// A graphics device made on an adapter (none: the system's default adapter).
struct GraphicsDevice {
    std::optional<std::uint32_t> adapter;
};

/// What a shared texture says about itself.
struct TextureDescription {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t format { 0 };
    std::uint32_t sample_count { 0 };
    std::uint32_t mip_levels { 0 };
    std::uint32_t array_size { 0 };
    std::uint32_t row_pitch { 0 };
};

/// An opened shared texture; owned by one thread at a time.
class SharedTexture {
public:
    explicit SharedTexture(SharedMemoryView view);

    /// The texture's description as the sender wrote it; nothing when the object shrank
    /// below its header.
    std::optional<TextureDescription> description() const;
    /// How many bytes of picture the object holds after its header.
    std::size_t picture_capacity() const;
    /// Runs `read` on the picture where it lies (row pitch × height bytes, rows top-down),
    /// and keeps only a read of a picture the sender had finished writing: after a read
    /// that overlapped a write, the next tries copy the picture first and run `read` on a
    /// copy that proved whole (`read` may thus run more than once). The read in place is a
    /// guarded read (platform/mapped_read.h) and follows its rules: no allocation, no
    /// locks, nothing owned. Fails when the object is shorter than its description says or
    /// shrank, also during the read ("共有メモリが読み取り中に小さくなりました"), or when
    /// every try overlapped a write.
    Result<void> read_picture(std::function<void(std::span<std::uint8_t const>)> const& read) const;

private:
    SharedMemoryView m_view;
};

/// The machine's graphics: adapters, devices on them, shared textures opened on a device.
class GraphicsSystem {
public:
    virtual ~GraphicsSystem() = default;
    /// The adapters in enumeration order (at most 16); an error when the list cannot be made.
    virtual Result<std::vector<GraphicsAdapter>> adapters() = 0;
    /// A device on `adapter`, or on the default adapter.
    virtual Result<GraphicsDevice> create_device(std::optional<std::uint32_t> adapter) = 0;
    /// Opens the texture shared under `share_handle` on `device`.
    virtual Result<SharedTexture> open_shared_texture(GraphicsDevice const& device, std::uint32_t share_handle) = 0;
};

/// The process's graphics system.
GraphicsSystem& graphics_system();

}
