// SPDX-License-Identifier: MIT
// Frame buffers of one size that a producer takes and a consumer on another thread gives
// back, so a stream of frames reuses a few buffers instead of making one per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velmarin {

class FramePool {
public:
    /// Buffers of `bytes` bytes; at most `keep` are kept for reuse.
    FramePool(std::size_t bytes, std::size_t keep);

    /// A buffer of the pool's size: one given back earlier, else a new one (zeroed).
    std::vector<std::uint8_t> take();

    /// Keeps `buffer` for a later `take` when it has the pool's size and fewer than
    /// `keep` buffers are kept; otherwise frees it. Any thread.
    void give_back(std::vector<std::uint8_t> buffer);

private:
    std::size_t const m_bytes;
    std::size_t const m_keep;
    std::mutex m_lock;
    std::vector<std::vector<std::uint8_t>> m_free;
};

}
