// SPDX-License-Identifier: MIT
// Lookups of the VR pictures: a clip row of the phone feed by its id, and the shared
// cached pictures of a list of keys.
#pragma once

#include "app/vr/feed/phone_entries.h"
#include "app/vr/feed/phone_feed.h"
#include "core/guarded.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarin::vr {

/// An entry of a cached-picture store: its key and the shared picture.
template<typename Picture>
struct CachedPicture {
    std::string key;
    std::shared_ptr<Picture const> picture;
};

/// A store of cached pictures, oldest first, behind its lock.
template<typename Picture>
using CachedPictureStore = Guarded<std::deque<CachedPicture<Picture>>>;

/// Walks a list of keys through a cached-picture store: each call gives the next key that
/// the store holds, with its picture (the front-most entry of that key), and nothing at the
/// end. The store is locked only while one key is looked up; the pictures stay the caller's
/// after the lock is released.
template<typename Picture>
class CachedPictureWalk {
public:
    CachedPictureWalk(std::vector<std::string> keys, CachedPictureStore<Picture>& store)
        : m_keys(std::move(keys))
        , m_store(&store)
    {
    }

    std::optional<std::pair<std::string, std::shared_ptr<Picture const>>> next()
    {
        while (m_next < m_keys.size()) {
            std::string const& key = m_keys[m_next++];
            std::shared_ptr<Picture const> found;
            {
                auto entries = m_store->lock();
                for (auto const& entry : *entries) {
                    if (entry.key == key) {
                        found = entry.picture;
                        break;
                    }
                }
            }
            if (found)
                return std::pair { key, std::move(found) };
        }
        return std::nullopt;
    }

private:
    std::vector<std::string> m_keys;
    CachedPictureStore<Picture>* m_store;
    std::size_t m_next { 0 };
};

/// The next key of `walk` that the store holds, with its picture; nothing at the end.
template<typename Picture>
std::optional<std::pair<std::string, std::shared_ptr<Picture const>>> next_cached_picture(CachedPictureWalk<Picture>& walk)
{
    return walk.next();
}

}
