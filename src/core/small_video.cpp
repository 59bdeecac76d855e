// SPDX-License-Identifier: MIT
#include "core/small_video.h"

#include <algorithm>

namespace velmarin {

namespace {

// Keeps a bounded queue of clip ids in order of arrival. remember_small_id passes an id through
// the character check and a duplicate search before it touches the queue, then trims the front,
// where the oldest entries are.
bool is_clip_id(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}

std::vector<std::string> remember_small_id(std::vector<PendingItem>& queue, std::string_view id, std::uint64_t added)
{
    if (!is_clip_id(id))
        return {};
    if (std::ranges::any_of(queue, [&](PendingItem const& item) { return item.id == id; }))
        return {};
    queue.push_back(PendingItem { std::string(id), added, 0 });
    std::vector<std::string> dropped;
    if (queue.size() > small_queue_limit) {
        auto const excess = static_cast<std::ptrdiff_t>(queue.size() - small_queue_limit);
        // The ids are moved out before the erase destroys their entries; 21 queued items give an
        // excess of 1.
        for (auto it = queue.begin(); it != queue.begin() + excess; ++it)
            dropped.push_back(std::move(it->id));
        queue.erase(queue.begin(), queue.begin() + excess);
    }
    return dropped;
}

}
