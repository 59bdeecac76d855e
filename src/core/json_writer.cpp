// SPDX-License-Identifier: MIT
#include "core/json_writer.h"

#include "base/utf8.h"
#include "core/json_strict.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace velmarin {

// Builds JSON text by appending to one string, m_text. A value writer first runs separate(), which
// uses m_depth, m_first and m_after_key to decide whether a comma, a new line or nothing goes in
// front, and then adds its own bytes. Strings pass through append_text, which picks a plain copy,
// the escaper or a repair of bad UTF-8. Parsed trees enter at value(), which recurses through
// arrays and objects back into the same writers. Begin and end calls must balance, and take()
// hands the text out and resets the nesting state.
void json_append_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Bytes that need no escape are copied in runs: for `ab"c` the quote at index 2 flushes
        // `ab`, run becomes 3, and `c` is added after the loop.
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.substr(run));
    out += '"';
}

JsonWriter::JsonWriter(JsonLayout layout, BadUtf8 bad_utf8)
    : m_layout(layout)
    , m_bad_utf8(bad_utf8)
{
}

void JsonWriter::begin_object()
{
    separate();
    m_text += '{';
    ++m_depth;
    m_first = true;
}

void JsonWriter::end_object()
{
    // The depth drops before indenting, so the brace lines up with the line that opened the
    // object. With no member written m_first is still true and the result is `{}`.
    --m_depth;
    if (!m_first && m_layout == JsonLayout::Indented) {
        m_text += '\n';
        m_text.append(2 * m_depth, ' ');
    }
    m_text += '}';
    // The closed object now counts as a value of its parent, so the next sibling gets a comma even
    // if this object was empty.
    m_first = false;
}

void JsonWriter::begin_array()
{
    separate();
    m_text += '[';
    ++m_depth;
    m_first = true;
}

void JsonWriter::end_array()
{
    --m_depth;
    if (!m_first && m_layout == JsonLayout::Indented) {
        m_text += '\n';
        m_text.append(2 * m_depth, ' ');
    }
    m_text += ']';
    m_first = false;
}

void JsonWriter::escaped_key(std::string_view name)
{
    // key() has already run separate(); calling text() here instead would write a second
    // separator.
    append_text(name);
    m_text += colon();
}

void JsonWriter::signed_number(std::int64_t value)
{
    separate();
    // The longest 64-bit value, sign included, takes 20 characters, so the conversion cannot run
    // out of room.
    char buffer[24];
    auto const end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_text.append(buffer, end);
}

void JsonWriter::unsigned_number(std::uint64_t value)
{
    separate();
    char buffer[24];
    auto const end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_text.append(buffer, end);
}

void JsonWriter::number(double value)
{
    separate();
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(value)) {
        m_text += std::string_view("null");
        return;
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view shortest(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
    m_text += shortest;
    // 5.0 converts to `5` and gets `.0`, so a reader still sees a floating point number; `1e+30`
    // already shows it.
    if (shortest.find_first_of(".eE") == std::string_view::npos)
        m_text += ".0";
}

void JsonWriter::text(std::string_view value)
{
    separate();
    append_text(value);
}

void JsonWriter::append_text(std::string_view value)
{
    if (json_is_plain_ascii(value)) {
        append_quoted(value, {});
        return;
    }
    if (utf8::is_valid(value)) {
        json_append_string(m_text, value);
        return;
    }
    if (m_bad_utf8 == BadUtf8::Replace) {
        json_append_string(m_text, utf8::decode_lossy(value));
        return;
    }
    // take() leaves this flag set, so failed() can still be asked after the text was moved out.
    m_failed = true;
    json_append_string(m_text, value);
}

void JsonWriter::optional_text(std::optional<std::string> const& value)
{
    if (value)
        text(*value);
    else
        null();
}

void JsonWriter::optional_boolean(std::optional<bool> const& value)
{
    if (value)
        boolean(*value);
    else
        null();
}

void JsonWriter::write_number_text(JsonValue const& value)
{
    std::string const& text = value.text();
    if (value.is_integer()) {
        std::int64_t signed_value = 0;
        // Signed goes first to cover negatives; 18446744073709551615 overflows it and is caught by
        // the unsigned try below.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), signed_value);
        if (ec == std::errc() && end == text.data() + text.size()) {
            signed_number(signed_value);
            return;
        }
        std::uint64_t unsigned_value = 0;
        auto [uend, uec] = std::from_chars(text.data(), text.data() + text.size(), unsigned_value);
        if (uec == std::errc() && uend == text.data() + text.size()) {
            unsigned_number(unsigned_value);
            return;
        }
    }
    // Fractions, exponents and integers wider than 64 bits are respelled through a double: `1e2`
    // comes out as `100.0`.
    double number_value = 0;
    if (!read_json(value, number_value)) {
        // Past a double's range: written as it came, so that a copy loses nothing.
        separate();
        m_text += text;
        return;
    }
    number(number_value);
}

void JsonWriter::value(JsonValue const& value)
{
    switch (value.kind()) {
    case JsonKind::Null:
        null();
        return;
    case JsonKind::Bool:
        boolean(value.boolean());
        return;
    case JsonKind::Number:
        write_number_text(value);
        return;
    case JsonKind::String:
        text(value.text());
        return;
    case JsonKind::TooDeep:
        raw(value.text());
        return;
    case JsonKind::Array:
        begin_array();
        for (auto const& item : value.items())
            this->value(item);
        end_array();
        return;
    case JsonKind::Object:
        object_without(value, {});
        return;
    }
}

void JsonWriter::object_without(JsonValue const& object, std::initializer_list<std::string_view> left_out)
{
    auto const members = object.members();
    std::vector<JsonMember const*> order;
    order.reserve(members.size());
    for (auto const& member : members) {
        if (std::find(left_out.begin(), left_out.end(), member.name) == left_out.end())
            order.push_back(&member);
    }
    // Stability keeps equal names in written order: a:1, b:2, a:3 becomes a:1, a:3, b:2, and the
    // loop then skips a:1.
    std::stable_sort(order.begin(), order.end(), [](JsonMember const* a, JsonMember const* b) { return a->name < b->name; });
    begin_object();
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Of a repeated name the last one counts, as in a map filled in order.
        if (k + 1 < order.size() && order[k + 1]->name == order[k]->name)
            continue;
        key(order[k]->name);
        value(order[k]->value);
    }
    end_object();
}

void JsonWriter::raw(std::string_view json)
{
    separate();
    // Bad bytes are not replaced here, whatever m_bad_utf8 says.
    if (!utf8::is_valid(json))
        m_failed = true;
    m_text += json;
}

void JsonWriter::reserve(std::size_t bytes) { m_text.reserve(bytes); }

std::string JsonWriter::take()
{
    m_depth = 0;
    m_first = true;
    m_after_key = false;
    return std::move(m_text);
}

}
