// SPDX-License-Identifier: MIT
// A vector allocator whose resize leaves new elements as they are, for byte buffers that
// are written in full right after they grow.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmarin {

/// Default-initialises instead of value-initialising: `resize` of a vector of bytes then
/// neither writes nor touches the new bytes.
template<typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template<typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };

    UninitialisedAllocator() = default;
    template<typename U>
    UninitialisedAllocator(UninitialisedAllocator<U> const&) noexcept
    {
    }

    template<typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(place)) U;
    }
    template<typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

/// Bytes whose growth is not zero-filled.
using UninitialisedBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

}
