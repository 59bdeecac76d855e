// SPDX-License-Identifier: MIT
// The one JSON writer of the program: typed values and parsed values into text, either
// compact (no blanks: the status snapshot, request bodies, events) or in the layout of our
// stored files (two-space indentation, ": " after a name, "{}" and "[]" when empty).
//
//     JsonWriter out;
//     out.begin_object();
//     out.key("slot").text(slot);
//     out.key("deadline").optional_number(deadline);
//     out.end_object();
//     std::string json = out.take();
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

class JsonValue;

enum class JsonLayout : std::uint8_t {
    Compact = 1,
    Indented,
};

/// What the writer does with a text that is not valid UTF-8.
enum class BadUtf8 : std::uint8_t {
    Fail = 1, // the text is written as it is and the output is marked failed
    Replace,  // every malformed sequence becomes U+FFFD
};

/// Appends `text` as a JSON string: quotes, backslashes and control characters escaped
/// ("\n", "\u001f", ...), everything else as it is. The one string escaper of the program.
void json_append_string(std::string& out, std::string_view text);

/// Whether `text` goes between quotes as it is: printable ASCII without quotes or
/// backslashes, as nearly every name and word the program writes is.
inline bool json_is_plain_ascii(std::string_view text)
{
    // Eight bytes at a time: a byte of 0x80 or more, below 0x20, a quote or a backslash
    // sets its top bit in `bad` (a false alarm only sends the text the slow way).
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t high = 0x8080808080808080u;
    auto const has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & high; };
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + at, 8);
        std::uint64_t const bad = (w & high) | ((w - ones * 0x20) & ~w & high) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'));
        if (bad != 0)
            return false;
    }
    for (; at < text.size(); ++at) {
        auto const byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
            return false;
    }
    return true;
}

/// Writes one JSON value into a string. The caller keeps the nesting right; member names
/// go out in the order written (a writer of sorted objects writes them sorted).
class JsonWriter {
public:
    explicit JsonWriter(JsonLayout layout = JsonLayout::Compact, BadUtf8 bad_utf8 = BadUtf8::Fail);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    /// A member's name; its value is written next.
    JsonWriter& key(std::string_view name)
    {
        separate();
        if (json_is_plain_ascii(name))
            append_quoted(name, colon());
        else
            escaped_key(name);
        m_after_key = true;
        return *this;
    }

    void null()
    {
        separate();
        m_text += std::string_view("null");
    }
    void boolean(bool value)
    {
        separate();
        m_text += value ? std::string_view("true") : std::string_view("false");
    }
    template<std::integral T>
        requires(!std::same_as<T, bool>)
    void number(T value)
    {
        if constexpr (std::is_signed_v<T>)
            signed_number(value);
        else
            unsigned_number(value);
    }
    /// The shortest text that reads back to the same double, with ".0" when it would look
    /// like an integer; null for a value that is not finite.
    void number(double value);
    void text(std::string_view value);

    void optional_text(std::optional<std::string> const& value);
    void optional_boolean(std::optional<bool> const& value);
    template<typename T>
    void optional_number(std::optional<T> const& value)
    {
        if (value)
            number(*value);
        else
            null();
    }
    /// `write(*value)` when set, else null.
    template<typename T, typename F>
    void optional(std::optional<T> const& value, F write)
    {
        if (value)
            write(*value);
        else
            null();
    }

    /// A parsed value: objects with their members in ascending byte order of the names (of
    /// a repeated name the last one), arrays in order, integers that fit 64 bits as decimal
    /// integers, other numbers as `number(double)` does (one past a double's range as it
    /// was written), a value nested too deeply as its source text.
    void value(JsonValue const& value);
    /// An object as `value` writes it, without the members called one of `left_out`.
    void object_without(JsonValue const& object, std::initializer_list<std::string_view> left_out);

    /// JSON text written elsewhere, put in as it is (its texts must be valid UTF-8).
    void raw(std::string_view json);

    /// Makes room for `bytes` of text, for a caller that knows about how long its text gets.
    void reserve(std::size_t bytes);

    /// Whether a text was not valid UTF-8 (with `BadUtf8::Fail`).
    bool failed() const { return m_failed; }
    /// The text written so far; the writer is empty afterwards.
    std::string take();

private:
    // What goes before the next value: nothing after a name, else a comma after an earlier
    // value and, when indented, a new line.
    void separate()
    {
        if (m_after_key) {
            m_after_key = false;
            return;
        }
        if (m_depth == 0)
            return;
        if (!m_first)
            m_text += ',';
        m_first = false;
        if (m_layout == JsonLayout::Indented) {
            m_text += '\n';
            m_text.append(2 * m_depth, ' ');
        }
    }
    std::string_view colon() const { return m_layout == JsonLayout::Indented ? std::string_view(": ") : std::string_view(":"); }
    // Appends `"text"` and `suffix` in one step.
    void append_quoted(std::string_view text, std::string_view suffix)
    {
        std::size_t const start = m_text.size();
        m_text.resize(start + text.size() + 2 + suffix.size());
        char* at = m_text.data() + start;
        *at++ = '"';
        at = std::copy(text.begin(), text.end(), at);
        *at++ = '"';
        std::copy(suffix.begin(), suffix.end(), at);
    }
    void escaped_key(std::string_view name);
    void append_text(std::string_view value);
    void signed_number(std::int64_t value);
    void unsigned_number(std::uint64_t value);
    void write_number_text(JsonValue const& value);

    std::string m_text;
    JsonLayout m_layout;
    BadUtf8 m_bad_utf8;
    std::size_t m_depth { 0 };
    bool m_first { true };      // nothing written yet in the open container
    bool m_after_key { false }; // a name was written; its value follows without a separator
    bool m_failed { false };
};

}
