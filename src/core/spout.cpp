// SPDX-License-Identifier: MIT
#include "core/spout.h"

#include "platform/shared_memory.h"

#include <algorithm>

namespace velmarin {

// Parses the fixed-size slots of the sender directory into names, which the listing below feeds
// with bytes from shared memory and the lookup then searches.
std::vector<std::string> spout_directory_names(std::span<std::uint8_t const> directory)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < directory.size(); at += spout_slot_bytes) {
        // The last slot may be cut short, so its length is limited to the bytes left.
        auto slot = directory.subspan(at, std::min(spout_slot_bytes, directory.size() - at));
        auto end = std::find(slot.begin(), slot.end(), std::uint8_t { 0 });
        if (end == slot.begin())
            continue;
        bool const printable = std::all_of(slot.begin(), end, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
        if (printable)
            names.emplace_back(slot.begin(), end);
    }
    return names;
}

std::vector<std::string> list_spout_senders()
{
    // Largest first, because a smaller read covers fewer slots: 2560 bytes hold 10, 16384 hold 64.
    for (std::size_t size : { 16384u, 8192u, 4096u, 2560u }) {
        if (auto directory = platform::read_shared_memory(spout_directory_name, size))
            return spout_directory_names(*directory);
    }
    return {};
}

bool sender_listed(std::span<std::string const> names, std::string_view name)
{
    return std::ranges::find(names, name) != names.end();
}

}
