// SPDX-License-Identifier: MIT
#include "core/json_strict.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <memory>

namespace velmarin {

JsonValue const* JsonValue::find(std::string_view name) const
{
    for (auto const& member : m_members) {
        if (member.name == name)
            return &member.value;
    }
    return nullptr;
}

JsonValue JsonValue::make_null(JsonPos pos)
{
    JsonValue v;
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_bool(bool value, JsonPos pos)
{
    JsonValue v;
    v.m_kind = JsonKind::Bool;
    v.m_bool = value;
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_string(std::string text, JsonPos pos)
{
    JsonValue v;
    v.m_kind = JsonKind::String;
    v.m_text = std::move(text);
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_number(std::string text, JsonPos pos)
{
    JsonValue v;
    v.m_kind = JsonKind::Number;
    v.m_integer = text.find_first_of(".eE") == std::string::npos;
    v.m_text = std::move(text);
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_array(std::vector<JsonValue> items, JsonPos pos)
{
    JsonValue v;
    v.m_kind = JsonKind::Array;
    v.m_items = std::move(items);
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_object(std::vector<JsonMember> members, JsonPos pos)
{
    JsonValue v;
    v.m_kind = JsonKind::Object;
    v.m_members = std::move(members);
    v.m_pos = pos;
    return v;
}

Error json_error_at(JsonPos pos, std::string_view text)
{
    return Error::json(fmt::format("{} at line {} column {}", text, pos.line, pos.column));
}

namespace {
bool is_tiny_magnitude(std::string_view text);

// Whether a JSON number is too large in magnitude for a double.
bool is_beyond_double(std::string_view text)
{
    double ignored = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ignored);
    (void)end;
    return ec == std::errc::result_out_of_range && !is_tiny_magnitude(text);
}
}

// A recursive-descent parser over bytes. Line breaks can only occur in blanks (a raw one
// inside a string is an error), so the line count is kept up to date in skip_blanks alone.
class JsonParser {
public:
    explicit JsonParser(std::string_view text)
        : m_text(text)
    {
    }

    Result<JsonValue> parse_document()
    {
        skip_blanks();
        if (at_end())
            return unexpected(error("EOF while parsing a value"));
        JsonValue value;
        TRY(parse_value(value, 0));
        skip_blanks();
        if (!at_end())
            return unexpected(error("trailing characters"));
        return value;
    }

private:
    bool at_end() const { return m_at >= m_text.size(); }
    char peek() const { return m_text[m_at]; }

    JsonPos pos() const
    {
        return JsonPos { m_line, static_cast<std::uint32_t>(m_at - m_line_start + 1) };
    }

    Error error(std::string_view text) const { return json_error_at(pos(), text); }

    void skip_blanks()
    {
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c == '\n') {
                ++m_line;
                m_line_start = m_at + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++m_at;
        }
    }

    Result<void> expect_word(std::string_view word)
    {
        for (char c : word) {
            if (at_end())
                return unexpected(error("EOF while parsing a value"));
            if (peek() != c)
                return unexpected(error("expected ident"));
            ++m_at;
        }
        return {};
    }

    Result<void> parse_value(JsonValue& out, std::size_t depth)
    {
        out.m_pos = pos();
        switch (peek()) {
        case 'n':
            TRY(expect_word("null"));
            out.m_kind = JsonKind::Null;
            return {};
        case 't':
            TRY(expect_word("true"));
            out.m_kind = JsonKind::Bool;
            out.m_bool = true;
            return {};
        case 'f':
            TRY(expect_word("false"));
            out.m_kind = JsonKind::Bool;
            out.m_bool = false;
            return {};
        case '"':
            out.m_kind = JsonKind::String;
            return parse_string(out.m_text);
        case '[':
            return parse_array(out, depth + 1);
        case '{':
            return parse_object(out, depth + 1);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return parse_number(out);
            return unexpected(error("expected value"));
        }
    }

    bool digit_here() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    Result<void> parse_number(JsonValue& out)
    {
        std::size_t start = m_at;
        bool integer = true;
        if (peek() == '-')
            ++m_at;
        if (!digit_here())
            return unexpected(error("invalid number"));
        if (peek() == '0') {
            ++m_at;
            if (digit_here())
                return unexpected(error("invalid number"));
        } else {
            while (digit_here())
                ++m_at;
        }
        if (!at_end() && peek() == '.') {
            integer = false;
            ++m_at;
            if (!digit_here())
                return unexpected(error("invalid number"));
            while (digit_here())
                ++m_at;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integer = false;
            ++m_at;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++m_at;
            if (!digit_here())
                return unexpected(error("invalid number"));
            while (digit_here())
                ++m_at;
        }
        std::string_view text = m_text.substr(start, m_at - start);
        // A number past the range of a double is refused wherever it stands, as every
        // reader of it would have to.
        if ((!integer || text.size() > 20) && is_beyond_double(text)) {
            m_at = start;
            return unexpected(error("number out of range"));
        }
        out.m_kind = JsonKind::Number;
        out.m_integer = integer;
        out.m_text.assign(text);
        return {};
    }

    Result<std::uint32_t> parse_hex4()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end())
                return unexpected(error("EOF while parsing a string"));
            char c = peek();
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return unexpected(error("invalid escape"));
            value = value * 16 + digit;
            ++m_at;
        }
        return value;
    }

    static void append_utf8(std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Checks one multi-byte UTF-8 sequence at m_at and copies it.
    Result<void> copy_utf8_sequence(std::string& out)
    {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(m_text[m_at + i]); };
        unsigned char lead = byte(0);
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            if (lead == 0xF4)
                high = 0x8F; // past U+10FFFF
        } else {
            return unexpected(error("invalid unicode code point"));
        }
        if (m_text.size() - m_at < length)
            return unexpected(error("invalid unicode code point"));
        for (std::size_t i = 1; i < length; ++i) {
            unsigned char lo = i == 1 ? low : 0x80;
            unsigned char hi = i == 1 ? high : 0xBF;
            if (byte(i) < lo || byte(i) > hi)
                return unexpected(error("invalid unicode code point"));
        }
        out.append(m_text.substr(m_at, length));
        m_at += length;
        return {};
    }

    Result<void> parse_escape(std::string& out)
    {
        if (at_end())
            return unexpected(error("EOF while parsing a string"));
        char c = peek();
        ++m_at;
        switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default:
            --m_at;
            return unexpected(error("invalid escape"));
        }
        std::uint32_t cp = TRY(parse_hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return unexpected(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_text.size() - m_at < 2 || m_text[m_at] != '\\' || m_text[m_at + 1] != 'u')
                return unexpected(error("unexpected end of hex escape"));
            m_at += 2;
            std::uint32_t low = TRY(parse_hex4());
            if (low < 0xDC00 || low > 0xDFFF)
                return unexpected(error("lone leading surrogate in hex escape"));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return {};
    }

    // At the opening quote.
    Result<void> parse_string(std::string& out)
    {
        ++m_at;
        out.clear();
        while (true) {
            std::size_t run = m_at;
            while (run < m_text.size()) {
                auto c = static_cast<unsigned char>(m_text[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++run;
            }
            out.append(m_text.substr(m_at, run - m_at));
            m_at = run;
            if (at_end())
                return unexpected(error("EOF while parsing a string"));
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_at;
                return {};
            }
            if (c == '\\') {
                ++m_at;
                TRY(parse_escape(out));
            } else if (c < 0x20) {
                return unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
            } else {
                TRY(copy_utf8_sequence(out));
            }
        }
    }

    Result<void> parse_array(JsonValue& out, std::size_t depth)
    {
        if (depth > json_max_depth)
            return unexpected(error("recursion limit exceeded"));
        out.m_kind = JsonKind::Array;
        ++m_at;
        skip_blanks();
        if (!at_end() && peek() == ']') {
            ++m_at;
            return {};
        }
        while (true) {
            if (at_end())
                return unexpected(error("EOF while parsing a list"));
            out.m_items.emplace_back();
            TRY(parse_value(out.m_items.back(), depth));
            skip_blanks();
            if (at_end())
                return unexpected(error("EOF while parsing a list"));
            if (peek() == ']') {
                ++m_at;
                return {};
            }
            if (peek() != ',')
                return unexpected(error("expected `,` or `]`"));
            ++m_at;
            skip_blanks();
            if (!at_end() && peek() == ']')
                return unexpected(error("trailing comma"));
        }
    }

    Result<void> parse_object(JsonValue& out, std::size_t depth)
    {
        if (depth > json_max_depth)
            return unexpected(error("recursion limit exceeded"));
        out.m_kind = JsonKind::Object;
        ++m_at;
        skip_blanks();
        if (!at_end() && peek() == '}') {
            ++m_at;
            return {};
        }
        while (true) {
            if (at_end())
                return unexpected(error("EOF while parsing an object"));
            if (peek() != '"')
                return unexpected(error("key must be a string"));
            JsonMember member;
            member.pos = pos();
            TRY(parse_string(member.name));
            skip_blanks();
            if (at_end())
                return unexpected(error("EOF while parsing an object"));
            if (peek() != ':')
                return unexpected(error("expected `:`"));
            ++m_at;
            skip_blanks();
            if (at_end())
                return unexpected(error("EOF while parsing a value"));
            TRY(parse_value(member.value, depth));
            out.m_members.push_back(std::move(member));
            skip_blanks();
            if (at_end())
                return unexpected(error("EOF while parsing an object"));
            if (peek() == '}') {
                ++m_at;
                return {};
            }
            if (peek() != ',')
                return unexpected(error("expected `,` or `}`"));
            ++m_at;
            skip_blanks();
            if (!at_end() && peek() == '}')
                return unexpected(error("trailing comma"));
        }
    }

    std::string_view m_text;
    std::size_t m_at { 0 };
    std::uint32_t m_line { 1 };
    std::size_t m_line_start { 0 };
};

Result<JsonValue> parse_json_strict(std::string_view text)
{
    return JsonParser(text).parse_document();
}

std::string describe_json_value(JsonValue const& value)
{
    switch (value.kind()) {
    case JsonKind::Null:
        return "null";
    case JsonKind::Bool:
        return value.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Number:
        return fmt::format("{} `{}`", value.is_integer() ? "integer" : "floating point", value.text());
    case JsonKind::String: {
        // Long texts are cut so that an error never carries a whole answer.
        constexpr std::size_t limit = 64;
        std::string_view text = value.text();
        if (text.size() <= limit)
            return fmt::format("string \"{}\"", text);
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return fmt::format("string \"{}…\"", text.substr(0, cut));
    }
    case JsonKind::Array:
        return "sequence";
    case JsonKind::Object:
        return "map";
    }
    return "value";
}

Error json_invalid_type(JsonValue const& value, std::string_view expected)
{
    return json_error_at(value.pos(), fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

Result<void> read_json(JsonValue const& value, std::string& out)
{
    if (value.kind() != JsonKind::String)
        return unexpected(json_invalid_type(value, "a string"));
    out = value.text();
    return {};
}

Result<void> read_json(JsonValue const& value, bool& out)
{
    if (value.kind() != JsonKind::Bool)
        return unexpected(json_invalid_type(value, "a boolean"));
    out = value.boolean();
    return {};
}

namespace {

// Reads an integer of type T; `name` is the type's name in texts ("u32").
template<typename T>
Result<T> read_integer(JsonValue const& value, std::string_view name)
{
    if (value.kind() != JsonKind::Number || !value.is_integer())
        return unexpected(json_invalid_type(value, name));
    std::string const& text = value.text();
    T result {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec != std::errc() || end != text.data() + text.size())
        return unexpected(json_error_at(value.pos(), fmt::format("invalid value: integer `{}`, expected {}", text, name)));
    return result;
}

// Whether a JSON number that does not fit a double is below its range rather than above:
// its decimal magnitude (position of the first significant digit plus the exponent) is
// negative.
bool is_tiny_magnitude(std::string_view text)
{
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    if (!mantissa.empty() && mantissa.front() == '-')
        mantissa.remove_prefix(1);
    std::int64_t magnitude = 0;
    std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::size_t first = whole.find_first_not_of('0');
    if (first != std::string_view::npos) {
        magnitude = static_cast<std::int64_t>(whole.size() - first);
    } else if (point != std::string_view::npos) {
        std::string_view fraction = mantissa.substr(point + 1);
        std::size_t nonzero = fraction.find_first_not_of('0');
        if (nonzero == std::string_view::npos)
            return true;
        magnitude = -static_cast<std::int64_t>(nonzero);
    } else {
        return true;
    }
    if (e != std::string_view::npos) {
        std::string_view exponent = text.substr(e + 1);
        bool negative = !exponent.empty() && exponent.front() == '-';
        if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
            exponent.remove_prefix(1);
        std::int64_t value = 0;
        for (char c : exponent)
            value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000'000);
        magnitude += negative ? -value : value;
    }
    return magnitude <= 0;
}

}

Result<void> read_json(JsonValue const& value, std::uint64_t& out)
{
    out = TRY(read_integer<std::uint64_t>(value, "u64"));
    return {};
}

Result<void> read_json(JsonValue const& value, std::uint32_t& out)
{
    out = TRY(read_integer<std::uint32_t>(value, "u32"));
    return {};
}

Result<void> read_json(JsonValue const& value, std::uint16_t& out)
{
    out = TRY(read_integer<std::uint16_t>(value, "u16"));
    return {};
}

Result<void> read_json(JsonValue const& value, std::int64_t& out)
{
    out = TRY(read_integer<std::int64_t>(value, "i64"));
    return {};
}

Result<void> read_json(JsonValue const& value, std::int32_t& out)
{
    out = TRY(read_integer<std::int32_t>(value, "i32"));
    return {};
}

Result<void> read_json(JsonValue const& value, double& out)
{
    if (value.kind() != JsonKind::Number)
        return unexpected(json_invalid_type(value, "f64"));
    std::string const& text = value.text();
    double result = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec == std::errc::result_out_of_range) {
        // Too small a magnitude rounds to zero; too large is no finite double.
        if (!is_tiny_magnitude(text))
            return unexpected(json_error_at(value.pos(), "number out of range"));
        result = text.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return unexpected(json_error_at(value.pos(), "invalid number"));
    }
    out = result;
    return {};
}

Result<void> read_json(JsonValue const& value, JsonValue& out)
{
    out = value;
    return {};
}

std::string json_expected_words(std::span<std::string_view const> words)
{
    if (words.empty())
        return "no variants";
    if (words.size() == 1)
        return fmt::format("`{}`", words[0]);
    if (words.size() == 2)
        return fmt::format("`{}` or `{}`", words[0], words[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

Result<std::size_t> read_json_word(JsonValue const& value, std::string_view enum_name, std::span<std::string_view const> words)
{
    std::string_view word;
    JsonPos at = value.pos();
    if (value.kind() == JsonKind::String) {
        word = value.text();
    } else if (value.kind() == JsonKind::Object && value.members().size() == 1) {
        auto const& member = value.members()[0];
        word = member.name;
        at = member.pos;
        // A unit variant carries null; anything else is the wrong shape for this word.
        if (!member.value.is_null()) {
            for (auto const& known : words) {
                if (known == word)
                    return unexpected(json_invalid_type(member.value, "unit variant"));
            }
        }
    } else {
        return unexpected(json_invalid_type(value, fmt::format("enum {}", enum_name)));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word)
            return i;
    }
    std::string shown(word);
    return unexpected(json_error_at(at, fmt::format("unknown variant `{}`, expected {}", shown, json_expected_words(words))));
}

namespace json {

Result<void> read_record(JsonValue const& value, std::string_view name, std::initializer_list<Field> fields)
{
    if (value.kind() == JsonKind::Array) {
        auto items = value.items();
        auto invalid_length = [&] {
            return unexpected(json_error_at(value.pos(),
                fmt::format("invalid length {}, expected struct {} with {} elements", items.size(), name, fields.size())));
        };
        if (items.size() > fields.size())
            return invalid_length();
        std::size_t i = 0;
        for (auto const& field : fields) {
            if (i < items.size()) {
                TRY(field.read(items[i], field.target));
            } else if (field.presence != Presence::Default) {
                return invalid_length();
            }
            ++i;
        }
        return {};
    }
    if (value.kind() != JsonKind::Object)
        return unexpected(json_invalid_type(value, fmt::format("struct {}", name)));

    // Records are small: a flag per field on the stack, on the heap for a very wide one.
    constexpr std::size_t inline_fields = 128;
    bool inline_seen[inline_fields] = {};
    std::unique_ptr<bool[]> heap_seen;
    bool* seen = inline_seen;
    if (fields.size() > inline_fields) {
        heap_seen = std::make_unique<bool[]>(fields.size());
        seen = heap_seen.get();
    }

    for (auto const& member : value.members()) {
        std::size_t i = 0;
        Field const* match = nullptr;
        for (auto const& field : fields) {
            if (field.name == member.name) {
                match = &field;
                break;
            }
            ++i;
        }
        if (match == nullptr)
            continue;
        if (seen[i])
            return unexpected(json_error_at(member.pos, fmt::format("duplicate field `{}`", member.name)));
        seen[i] = true;
        TRY(match->read(member.value, match->target));
    }
    std::size_t i = 0;
    for (auto const& field : fields) {
        if (field.presence == Presence::Required && !seen[i])
            return unexpected(json_error_at(value.pos(), fmt::format("missing field `{}`", field.name)));
        ++i;
    }
    return {};
}

}

void json_append_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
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

namespace {

void append_number(std::string& out, JsonValue const& value)
{
    std::string const& text = value.text();
    if (value.is_integer()) {
        std::int64_t signed_value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), signed_value);
        if (ec == std::errc() && end == text.data() + text.size()) {
            fmt::format_to(std::back_inserter(out), "{}", signed_value);
            return;
        }
        std::uint64_t unsigned_value = 0;
        auto [uend, uec] = std::from_chars(text.data(), text.data() + text.size(), unsigned_value);
        if (uec == std::errc() && uend == text.data() + text.size()) {
            fmt::format_to(std::back_inserter(out), "{}", unsigned_value);
            return;
        }
    }
    double number = 0;
    if (!read_json(value, number) || !std::isfinite(number)) {
        out += "null";
        return;
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string_view shortest(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
    out += shortest;
    if (shortest.find_first_of(".eEn") == std::string_view::npos)
        out += ".0";
}

}

void json_append_sorted(std::string& out, JsonValue const& value)
{
    switch (value.kind()) {
    case JsonKind::Null:
        out += "null";
        return;
    case JsonKind::Bool:
        out += value.boolean() ? "true" : "false";
        return;
    case JsonKind::Number:
        append_number(out, value);
        return;
    case JsonKind::String:
        json_append_string(out, value.text());
        return;
    case JsonKind::Array: {
        out += '[';
        bool first = true;
        for (auto const& item : value.items()) {
            if (!first)
                out += ',';
            first = false;
            json_append_sorted(out, item);
        }
        out += ']';
        return;
    }
    case JsonKind::Object: {
        auto members = value.members();
        std::vector<std::size_t> order(members.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return members[a].name < members[b].name; });
        out += '{';
        bool first = true;
        for (std::size_t k = 0; k < order.size(); ++k) {
            // Of a repeated name the last one counts, as in a map filled in order.
            if (k + 1 < order.size() && members[order[k + 1]].name == members[order[k]].name)
                continue;
            if (!first)
                out += ',';
            first = false;
            json_append_string(out, members[order[k]].name);
            out += ':';
            json_append_sorted(out, members[order[k]].value);
        }
        out += '}';
        return;
    }
    }
}

}
