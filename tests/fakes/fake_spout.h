// SPDX-License-Identifier: MIT
// The writing side of the Spout stand-in, as VRChat's Spout senders would publish: the
// sender directory, a sender's record and its shared texture, as shared-memory objects
// under the program's own name mapping (platform/shared_memory.h). Also lets a test write
// what no sender would: short objects, names without a terminator, bad headers.
#pragma once

#include "fakes/frame_pattern.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::fakes {

/// One shared-memory object this process created and removes again.
class FakeSharedMemory {
public:
    /// Creates (or replaces) the object `object_name` of `size` bytes, zero-filled.
    FakeSharedMemory(std::string object_name, std::size_t size);
    ~FakeSharedMemory();
    FakeSharedMemory(FakeSharedMemory const&) = delete;
    FakeSharedMemory& operator=(FakeSharedMemory const&) = delete;

    std::span<std::uint8_t> bytes() { return { m_data, m_size }; }
    /// Shrinks or grows the object (a writer misbehaving); the mapping stays as it was.
    void truncate(std::size_t size);
    /// Hands the object to another user (needs the rights to do so).
    bool give_to(unsigned uid);

private:
    std::string m_name;
    int m_fd { -1 };
    std::uint8_t* m_data { nullptr };
    std::size_t m_size { 0 };
};

/// The sender directory "SpoutSenderNames".
class FakeSpoutDirectory {
public:
    /// A directory of `size` bytes (Spout's are 16384, 8192, 4096 or 2560).
    explicit FakeSpoutDirectory(std::size_t size = 4096);
    /// Puts `bytes` into slot `index` as they are (no terminator is added when they fill it).
    void set_slot(std::size_t index, std::string_view bytes);
    void clear_slot(std::size_t index);
    /// Lists `name` in the first empty slot; removes every slot holding it.
    void add(std::string_view name);
    void remove(std::string_view name);

private:
    FakeSharedMemory m_memory;
};

/// A shared texture: the header of platform/shared_texture.h and its rows.
struct FakeTextureShape {
    std::uint32_t width { 1920 };
    std::uint32_t height { 1080 };
    std::uint32_t format { 87 };
    std::uint32_t sample_count { 1 };
    std::uint32_t row_pitch { 0 }; // 0: width × 4
    /// The size the header claims, when it should differ from the rows written.
    std::uint32_t claimed_width { 0 };
    std::uint32_t claimed_height { 0 };
};

class FakeSpoutTexture {
public:
    FakeSpoutTexture(std::uint32_t share_handle, FakeTextureShape shape);
    std::uint32_t handle() const { return m_handle; }
    FakeTextureShape const& shape() const { return m_shape; }
    /// Draws frame `number` of the pattern, with the frame counter odd while writing.
    void draw(std::uint32_t number, PatternLook look);
    /// Writes raw top-down rows (pitch × height bytes) the same way.
    void write(std::span<std::uint8_t const> rows);
    /// Marks the picture as being written (odd counter) or whole again, for a test.
    void set_writing(bool writing);
    FakeSharedMemory& memory() { return m_memory; }

private:
    std::uint32_t m_handle;
    FakeTextureShape m_shape;
    std::uint32_t m_pitch;
    FakeSharedMemory m_memory;
    std::vector<std::uint8_t> m_scratch;
};

/// A sender: its record (named like the sender) and its texture; listed in a directory
/// by its owner.
class FakeSpoutSender {
public:
    FakeSpoutSender(std::string name, FakeTextureShape shape);
    std::string const& name() const { return m_name; }
    FakeSpoutTexture& texture() { return *m_texture; }
    /// A new texture under a new handle (the sender resized or restarted); the record follows.
    void replace_texture(FakeTextureShape shape);
    /// Writes the record's four fields as they are.
    void set_record(std::uint32_t handle, std::uint32_t width, std::uint32_t height, std::uint32_t format);
    /// Writes the record from the texture again.
    void restore_record();

private:
    std::string m_name;
    FakeSharedMemory m_record;
    std::unique_ptr<FakeSpoutTexture> m_texture;
};

/// A share handle no other texture of this process has.
std::uint32_t next_share_handle();

}
