// SPDX-License-Identifier: MIT
#include "core/capture/spout_senders.h"

#include "platform/shared_memory.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmarin {

namespace {

// Reads the shared memory in which Spout senders announce themselves and turns its raw bytes into
// names and texture records. The directory is split into fixed slots, while a sender's record lies
// in memory opened under the sender's own name. Both parsers check the bytes before using them,
// and callers get an empty list or nothing instead of an error. The quoting helpers prepare names
// for logs and failure texts.
constexpr std::array<std::size_t, 4> directory_sizes = { 16384, 8192, 4096, 2560 };
constexpr std::size_t record_size = 16;

// The caller must make sure that `offset + 3` lies inside `bytes`; nothing is checked here.
std::uint32_t read_u32_le(std::span<std::uint8_t const> bytes, std::size_t offset)
{
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 | std::uint32_t(bytes[offset + 2]) << 16
        | std::uint32_t(bytes[offset + 3]) << 24;
}

}

std::vector<std::string> parse_sender_directory(std::span<std::uint8_t const> bytes)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < bytes.size(); at += spout_slot_size) {
        // The last slot may be shorter than 256 bytes when the size is not a multiple of it.
        auto slot = bytes.subspan(at, std::min(spout_slot_size, bytes.size() - at));
        auto end = std::find(slot.begin(), slot.end(), std::uint8_t(0));
        std::span<std::uint8_t const> name(slot.begin(), end);
        if (name.empty())
            continue;
        if (!std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }))
            continue;
        names.emplace_back(reinterpret_cast<char const*>(name.data()), name.size());
    }
    return names;
}

std::vector<std::string> list_spout_senders()
{
    // The first size that can be read decides, even if it holds no names. 16384 bytes make 64
    // slots, 2560 only 10.
    for (std::size_t size : directory_sizes) {
        if (auto bytes = platform::read_shared_memory(spout_directory_name, size))
            return parse_sender_directory(*bytes);
    }
    return {};
}

bool sender_listed(std::span<std::string const> names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(), [&](std::string const& listed) { return listed == name; });
}

std::optional<SenderInfo> parse_sender_record(std::span<std::uint8_t const> bytes)
{
    if (bytes.size() < record_size)
        return std::nullopt;
    // The format is not judged here; a record with format 0 passes and is settled against the
    // texture later.
    SenderInfo info { read_u32_le(bytes, 0), read_u32_le(bytes, 4), read_u32_le(bytes, 8), read_u32_le(bytes, 12) };
    if (info.share_handle == 0 || info.width == 0 || info.height == 0 || info.width > max_spout_texture_side
        || info.height > max_spout_texture_side)
        return std::nullopt;
    return info;
}

std::optional<SenderInfo> read_sender_info(std::string_view name)
{
    auto bytes = platform::read_shared_memory(name, record_size);
    if (!bytes)
        return std::nullopt;
    return parse_sender_record(*bytes);
}

std::string quoted_text(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string quoted_list_text(std::span<std::string const> names)
{
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quoted_text(names[i]);
    }
    return out + "]";
}

}
