// SPDX-License-Identifier: MIT
// The moov rewrite over arbitrary bytes: no read outside the input, and a success keeps
// the length, and leaves a file whose index already comes first unchanged.
#include "core/small_video/mp4_rewrite.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto moved = velmarin::move_moov_first(input);
    if (!moved)
        return 0;
    if (moved->size() != input.size())
        std::abort();
    // Moving twice changes nothing more than moving once.
    auto again = velmarin::move_moov_first(*moved);
    if (!again || *again != *moved)
        std::abort();
    return 0;
}
