// SPDX-License-Identifier: MIT
// The catalog's constant rows, kept in three blocks of consecutive ids (one source file each).
#pragma once

#include "core/messages.h"

#include <span>
#include <string_view>

namespace velmarin::catalog {

/// One message in the four languages, in the order of `Lang`.
struct MessageRow {
    MessageId id;
    std::string_view ja;
    std::string_view en;
    std::string_view ko;
    std::string_view zh_hant;
};

/// Whether every row carries the id of its position, counting from `first`.
template<std::size_t N>
consteval bool rows_numbered_from(MessageRow const (&rows)[N], MessageId first)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].id != first + i)
            return false;
    }
    return true;
}

inline constexpr MessageId kBlock1First = 124;
inline constexpr MessageId kBlock2First = 248;

// Ids 0 to 123, 124 to 247 and 248 to 372.
extern std::span<MessageRow const> const kBlock0;
extern std::span<MessageRow const> const kBlock1;
extern std::span<MessageRow const> const kBlock2;

}
