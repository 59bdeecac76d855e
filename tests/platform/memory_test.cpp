// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace velmarin;

TEST(PrepareForFilling, KeepsWhatTheBufferHolds)
{
    // Large and small, aligned and not: the call is a hint and changes no byte.
    for (std::size_t const size : { std::size_t { 16 }, std::size_t { 2 * 1024 * 1024 - 1 }, std::size_t { 5 * 1024 * 1024 + 3 } }) {
        std::vector<std::uint8_t> buffer(size + 1);
        std::iota(buffer.begin(), buffer.end(), std::uint8_t { 7 });
        auto const before = buffer;
        platform::prepare_for_filling(buffer.data() + 1, size);
        EXPECT_EQ(buffer, before) << size;
    }
    platform::prepare_for_filling(nullptr, 1u << 30);
}
