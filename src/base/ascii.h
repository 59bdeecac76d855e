// SPDX-License-Identifier: MIT
// Comparisons that ignore the letter case of ASCII only: process names, file names, HTTP
// header names and words, where other letters must match exactly.
#pragma once

#include <algorithm>
#include <string_view>

namespace velmarin {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}
