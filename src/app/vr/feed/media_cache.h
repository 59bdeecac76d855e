// SPDX-License-Identifier: MIT
// Decoded media (clips, posters) kept for the VR pictures within a budget of bytes, the
// least recently used going first.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace velmarin::vr {

/// The key of a clip decoded at width × height: "v:{name}:{w}x{h}".
std::string media_cache_video_key(std::string_view name, std::uint32_t width, std::uint32_t height);
/// The key of a poster: "p:{name}".
std::string media_cache_poster_key(std::string_view name);

/// Shared by the threads that decode media. The lock is held only to look up, insert and
/// evict, never while a value loads.
class MediaCache {
public:
    explicit MediaCache(std::uint64_t budget_bytes)
        : m_budget(budget_bytes)
    {
    }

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
        if (auto found = find(key, typeid(T)))
            return std::static_pointer_cast<T const>(std::move(found));
        auto loaded = TRY(loader());
        store(key, typeid(T), loaded.first, loaded.second);
        return std::move(loaded.first);
    }

    /// The bytes the entries hold together.
    std::uint64_t total_bytes() const;
    std::uint64_t budget_bytes() const { return m_budget; }
    /// Whether an entry is kept under `key` (looking does not refresh it).
    bool contains(std::string const& key) const;

private:
    struct Entry {
        std::string key;
        std::type_info const* type;
        std::shared_ptr<void const> value;
        std::uint64_t size;
    };

    std::shared_ptr<void const> find(std::string const& key, std::type_info const& type);
    void store(std::string const& key, std::type_info const& type, std::shared_ptr<void const> value, std::uint64_t size);

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries; // oldest first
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
