// SPDX-License-Identifier: MIT
#include "core/frame_pool.h"

namespace velmarin {

// Keeps returned buffers on a mutex-guarded free list and hands out the latest one first, with its
// old contents.
FramePool::FramePool(std::size_t bytes, std::size_t keep)
    : m_bytes(bytes)
    , m_keep(keep)
{
}

std::vector<std::uint8_t> FramePool::take()
{
    {
        std::lock_guard guard(m_lock);
        if (!m_free.empty()) {
            auto buffer = std::move(m_free.back());
            m_free.pop_back();
            return buffer;
        }
    }
    // Allocated and zeroed after the lock is released, so a large buffer does not hold up
    // `give_back`.
    return std::vector<std::uint8_t>(m_bytes);
}

void FramePool::give_back(std::vector<std::uint8_t> buffer)
{
    if (buffer.size() != m_bytes)
        return;
    std::lock_guard guard(m_lock);
    if (m_free.size() < m_keep)
        m_free.push_back(std::move(buffer));
}

}
