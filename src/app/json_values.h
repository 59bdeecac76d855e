// SPDX-License-Identifier: MIT
// Exact readers of single JSON values for the stored records: integers must be integers
// of the stated width (a fraction or an out-of-range number is refused), strings must be
// strings, and null is accepted only where the reader's type is optional.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::json_values {

using Json = nlohmann::json;

/// A short description of a value's kind for error texts ("a string", "null", ...).
std::string kind_text(Json const& value);

Result<bool> read_bool(Json const& value);
Result<std::string> read_string(Json const& value);

/// An integer from `min` to `max`.
Result<std::int64_t> read_signed(Json const& value, std::int64_t min, std::int64_t max);
Result<std::uint64_t> read_unsigned(Json const& value, std::uint64_t max);

template<typename T>
Result<T> read_int(Json const& value)
{
    if constexpr (std::is_signed_v<T>) {
        auto v = TRY(read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
        return static_cast<T>(v);
    } else {
        auto v = TRY(read_unsigned(value, std::numeric_limits<T>::max()));
        return static_cast<T>(v);
    }
}

/// `read` of the value, or nothing for null.
template<typename F>
auto read_optional(Json const& value, F&& read) -> Result<std::optional<typename std::remove_cvref_t<decltype(read(value))>::value_type>>
{
    using T = typename std::remove_cvref_t<decltype(read(value))>::value_type;
    if (value.is_null())
        return std::optional<T> {};
    return std::optional<T> { TRY(read(value)) };
}

}
