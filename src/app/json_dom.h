// SPDX-License-Identifier: MIT
// Stored JSON documents as generic values: the project's strict parser (one value, nesting
// at most 128 deep, nothing but blanks after it) turned into a value whose objects keep
// their members sorted by name. Repeated member names are either refused at every level
// (the strict reading of our own records) or resolved to the last value.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace velmarin {

class JsonValue;

enum class RepeatedMembers : std::uint8_t {
    Refuse,
    KeepLast,
};

/// Parses one JSON document. Integers keep their exact value when they fit 64 bits and
/// become floating-point numbers otherwise, so integer readers refuse them. The error
/// names a repeated member or carries the parser's complaint with its position.
Result<nlohmann::json> parse_json_document(std::string_view text, RepeatedMembers repeated);

/// The same conversion for a value the strict parser already produced.
Result<nlohmann::json> json_from_value(JsonValue const& value, RepeatedMembers repeated);

}
