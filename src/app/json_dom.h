// SPDX-License-Identifier: MIT
// Parsing stored JSON documents into values with limits: nesting at most 128 deep and
// nothing but white space after the value. Repeated member names are either refused
// (the strict reading of our own records) or resolved to the last value.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace velmarin {

inline constexpr std::size_t json_max_depth = 128;

enum class RepeatedMembers : std::uint8_t { Refuse, KeepLast };

/// Parses one JSON document. The error names the repeated member, the nesting limit or
/// the parser's complaint.
Result<nlohmann::json> parse_json_document(std::string_view text, RepeatedMembers repeated);

}
