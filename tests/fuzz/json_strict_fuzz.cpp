// SPDX-License-Identifier: MIT
// The strict JSON reader over arbitrary bytes: no crash, and it agrees with nlohmann's
// parser about what is JSON (ours adds the nesting limit, refuses a NUL after the value and
// keeps numbers past a double's range, which nlohmann refuses). Whatever it accepts has
// valid UTF-8 texts, its sorted compact form reads back to the same form, and reading the
// service's records from it never crashes.
#include "base/utf8.h"
#include "core/api/records.h"
#include "core/json_strict.h"
#include "core/json_writer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using namespace velmarin;

struct Inner {
    std::string slot;
    std::optional<std::uint64_t> at;
    bool posted { false };
};

Result<void> read_json(JsonValue const& v, Inner& r)
{
    return json::read_record(v, "Inner", {
                                             json::required("slot", r.slot),
                                             json::nullable("at", r.at),
                                             json::defaulted("posted", r.posted),
                                         });
}

struct Outer {
    std::string day;
    std::optional<Inner> active;
    std::vector<Inner> list;
    std::optional<std::int32_t> offset;
    std::optional<JsonValue> kept;
    double ratio { 0 };
};

Result<void> read_json(JsonValue const& v, Outer& r)
{
    return json::read_record(v, "Outer", {
                                             json::required("day", r.day),
                                             json::nullable("active", r.active),
                                             json::defaulted("list", r.list),
                                             json::defaulted("offset", r.offset),
                                             json::defaulted("kept", r.kept),
                                             json::defaulted("ratio", r.ratio),
                                         });
}

bool texts_are_valid(JsonValue const& value)
{
    switch (value.kind()) {
    case JsonKind::String:
        return utf8::is_valid(value.text());
    case JsonKind::Array:
        for (auto const& item : value.items()) {
            if (!texts_are_valid(item))
                return false;
        }
        return true;
    case JsonKind::Object:
        for (auto const& member : value.members()) {
            if (!utf8::is_valid(member.name) || !texts_are_valid(member.value))
                return false;
        }
        return true;
    default:
        return true;
    }
}

bool has_number_past_double(JsonValue const& value)
{
    double ignored = 0;
    switch (value.kind()) {
    case JsonKind::Number:
        return !read_json(value, ignored);
    case JsonKind::Array:
        for (auto const& item : value.items()) {
            if (has_number_past_double(item))
                return true;
        }
        return false;
    case JsonKind::Object:
        for (auto const& member : value.members()) {
            if (has_number_past_double(member.value))
                return true;
        }
        return false;
    default:
        return false;
    }
}

std::string sorted_compact(JsonValue const& value)
{
    JsonWriter out;
    out.value(value);
    return out.take();
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto parsed = parse_json_strict(input);
    // nlohmann's parser takes a NUL byte for the end of the text; compare only without one.
    if (input.find('\0') != std::string_view::npos) {
        (void)read_json_text<Outer>(input);
        return 0;
    }
    bool other = nlohmann::json::accept(input);
    if (parsed) {
        if ((!other && !has_number_past_double(*parsed)) || !texts_are_valid(*parsed))
            std::abort();
        std::string written = sorted_compact(*parsed);
        auto again = parse_json_strict(written);
        if (!again)
            std::abort();
        if (sorted_compact(*again) != written)
            std::abort();
    } else if (other && parsed.error().text().find("recursion limit exceeded") == std::string::npos) {
        std::abort();
    }
    (void)read_json_text<Outer>(input);
    (void)read_json_text<Moment>(input);
    (void)read_json_text<Me>(input);
    (void)read_json_text<NearbyReply>(input);
    return 0;
}
