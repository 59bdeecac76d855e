// SPDX-License-Identifier: MIT
#include "app/json_values.h"

#include <fmt/format.h>

namespace velmarin::json_values {

// Turns one parsed JSON value into an exact C++ value, or into an error that says what was found.
// Each reader tests the value's stored kind first and converts nothing between kinds, so 1.0 is no
// integer: the parser stores it as floating point. kind_text words the mismatches, while range
// errors quote the number itself.
std::string kind_text(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a number with a fraction";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return "an unknown value";
}

Result<bool> read_bool(Json const& value)
{
    if (!value.is_boolean())
        return fail(Error::json(fmt::format("expected true or false, found {}", kind_text(value))));
    return value.get<bool>();
}

Result<std::string> read_string(Json const& value)
{
    if (!value.is_string())
        return fail(Error::json(fmt::format("expected a string, found {}", kind_text(value))));
    return value.get<std::string>();
}

Result<std::int64_t> read_signed(Json const& value, std::int64_t min, std::int64_t max)
{
    if (value.is_number_unsigned()) {
        auto const v = value.get<std::uint64_t>();
        // A negative `max` would become a huge number in the cast (-1 turns into 2^64-1) and let
        // through every value, so its sign is tested first.
        if (max >= 0 && v <= static_cast<std::uint64_t>(max))
            return static_cast<std::int64_t>(v);
        return fail(Error::json(fmt::format("the integer {} is out of range {} to {}", v, min, max)));
    }
    // is_number_integer() is true for unsigned values as well, so the unsigned branch has to come
    // first; 2^63 read here would wrap to a negative number.
    if (value.is_number_integer()) {
        auto const v = value.get<std::int64_t>();
        if (v >= min && v <= max)
            return v;
        return fail(Error::json(fmt::format("the integer {} is out of range {} to {}", v, min, max)));
    }
    return fail(Error::json(fmt::format("expected an integer, found {}", kind_text(value))));
}

Result<std::uint64_t> read_unsigned(Json const& value, std::uint64_t max)
{
    if (value.is_number_unsigned()) {
        auto const v = value.get<std::uint64_t>();
        if (v <= max)
            return v;
        return fail(Error::json(fmt::format("the integer {} is out of range 0 to {}", v, max)));
    }
    if (value.is_number_integer()) {
        auto const v = value.get<std::int64_t>();
        // The sign is tested before the cast: -1 would otherwise become 2^64-1 and pass when `max`
        // is the full 64-bit range.
        if (v >= 0 && static_cast<std::uint64_t>(v) <= max)
            return static_cast<std::uint64_t>(v);
        return fail(Error::json(fmt::format("the integer {} is out of range 0 to {}", v, max)));
    }
    return fail(Error::json(fmt::format("expected an integer, found {}", kind_text(value))));
}

}
