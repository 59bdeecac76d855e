// SPDX-License-Identifier: MIT
#include "app/vr/feed/media_cache.h"

#include "base/panic.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin::vr {

std::string media_cache_video_key(std::string_view name, std::uint32_t width, std::uint32_t height)
{
    return fmt::format("v:{}:{}x{}", name, width, height);
}

std::string media_cache_poster_key(std::string_view name)
{
    return fmt::format("p:{}", name);
}

std::shared_ptr<void const> MediaCache::find(std::string const& key, std::type_info const& type)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](Entry const& entry) { return entry.key == key; });
    if (it == m_entries.end())
        return nullptr;
    VERIFY(*it->type == type && "one kind of value under a key");
    Entry entry = std::move(*it);
    m_entries.erase(it);
    m_entries.push_back(std::move(entry));
    return m_entries.back().value;
}

void MediaCache::store(std::string const& key, std::type_info const& type, std::shared_ptr<void const> value, std::uint64_t size)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](Entry const& entry) { return entry.key == key; });
    if (it != m_entries.end()) {
        m_total -= it->size;
        m_entries.erase(it);
    }
    if (size > m_budget)
        return;
    m_total += size;
    m_entries.push_back(Entry { key, &type, std::move(value), size });
    while (m_total > m_budget) {
        m_total -= m_entries.front().size;
        m_entries.pop_front();
    }
}

std::uint64_t MediaCache::total_bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

bool MediaCache::contains(std::string const& key) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](Entry const& entry) { return entry.key == key; });
}

}
