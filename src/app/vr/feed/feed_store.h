// SPDX-License-Identifier: MIT
// Stores into `FeedData` within the feed's budget, shared by the reads and the actions.
// Called with the feed's lock held.
#pragma once

#include "app/vr/feed/feed_state.h"

#include <cstddef>
#include <memory>
#include <set>
#include <utility>

namespace velmarin::vr::feed_store {

/// Stores `value` under `key` as the newest entry; entries past `limit` go, oldest stored first.
template<typename K, typename V>
void put(SharedMap<K, V>& map, StoreOrder<K>& order, K const& key, V value, std::size_t limit)
{
    auto gone = order.touch(key, limit);
    map.change([&](auto& entries) {
        entries.insert_or_assign(key, std::make_shared<V const>(std::move(value)));
        for (auto const& old : gone)
            entries.erase(old);
    });
}

/// Marks `key` failed as the newest mark; marks past `limit` go, oldest first.
template<typename K>
void mark_failed(Shared<std::set<K>>& marks, StoreOrder<K>& order, K const& key, std::size_t limit)
{
    auto gone = order.touch(key, limit);
    marks.change([&](auto& set) {
        set.insert(key);
        for (auto const& old : gone)
            set.erase(old);
    });
}

/// Removes the failure mark of `key`, if any.
template<typename K>
void clear_failed(Shared<std::set<K>>& marks, StoreOrder<K>& order, K const& key)
{
    if (!marks->contains(key))
        return;
    order.erase(key);
    marks.change([&](auto& set) { set.erase(key); });
}

}
