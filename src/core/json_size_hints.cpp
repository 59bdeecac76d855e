// SPDX-License-Identifier: MIT
#include "core/json_size_hints.h"

#include <algorithm>
#include <cstring>

namespace velmarin {

namespace {

struct Open {
    std::size_t at { 0 };
    std::size_t count { 0 };
    bool object { false };
    /// Whether the entry since the last comma holds something: a byte other than a blank
    /// in an array, a colon in an object. Stray commas count nothing.
    bool filled { false };

    void end_entry()
    {
        count += filled ? 1 : 0;
        filled = false;
    }
};

// The end of the string whose opening quote is at `from - 1`: the index after its closing
// quote, or the text's size.
std::size_t skip_string(char const* data, std::size_t size, std::size_t from)
{
    std::size_t i = from;
    while (i < size) {
        auto const* stop = static_cast<char const*>(std::memchr(data + i, '"', size - i));
        if (stop == nullptr)
            return size;
        auto const quote = static_cast<std::size_t>(stop - data);
        std::size_t slashes = 0;
        while (quote - slashes > i && data[quote - slashes - 1] == '\\')
            ++slashes;
        i = quote + 1;
        if (slashes % 2 == 0)
            return i;
    }
    return size;
}

}

std::vector<JsonSizeHint> json_size_hints(std::string_view text, std::size_t min_count)
{
    std::vector<JsonSizeHint> hints;
    std::vector<Open> open;
    char const* const data = text.data();
    std::size_t const size = text.size();
    auto filled_in_array = [&] {
        if (!open.empty() && !open.back().object)
            open.back().filled = true;
    };
    std::size_t i = 0;
    while (i < size) {
        char const c = data[i];
        switch (c) {
        case '"':
            filled_in_array();
            i = skip_string(data, size, i + 1);
            continue;
        case '[':
        case '{':
            filled_in_array();
            open.push_back({ .at = i, .count = 0, .object = c == '{', .filled = false });
            break;
        case ']':
        case '}':
            if (!open.empty()) {
                Open done = open.back();
                open.pop_back();
                done.end_entry();
                std::size_t const span = i - done.at + 1;
                std::size_t const most = done.object ? span / 5 + 1 : span / 2 + 1;
                if (done.count >= min_count)
                    hints.push_back({ done.at, std::min(done.count, most) });
            }
            break;
        case ',':
            if (!open.empty())
                open.back().end_entry();
            break;
        case ':':
            if (!open.empty() && open.back().object)
                open.back().filled = true;
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        default:
            filled_in_array();
            break;
        }
        ++i;
    }
    // Containers close inner first: put them in the order of their brackets.
    std::ranges::sort(hints, {}, &JsonSizeHint::at);
    return hints;
}

}
