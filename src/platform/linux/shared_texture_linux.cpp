// SPDX-License-Identifier: MIT
// Shared textures as shared-memory objects (layout in shared_texture.h), read with the
// frame counter so that a copy never mixes two pictures.
#include "platform/shared_texture.h"

#include "platform/gpu.h"
#include "platform/mapped_read.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

static_assert(__linux__, "Linux implementation");
static_assert(std::endian::native == std::endian::little, "the shared texture header is read in place");

namespace velmarin::platform {

namespace {

// A sender writes a picture in a few milliseconds: a read that overlapped one runs again
// after a short pause, at most this many times.
constexpr int copy_attempts = 10;
constexpr auto overlap_pause = std::chrono::microseconds(500);
constexpr char const* shrank_text = "共有テクスチャが小さくなりました";

std::uint32_t read_u32(std::span<std::uint8_t const> bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The header copied out of the mapping; nothing when the object no longer holds it.
std::optional<std::array<std::uint8_t, shared_texture_header_size>> read_header(std::span<std::uint8_t const> bytes)
{
    std::array<std::uint8_t, shared_texture_header_size> header {};
    if (!copy_from_mapping(header, bytes.first(shared_texture_header_size)))
        return std::nullopt;
    return header;
}

// The frame counter; nothing when the object no longer holds it.
std::optional<std::uint64_t> load_counter(std::span<std::uint8_t const> bytes, std::memory_order order)
{
    // The counter is 8-byte aligned (the mapping starts on a page) and only ever read here.
    auto* counter = reinterpret_cast<std::uint64_t*>(const_cast<std::uint8_t*>(bytes.data() + shared_texture_counter_offset));
    std::uint64_t value = 0;
    auto load = [&] { value = std::atomic_ref<std::uint64_t>(*counter).load(order); };
    if (!guarded_read(bytes.subspan(shared_texture_counter_offset, sizeof value), load))
        return std::nullopt;
    return value;
}

class LinuxGraphicsSystem final : public GraphicsSystem {
public:
    Result<std::vector<GraphicsAdapter>> adapters() override
    {
        // Every device reads the shared memory alike: one adapter stands for the machine.
        auto card = first_hardware_adapter();
        std::string name = card && !card->description.empty() ? card->description : std::string("共有メモリ");
        return std::vector<GraphicsAdapter> { GraphicsAdapter { std::move(name), std::nullopt, false } };
    }

    Result<GraphicsDevice> create_device(std::optional<std::uint32_t> adapter) override
    {
        if (adapter && *adapter != 0)
            return fail(fmt::format("adapter {} does not exist", *adapter));
        return GraphicsDevice { adapter };
    }

    Result<SharedTexture> open_shared_texture(GraphicsDevice const&, std::uint32_t share_handle) override
    {
        auto view = TRY(SharedMemoryView::open(shared_texture_object_name(share_handle), shared_texture_header_size));
        auto const header = read_header(view.bytes());
        if (!header)
            return fail(fmt::format("handle 0x{:x}: the object shrank while it was opened", share_handle));
        if (read_u32(*header, 0) != shared_texture_magic || read_u32(*header, 4) != shared_texture_header_size)
            return fail(fmt::format("handle 0x{:x} is not a shared texture", share_handle));
        return SharedTexture(std::move(view));
    }
};

}

SharedTexture::SharedTexture(SharedMemoryView view)
    : m_view(std::move(view))
{
}

std::optional<TextureDescription> SharedTexture::description() const
{
    auto const header = read_header(m_view.bytes());
    if (!header)
        return std::nullopt;
    TextureDescription d;
    d.width = read_u32(*header, 8);
    d.height = read_u32(*header, 12);
    d.format = read_u32(*header, 16);
    d.sample_count = read_u32(*header, 20);
    d.mip_levels = read_u32(*header, 24);
    d.array_size = read_u32(*header, 28);
    d.row_pitch = read_u32(*header, 32);
    return d;
}

std::size_t SharedTexture::picture_capacity() const { return m_view.bytes().size() - shared_texture_header_size; }

Result<void> SharedTexture::read_picture(std::function<void(std::span<std::uint8_t const>)> const& read) const
{
    auto const d = description();
    if (!d)
        return fail(shrank_text);
    auto bytes = m_view.bytes();
    std::uint64_t const picture = std::uint64_t(d->row_pitch) * d->height;
    if (picture > picture_capacity())
        return fail(fmt::format("共有テクスチャの中身が足りません（{} バイト / {} バイト）", picture_capacity(), picture));
    std::span<std::uint8_t const> const pixels = bytes.subspan(shared_texture_header_size, static_cast<std::size_t>(picture));
    // The first try reads in place. A read slower than the sender's frame (a busy machine)
    // would overlap a write on every try, so the later tries take a private copy, which is
    // quick, and read that once it proved whole. Every read of the mapping is guarded: a
    // sender may shrink the object between the size check and the read.
    std::vector<std::uint8_t> copy;
    for (int attempt = 0; attempt < copy_attempts; ++attempt) {
        if (!m_view.still_whole())
            return fail(shrank_text);
        auto const before = load_counter(bytes, std::memory_order_acquire);
        if (!before)
            return fail(shrank_text);
        if (*before % 2 == 0) {
            if (attempt == 0) {
                auto read_in_place = [&] { read(pixels); };
                TRY(guarded_read(pixels, read_in_place));
            } else {
                copy.resize(pixels.size());
                TRY(copy_from_mapping(copy, pixels));
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            auto const after = load_counter(bytes, std::memory_order_relaxed);
            if (!after)
                return fail(shrank_text);
            if (*after == *before) {
                if (attempt > 0)
                    read(copy);
                return {};
            }
        }
        std::this_thread::sleep_for(overlap_pause);
    }
    return fail("共有テクスチャが書き込み中のまま読めません");
}

GraphicsSystem& graphics_system()
{
    static LinuxGraphicsSystem system;
    return system;
}

}
