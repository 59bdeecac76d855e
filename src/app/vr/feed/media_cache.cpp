// SPDX-License-Identifier: MIT
#include "app/vr/feed/media_cache.h"

#include "base/panic.h"

#include <charconv>
#include <iterator>

namespace velmarin::vr {

namespace {

void append_number(std::string& text, std::uint32_t value)
{
    // Ten digits hold the largest 32-bit value, 4294967295; no terminator is written, so the text
    // is appended by its end pointer.
    char digits[10];
    auto const end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    text.append(digits, end);
}

}

// Built by hand: the panel looks a clip up by this key on every tick it plays.
std::string media_cache_video_key(std::string_view name, std::uint32_t width, std::uint32_t height)
{
    std::string key;
    // 24 covers "v:", ":" and "x" (4 characters) plus two numbers of up to 10 digits, so the
    // appends below never reallocate.
    key.reserve(name.size() + 24);
    key.append("v:").append(name).push_back(':');
    append_number(key, width);
    key.push_back('x');
    append_number(key, height);
    return key;
}

std::string media_cache_poster_key(std::string_view name)
{
    std::string key;
    key.reserve(name.size() + 2);
    key.append("p:").append(name);
    return key;
}

std::shared_ptr<void const> MediaCache::find(std::string const& key, std::type_info const& type, bool refresh)
{
    std::lock_guard lock(m_mutex);
    auto found = m_index.find(key);
    if (found == m_index.end())
        return nullptr;
    auto it = found->second;
    // The templates in the header cast the untyped pointer back to T unchecked, so the stored type
    // must match here.
    VERIFY(*it->type == type && "one kind of value under a key");
    // Splicing relinks the node without moving it, so the index's iterator and key view stay
    // valid.
    if (refresh)
        m_entries.splice(m_entries.end(), m_entries, it);
    return it->value;
}

void MediaCache::erase_entry(Queue::iterator it)
{
    m_total -= it->size;
    // The index goes before the entry, because its key is a view into the entry's own string.
    m_index.erase(std::string_view(it->key));
    m_entries.erase(it);
}

void MediaCache::store(std::string const& key, std::type_info const& type, std::shared_ptr<void const> value, std::uint64_t size)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_index.find(key); found != m_index.end())
        erase_entry(found->second);
    if (size > m_budget)
        return;
    m_total += size;
    m_entries.push_back(Entry { key, &type, std::move(value), size });
    auto last = std::prev(m_entries.end());
    // The view must be of the entry's copy of the key; the caller's string may end sooner.
    m_index.emplace(std::string_view(last->key), last);
    // With a budget of 100, entries of 60 and 30 and a new 50 make 140; dropping the 60 leaves 80.
    // The new entry fits alone, so it is never evicted here.
    while (m_total > m_budget)
        erase_entry(m_entries.begin());
}

bool MediaCache::remove(std::string const& key)
{
    std::lock_guard lock(m_mutex);
    auto found = m_index.find(key);
    if (found == m_index.end())
        return false;
    // Callers still holding the value keep it alive through their own shared pointer.
    erase_entry(found->second);
    return true;
}

std::uint64_t MediaCache::total_bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

std::size_t MediaCache::entry_count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

bool MediaCache::contains(std::string const& key) const
{
    std::lock_guard lock(m_mutex);
    return m_index.contains(key);
}

}
