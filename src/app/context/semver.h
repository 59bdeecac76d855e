// SPDX-License-Identifier: MIT
// Semantic version numbers ("0.1.67", "1.2.3-beta.1+build.5").
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmarin {

struct SemVer {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::string pre_release;
    std::string build;
    bool operator==(SemVer const&) const = default;
};

/// Reads `text` as MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build": numbers
/// without leading zeros, identifiers of [0-9A-Za-z-], numeric pre-release identifiers
/// without leading zeros. Fails with a text naming what is wrong.
Result<SemVer> parse_semver(std::string_view text);

/// Orders two versions by precedence: the three numbers, then a version with a pre-release
/// comes before the same version without one, pre-release identifiers compared one by one
/// (numbers by value and before words, words byte by byte, fewer before more). The build
/// part does not count. Negative, zero or positive like `a - b`.
int compare_semver(SemVer const& a, SemVer const& b);

}
