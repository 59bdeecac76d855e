// SPDX-License-Identifier: MIT
// The queue of posted clips that still wait for their smaller version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

/// How many clips the queue remembers.
inline constexpr std::size_t small_queue_limit = 20;

/// One posted clip waiting for its smaller version.
struct PendingItem {
    std::string id;            // the service's clip id
    std::uint64_t added { 0 }; // when it was admitted (whole Unix seconds)
    std::uint32_t tries { 0 }; // upload attempts so far
    bool operator==(PendingItem const&) const = default;
};

/// Admits a posted clip: an id that is not 1 to 64 bytes of ASCII letters, digits, "-"
/// and "_", or that is already queued, changes nothing. Otherwise the clip is appended
/// with no tries, and when the queue then holds more than 20 entries the oldest are
/// removed until 20 remain. Returns the removed ids, oldest first. Takes no lock.
std::vector<std::string> remember_small_id(std::vector<PendingItem>& queue, std::string_view id, std::uint64_t added);

}
