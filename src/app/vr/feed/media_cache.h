// SPDX-License-Identifier: MIT
// Decoded media (clips, posters) and fetched media files kept for the VR pictures within a
// budget of bytes, the least recently used going first.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace velmarin::vr {

/// The key of a clip decoded at width × height: "v:{name}:{w}x{h}".
std::string media_cache_video_key(std::string_view name, std::uint32_t width, std::uint32_t height);
/// The key of a poster: "p:{name}".
std::string media_cache_poster_key(std::string_view name);

/// Shared by the threads that decode media. Entries form a queue: a new entry goes to the
/// back, eviction takes from the front, and a use moves an entry to the back. A key occurs
/// at most once; an entry larger than the whole budget is not kept. The lock is held only
/// to look up, insert, remove and evict, never while a value loads. Look-ups go through a
/// hash index, so they cost the same however many entries are kept.
class MediaCache {
public:
    explicit MediaCache(std::uint64_t budget_bytes)
        : m_budget(budget_bytes)
    {
    }
    MediaCache(MediaCache const&) = delete;
    MediaCache& operator=(MediaCache const&) = delete;

    /// A value and the bytes it holds, as a loader gives it.
    template<typename T>
    using Loaded = std::pair<std::shared_ptr<T const>, std::uint64_t>;

    /// The value under `key`, refreshed as the newest; otherwise the loader's value, kept
    /// when it fits the budget (the oldest entries leave to make room) and returned in
    /// any case. A loader's error is returned and leaves the cache as it was. A value
    /// loaded meanwhile by another thread under the same key is replaced.
    template<typename T>
    Result<std::shared_ptr<T const>> get_or_load(std::string const& key, std::function<Result<Loaded<T>>()> const& loader)
    {
        if (auto found = find(key, typeid(T), true))
            return std::static_pointer_cast<T const>(std::move(found));
        auto loaded = TRY(loader());
        store(key, typeid(T), loaded.first, loaded.second);
        return std::move(loaded.first);
    }

    /// The value under `key` moved to the back of the queue (a use), or null.
    template<typename T>
    std::shared_ptr<T const> use(std::string const& key)
    {
        return std::static_pointer_cast<T const>(find(key, typeid(T), true));
    }
    /// The value under `key` where it is in the queue (looking does not refresh it), or null.
    template<typename T>
    std::shared_ptr<T const> peek(std::string const& key) const
    {
        return std::static_pointer_cast<T const>(const_cast<MediaCache*>(this)->find(key, typeid(T), false));
    }
    /// Stores `value` of `size` bytes under `key` at the back: an older entry of the key
    /// goes first; nothing is kept when `size` exceeds the budget; then entries leave from
    /// the front while the total exceeds the budget.
    template<typename T>
    void put(std::string const& key, std::shared_ptr<T const> value, std::uint64_t size)
    {
        store(key, typeid(T), std::move(value), size);
    }
    /// Removes the entry of `key` and subtracts its size; false when there was none.
    bool remove(std::string const& key);

    /// The bytes the entries hold together.
    std::uint64_t total_bytes() const;
    std::uint64_t budget_bytes() const { return m_budget; }
    std::size_t entry_count() const;
    /// Whether an entry is kept under `key` (looking does not refresh it).
    bool contains(std::string const& key) const;

private:
    struct Entry {
        std::string key;
        std::type_info const* type;
        std::shared_ptr<void const> value;
        std::uint64_t size;
    };
    using Queue = std::list<Entry>; // oldest first

    std::shared_ptr<void const> find(std::string const& key, std::type_info const& type, bool refresh);
    void store(std::string const& key, std::type_info const& type, std::shared_ptr<void const> value, std::uint64_t size);
    // With the lock held: drops the entry at `it` from the queue, the index and the total.
    void erase_entry(Queue::iterator it);

    mutable std::mutex m_mutex;
    Queue m_entries;
    std::unordered_map<std::string_view, Queue::iterator> m_index; // views of the entries' keys
    std::uint64_t m_total { 0 };
    std::uint64_t m_budget;
};

/// `cache.get_or_load(key, loader)`.
template<typename T>
Result<std::shared_ptr<T const>> media_cache_get_or_load(
    MediaCache& cache, std::string const& key, std::function<Result<MediaCache::Loaded<T>>()> const& loader)
{
    return cache.get_or_load<T>(key, loader);
}

}
