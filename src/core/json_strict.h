// SPDX-License-Identifier: MIT
// The strict JSON reader: one value per text, members kept in order with their duplicates,
// numbers kept as written so that integer widths are checked exactly, and a small
// declarative helper for reading records from it.
//
// Reading a record is a function `Result<void> read_json(JsonValue const&, T&)` next to the
// type, found by argument-dependent lookup:
//
//     Result<void> read_json(JsonValue const& v, SlotStatus& s)
//     {
//         return json::read_record(v, "SlotStatus", {
//             json::required("slot", s.slot),
//             json::nullable("started_at", s.started_at),
//             json::defaulted("posted", s.posted),
//         });
//     }
//
// and `read_json_text<SlotStatus>(body)` reads a whole document. Enumerations read their
// words through a `JsonWords<E>` specialisation. Every failure is an `Error` with `JsonInfo`
// whose text ends with the position (" at line L column C").
#pragma once

#include "base/error.h"
#include "base/result.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmarin {

/// Nesting of arrays and objects deeper than this is refused (or, when the parser keeps
/// deep values, kept unread; see `parse_json_keeping_deep`).
inline constexpr std::size_t json_max_depth = 128;

enum class JsonKind : std::uint8_t {
    Null,
    Bool,
    Number,
    String,
    Array,
    Object,
    /// An array or object nested deeper than `json_max_depth`, kept as its source text.
    /// Every reader refuses it with "recursion limit exceeded".
    TooDeep,
};

/// A place in the text, both counted from 1; columns count bytes.
struct JsonPos {
    std::uint32_t line { 1 };
    std::uint32_t column { 1 };
    bool operator==(JsonPos const&) const = default;
};

struct JsonMember;

/// One parsed JSON value. Objects keep their members in the order written, duplicates
/// included, so that readers decide what a repeated name means. The value holds only the
/// payload of its kind (a text, the elements or the members), so that a document of a
/// million members stays small.
class JsonValue {
public:
    JsonValue() { }
    JsonValue(JsonValue const& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(JsonValue const& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    JsonKind kind() const { return m_kind; }
    JsonPos pos() const { return m_pos; }
    bool is_null() const { return m_kind == JsonKind::Null; }

    /// The value of a Bool.
    bool boolean() const { return m_bool; }
    /// A String's decoded UTF-8 text, a Number's text exactly as written, or the source text
    /// of a TooDeep value; empty for the other kinds.
    std::string const& text() const;
    /// Whether a Number was written without a fraction or an exponent.
    bool is_integer() const { return m_integer; }

    /// An Array's elements (none for other kinds).
    std::span<JsonValue const> items() const;
    /// An Object's members in the order written (none for other kinds).
    std::span<JsonMember const> members() const;
    /// The first member called `name`, or nullptr (also for a value that is no object).
    JsonValue const* find(std::string_view name) const;
    /// The last member called `name`, or nullptr: what a repeated name means where the
    /// last one counts.
    JsonValue const* find_last(std::string_view name) const;

    static JsonValue make_null(JsonPos pos = {});
    static JsonValue make_bool(bool value, JsonPos pos = {});
    static JsonValue make_string(std::string text, JsonPos pos = {});
    /// `text` must be a JSON number; no check is made.
    static JsonValue make_number(std::string text, JsonPos pos = {});
    static JsonValue make_array(std::vector<JsonValue> items, JsonPos pos = {});
    static JsonValue make_object(std::vector<JsonMember> members, JsonPos pos = {});

private:
    friend class JsonParser;

    bool holds_text() const { return m_kind == JsonKind::String || m_kind == JsonKind::Number || m_kind == JsonKind::TooDeep; }
    // Makes this (holding no payload) the kind `kind` with an empty payload.
    void start(JsonKind kind);
    void construct_from(JsonValue const& other);
    void construct_from(JsonValue&& other) noexcept;
    void destroy() noexcept;

    JsonKind m_kind { JsonKind::Null };
    bool m_bool { false };
    bool m_integer { false };
    JsonPos m_pos;
    union {
        std::string m_text;                // String, Number, TooDeep
        std::vector<JsonValue> m_items;    // Array
        std::vector<JsonMember> m_members; // Object
    };
};

struct JsonMember {
    std::string name;
    JsonPos pos; // where the name starts
    JsonValue value;
};

inline std::span<JsonValue const> JsonValue::items() const
{
    return m_kind == JsonKind::Array ? std::span<JsonValue const>(m_items) : std::span<JsonValue const>();
}
inline std::span<JsonMember const> JsonValue::members() const
{
    return m_kind == JsonKind::Object ? std::span<JsonMember const>(m_members) : std::span<JsonMember const>();
}

/// Parses `text` as exactly one JSON value, optionally surrounded by blanks (space, tab,
/// line feed, carriage return). Fails on an empty text, on anything after the value
/// ("trailing characters"), on nesting deeper than `json_max_depth`, on invalid UTF-8, on
/// lone surrogates and on every other syntax error. Numbers of any size are accepted as
/// written; the readers decide whether they fit.
Result<JsonValue> parse_json_strict(std::string_view text);

/// A document whose too-deep values were kept.
struct JsonDocument {
    JsonValue root;
    /// Where the first array or object nested deeper than `json_max_depth` starts; the
    /// strict parse would have refused the document there.
    std::optional<JsonPos> first_too_deep;
    /// Where the first surrogate escape without its other half starts; the strict parse
    /// would have refused the document there.
    std::optional<JsonPos> first_lone_surrogate;
};

/// Parses like `parse_json_strict`, but an array or object nested deeper than
/// `json_max_depth` does not refuse the document: its syntax is checked without recursion
/// and it is kept as one TooDeep value, so that a reader that skips it can still use the
/// rest. Likewise a surrogate escape without its other half reads as U+FFFD. Fails on
/// every other fault, with the same texts.
Result<JsonDocument> parse_json_keeping_deep(std::string_view text);

/// The failure of a document nested too deeply at `pos` ("recursion limit exceeded").
Error json_too_deep_error(JsonPos pos);

/// Whether an object anywhere inside `value` gives a name twice.
bool json_has_repeated_names(JsonValue const& value);

/// A JSON reader failure at `pos`: `text` followed by " at line L column C".
Error json_error_at(JsonPos pos, std::string_view text);

/// How a value looks in "invalid type" texts: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"x\"", "sequence", "map". A long text or number is
/// cut after 64 bytes (on a character boundary) and ends in "…".
std::string describe_json_value(JsonValue const& value);

/// `text` cut after 64 bytes on a character boundary, with "…" when cut: how a text that
/// came from outside appears inside an error.
std::string json_shown_text(std::string_view text);

/// "invalid type: <what the value is>, expected <expected>" at the value; for a TooDeep
/// value "recursion limit exceeded".
Error json_invalid_type(JsonValue const& value, std::string_view expected);

// Readers of the plain value types. Each fails with an "invalid type" or "invalid value"
// text at the value; integer readers accept only integers written without a fraction or an
// exponent that fit the width exactly.
Result<void> read_json(JsonValue const& value, std::string& out);
Result<void> read_json(JsonValue const& value, bool& out);
Result<void> read_json(JsonValue const& value, std::uint64_t& out);
Result<void> read_json(JsonValue const& value, std::uint32_t& out);
Result<void> read_json(JsonValue const& value, std::uint16_t& out);
Result<void> read_json(JsonValue const& value, std::uint8_t& out);
Result<void> read_json(JsonValue const& value, std::int64_t& out);
Result<void> read_json(JsonValue const& value, std::int32_t& out);
/// Any number, integers included; one beyond a double's range fails with "number out of
/// range" (one too small in magnitude reads as zero).
Result<void> read_json(JsonValue const& value, double& out);
/// Any value, kept as it is; a TooDeep value fails.
Result<void> read_json(JsonValue const& value, JsonValue& out);

/// The words of an enumeration, in variant order. Specialise with
///     static constexpr std::string_view name = "SlotKind";
///     static constexpr std::pair<std::string_view, SlotKind> words[] = { { "now", SlotKind::Now }, ... };
template<typename E>
struct JsonWords;

template<typename E>
concept JsonEnum = std::is_enum_v<E> && requires
{
    JsonWords<E>::name;
    JsonWords<E>::words;
};

/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string json_expected_words(std::span<std::string_view const> words);

/// Reads an enumeration word: a string holding the word, or an object whose only member is
/// the word with the value null. Returns the word's index. Other words fail with
/// "unknown variant `w`, expected ..." (a long word cut as `json_shown_text` does).
Result<std::size_t> read_json_word(JsonValue const& value, std::string_view enum_name, std::span<std::string_view const> words);

template<JsonEnum E>
Result<void> read_json(JsonValue const& value, E& out)
{
    constexpr auto const& table = JsonWords<E>::words;
    constexpr std::size_t count = std::size(table);
    std::string_view words[count];
    for (std::size_t i = 0; i < count; ++i)
        words[i] = table[i].first;
    auto index = TRY(read_json_word(value, JsonWords<E>::name, std::span<std::string_view const>(words, count)));
    out = table[index].second;
    return {};
}

/// The word of an enumeration value ("" for a value without one).
template<JsonEnum E>
std::string_view json_word(E value)
{
    for (auto const& [word, variant] : JsonWords<E>::words) {
        if (variant == value)
            return word;
    }
    return {};
}

/// null reads as absent; anything else as T.
template<typename T>
Result<void> read_json(JsonValue const& value, std::optional<T>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner {};
    TRY(read_json(value, inner));
    out = std::move(inner);
    return {};
}

/// A member whose absence and null mean different things: `given` is false only when the
/// member was missing (read it with `json::defaulted`); null leaves `value` absent.
template<typename T>
struct JsonNullable {
    bool given { false };
    std::optional<T> value;
    bool operator==(JsonNullable const&) const = default;
};

template<typename T>
Result<void> read_json(JsonValue const& value, JsonNullable<T>& out)
{
    out.given = true;
    return read_json(value, out.value);
}

/// An array whose every element reads as T; null is refused.
template<typename T>
Result<void> read_json(JsonValue const& value, std::vector<T>& out)
{
    if (value.kind() != JsonKind::Array)
        return unexpected(json_invalid_type(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.items().size());
    for (auto const& element : value.items()) {
        T item {};
        TRY(read_json(element, item));
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
}

namespace json {

/// How a record treats a member that is not there.
enum class Presence : std::uint8_t {
    Required = 1, // "missing field `x`"; also required in the array form
    None,         // the member's type is optional: absent and null read as absent; required in the array form
    Default,      // absent leaves the target's default; the array form may end before it
};

/// One member of a record: its name, its rule and where its value goes.
struct Field {
    std::string_view name;
    Presence presence;
    void* target;
    Result<void> (*read)(JsonValue const&, void*);
};

template<typename T>
Result<void> read_into(JsonValue const& value, void* target)
{
    return read_json(value, *static_cast<T*>(target));
}

/// A member that must be present.
template<typename T>
Field required(std::string_view name, T& target)
{
    return Field { name, Presence::Required, &target, &read_into<T> };
}

/// A member of optional type that reads as absent when missing or null.
template<typename T>
Field nullable(std::string_view name, std::optional<T>& target)
{
    target.reset();
    return Field { name, Presence::None, &target, &read_into<std::optional<T>> };
}

/// A member that keeps the target's current value (its default) when missing.
template<typename T>
Field defaulted(std::string_view name, T& target)
{
    return Field { name, Presence::Default, &target, &read_into<T> };
}

/// Reads the members of an object into `fields`: members by name in any order, unknown
/// members skipped, a repeated known member fails with "duplicate field `x`". `seen` (one
/// flag per field, in table order) tells which were given. The value must be an object.
Result<void> read_members(JsonValue const& value, std::span<Field const> fields, std::span<bool> seen);

/// Reads a record given as an object (members by name in any order, unknown members
/// skipped, a repeated known member fails with "duplicate field `x`", a missing required
/// one with "missing field `x`", the first in table order) or as an array of the member
/// values in table order (it may end early only where every remaining member has a
/// default; otherwise "invalid length N, expected struct NAME with M elements").
/// Any other JSON type fails with "invalid type: ..., expected struct NAME".
Result<void> read_record(JsonValue const& value, std::string_view name, std::initializer_list<Field> fields);

}

/// Parses `text` strictly and reads it as a T.
template<typename T>
Result<T> read_json_text(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    T out {};
    TRY(read_json(value, out));
    return out;
}

}
