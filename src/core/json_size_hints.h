// SPDX-License-Identifier: MIT
// A quick scan ahead of a JSON text that counts the direct children of its large arrays
// and objects, so that the parser sizes their lists once instead of growing them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmarin {

/// The number of direct children of the array or object whose bracket is at byte `at`.
struct JsonSizeHint {
    std::size_t at { 0 };
    std::size_t count { 0 };
    bool operator==(JsonSizeHint const&) const = default;
};

/// The hints of every array or object of `text` that closes and holds at least
/// `min_count` direct children, ordered by `at`. The scan does not check the syntax, so a
/// count is a hint only: an array entry is anything between its commas, an object entry
/// anything with a colon (stray commas count nothing), and a count never passes what a
/// valid container of the same length can hold (an object member takes at least 5 bytes,
/// an array element 2). Brackets, commas and colons inside strings do not count.
std::vector<JsonSizeHint> json_size_hints(std::string_view text, std::size_t min_count);

}
