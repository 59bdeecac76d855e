// SPDX-License-Identifier: MIT
#include "app/json_dom.h"

#include "core/json_strict.h"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace velmarin {

namespace {

using Json = nlohmann::json;

// Turns JSON text, or a JsonValue parsed earlier, into an nlohmann::json tree. Both entry points
// end in convert, which walks the value recursively and hands the first error straight up. The
// choice about repeated members is passed down with it, so it holds for nested objects too.
Json number_of(std::string const& text, bool integer)
{
    if (integer) {
        auto const* first = text.data();
        auto const* last = text.data() + text.size();
        // Negative integers are read as signed and the others as unsigned, so 18446744073709551615
        // stays exact. One more is out of range, fails the parse and falls through to the double
        // below.
        if (!text.empty() && text.front() == '-') {
            std::int64_t v = 0;
            if (auto [end, ec] = std::from_chars(first, last, v); ec == std::errc() && end == last)
                return Json(v);
        } else {
            std::uint64_t v = 0;
            if (auto [end, ec] = std::from_chars(first, last, v); ec == std::errc() && end == last)
                return Json(v);
        }
    }
    // A fraction, an exponent or an integer wider than 64 bits.
    return Json(std::strtod(text.c_str(), nullptr));
}

Result<Json> convert(JsonValue const& value, RepeatedMembers repeated)
{
    switch (value.kind()) {
    case JsonKind::Null:
        return Json(nullptr);
    case JsonKind::Bool:
        return Json(value.boolean());
    case JsonKind::Number:
        return number_of(value.text(), value.is_integer());
    case JsonKind::String:
        return Json(value.text());
    case JsonKind::Array: {
        Json out = Json::array();
        for (auto const& item : value.items())
            out.push_back(TRY(convert(item, repeated)));
        return out;
    }
    case JsonKind::Object: {
        Json out = Json::object();
        for (auto const& member : value.members()) {
            // Tested before the member's value is converted, so the error carries the position of
            // the repeated member.
            if (repeated == RepeatedMembers::Refuse && out.contains(member.name))
                return fail(json_error_at(member.pos, fmt::format("duplicate field `{}`", member.name)));
            // When repeats are not refused, the last one wins: {"a":1,"a":2} gives 2 for "a".
            out[member.name] = TRY(convert(member.value, repeated));
        }
        return out;
    }
    }
    return Json(nullptr);
}

}

Result<Json> parse_json_document(std::string_view text, RepeatedMembers repeated)
{
    auto const value = TRY(parse_json_strict(text));
    return convert(value, repeated);
}

Result<Json> json_from_value(JsonValue const& value, RepeatedMembers repeated)
{
    return convert(value, repeated);
}

}
