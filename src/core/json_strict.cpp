// SPDX-License-Identifier: MIT
#include "core/json_strict.h"

#include "base/panic.h"
#include "base/utf8.h"
#include "core/json_size_hints.h"
#include "platform/memory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <memory>

namespace velmarin {

// Turns JSON text into a tree of values with source positions, then reads typed fields, words and
// records out of that tree. A value's text, list or member payload is constructed and destroyed by
// hand according to its kind, so the kind must name what is alive at every step. The parser fills
// values in place from the root down and stops at its first error, which carries a line and
// column. The readers work on the finished tree and use the stored positions, so their errors
// point into the same text.
void JsonValue::start(JsonKind kind)
{
    m_kind = kind;
    switch (kind) {
    case JsonKind::String:
    case JsonKind::Number:
    case JsonKind::TooDeep:
        std::construct_at(&m_text);
        return;
    case JsonKind::Array:
        std::construct_at(&m_items);
        return;
    case JsonKind::Object:
        std::construct_at(&m_members);
        return;
    case JsonKind::Null:
    case JsonKind::Bool:
        return;
    }
}

// Expects no live payload here, as in a new value or after destroy(). The kind is copied before
// the payload because holds_text() and the branches below choose by it.
void JsonValue::construct_from(JsonValue const& other)
{
    m_bool = other.m_bool;
    m_integer = other.m_integer;
    m_pos = other.m_pos;
    m_kind = other.m_kind;
    if (holds_text())
        std::construct_at(&m_text, other.m_text);
    else if (m_kind == JsonKind::Array)
        std::construct_at(&m_items, other.m_items);
    else if (m_kind == JsonKind::Object)
        std::construct_at(&m_members, other.m_members);
}

// Moves the payload but leaves the source's kind as it was: a moved-from array is still an array,
// and its own destructor still has a vector to destroy.
void JsonValue::construct_from(JsonValue&& other) noexcept
{
    m_bool = other.m_bool;
    m_integer = other.m_integer;
    m_pos = other.m_pos;
    m_kind = other.m_kind;
    if (holds_text())
        std::construct_at(&m_text, std::move(other.m_text));
    else if (m_kind == JsonKind::Array)
        std::construct_at(&m_items, std::move(other.m_items));
    else if (m_kind == JsonKind::Object)
        std::construct_at(&m_members, std::move(other.m_members));
}

void JsonValue::destroy() noexcept
{
    if (holds_text())
        std::destroy_at(&m_text);
    else if (m_kind == JsonKind::Array)
        std::destroy_at(&m_items);
    else if (m_kind == JsonKind::Object)
        std::destroy_at(&m_members);
    // With the kind back at Null no payload counts as alive, so a second destroy() does nothing
    // and construct_from() or start() may follow.
    m_kind = JsonKind::Null;
}

JsonValue::JsonValue(JsonValue const& other) { construct_from(other); }

JsonValue::JsonValue(JsonValue&& other) noexcept { construct_from(std::move(other)); }

JsonValue& JsonValue::operator=(JsonValue const& other)
{
    if (this != &other) {
        // `other` may live inside this value: copy it out first.
        JsonValue copy(other);
        // The copy above is the step that allocates. If it throws, this value still has its old
        // content; what follows only destroys and moves.
        destroy();
        construct_from(std::move(copy));
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept
{
    if (this != &other) {
        // The source may be an element of this value's own list, as in assigning an array its
        // first item. destroy() would end that element, so its content is taken out first.
        JsonValue taken(std::move(other));
        destroy();
        construct_from(std::move(taken));
    }
    return *this;
}

JsonValue::~JsonValue() { destroy(); }

std::string const& JsonValue::text() const
{
    // The return type is a reference, so kinds without text need a string that outlives the call;
    // the static empty one serves them all.
    static std::string const none;
    return holds_text() ? m_text : none;
}

// Goes through the members in text order and stops at the first match: for {"a":1,"a":2} it gives
// the 1, where find_last() gives the 2. The pointer leads into this value and lasts only as long
// as its member list is left alone.
JsonValue const* JsonValue::find(std::string_view name) const
{
    for (auto const& member : members()) {
        if (member.name == name)
            return &member.value;
    }
    return nullptr;
}

JsonValue const* JsonValue::find_last(std::string_view name) const
{
    auto const list = members();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->name == name)
            return &it->value;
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
    // Bool has no payload to construct, so setting the kind directly is enough; the kinds with
    // text or lists must go through start().
    v.m_kind = JsonKind::Bool;
    v.m_bool = value;
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_string(std::string text, JsonPos pos)
{
    JsonValue v;
    v.start(JsonKind::String);
    v.m_text = std::move(text);
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_number(std::string text, JsonPos pos)
{
    JsonValue v;
    v.start(JsonKind::Number);
    // Decided by spelling, not by value: "10" is an integer, while "1e1" and "10.0" are not. The
    // test has to come before the text is moved away on the next line. The text itself is not
    // checked here.
    v.m_integer = text.find_first_of(".eE") == std::string::npos;
    v.m_text = std::move(text);
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_array(std::vector<JsonValue> items, JsonPos pos)
{
    JsonValue v;
    v.start(JsonKind::Array);
    v.m_items = std::move(items);
    v.m_pos = pos;
    return v;
}

JsonValue JsonValue::make_object(std::vector<JsonMember> members, JsonPos pos)
{
    JsonValue v;
    v.start(JsonKind::Object);
    v.m_members = std::move(members);
    v.m_pos = pos;
    return v;
}

// Searches depth first and stops at the first object with a repeated name. Scalars and values kept
// as too deep answer false, so names inside a too-deep value's source text are not looked at.
bool json_has_repeated_names(JsonValue const& value)
{
    if (value.kind() == JsonKind::Array)
        return std::ranges::any_of(value.items(), [](JsonValue const& item) { return json_has_repeated_names(item); });
    if (value.kind() != JsonKind::Object)
        return false;
    // Views into the member names, valid because the value is not changed during the call. Sorting
    // them puts equal names side by side, which spares comparing each name with every other.
    std::vector<std::string_view> names;
    names.reserve(value.members().size());
    for (auto const& member : value.members()) {
        if (json_has_repeated_names(member.value))
            return true;
        names.push_back(member.name);
    }
    std::ranges::sort(names);
    return std::ranges::adjacent_find(names) != names.end();
}

Error json_error_at(JsonPos pos, std::string_view text)
{
    return Error::json(fmt::format("{} at line {} column {}", text, pos.line, pos.column));
}

// A recursive-descent parser over bytes. Line breaks can only occur in blanks (a raw one
// inside a string is an error), so the line count is kept up to date in skip_blanks alone.
// Past the depth limit it either refuses the document or checks the rest of the nested
// value with an explicit stack and keeps it as its source text.
class JsonParser {
public:
    // Decides two cases: a container past the depth limit and a surrogate escape without its
    // partner. Refuse makes either one an error; Keep reads on and notes where the first of each
    // stood. Other syntax errors fail in both modes.
    enum class Deep : std::uint8_t {
        Refuse,
        Keep,
    };

    JsonParser(std::string_view text, Deep deep)
        : m_text(text)
        , m_deep(deep)
    {
        // A long text may hold lists of many thousand entries: growing them step by step
        // moves every entry again and touches twice the memory. A scan ahead sizes them.
        if (text.size() >= size_scan_min_bytes)
            m_hints = json_size_hints(text, size_hint_min_count);
    }

    // Accepts one value with blanks around it and nothing more. The end check before parse_value()
    // is required, since that method looks at the current byte without testing for the end.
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

    // Both places are filled in while parsing, so they mean something only after parse_document()
    // has run.
    std::optional<JsonPos> first_too_deep() const { return m_first_too_deep; }
    std::optional<JsonPos> first_lone_surrogate() const { return m_first_lone_surrogate; }

private:
    static constexpr std::size_t size_scan_min_bytes = 64 * 1024;
    // Containers with fewer direct children get no hint, and their lists grow in the usual way.
    static constexpr std::size_t size_hint_min_count = 256;

    // The number of entries the scan ahead found in the container whose bracket is at
    // `at`, or 0. Brackets are visited in the order of the text.
    std::size_t size_hint(std::size_t at)
    {
        // The cursor only moves forward, so all lookups together pass over the hints once. With
        // hints at bytes 0 and 500, a question about byte 120 moves the cursor to 500 and answers
        // 0; the hint at 500 stays for its own bracket. Hints inside a value kept as too deep are
        // passed over by the next lookup.
        while (m_next_hint < m_hints.size() && m_hints[m_next_hint].at < at)
            ++m_next_hint;
        if (m_next_hint < m_hints.size() && m_hints[m_next_hint].at == at)
            return m_hints[m_next_hint].count;
        return 0;
    }

    // Room for `count` entries, the memory readied at once: they are written in order.
    template<typename T>
    static void reserve(std::vector<T>& list, std::size_t count)
    {
        list.reserve(count);
        // Must follow the reserve, which may move the list to a new block and so change data().
        platform::prepare_for_filling(list.data(), count * sizeof(T));
    }

    bool at_end() const { return m_at >= m_text.size(); }
    // No bounds check: each caller must know that the end has not been reached.
    char peek() const { return m_text[m_at]; }

    JsonPos pos() const
    {
        // Columns start at 1 and count bytes, not characters. With a line starting at byte 10,
        // byte 14 is column 5, and a two-byte character moves the column on by two.
        return JsonPos { m_line, static_cast<std::uint32_t>(m_at - m_line_start + 1) };
    }

    Error error(std::string_view text) const { return json_error_at(pos(), text); }

    void skip_blanks()
    {
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c == '\n') {
                ++m_line;
                // The next line starts after the break. A "\r\n" pair counts as one line, since
                // '\r' is passed as a plain blank.
                m_line_start = m_at + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++m_at;
        }
    }

    // Moves on byte by byte, so an error points at the first byte that differs. What follows the
    // word is not checked: in "nullx" the x is left for the caller, which then finds neither a
    // separator nor the end.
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

    // A value that holds no other value: a literal, a number or a string.
    Result<void> parse_scalar(JsonValue& out)
    {
        switch (peek()) {
        case 'n':
            TRY(expect_word("null"));
            // Nothing to set: `out` comes in as a fresh value, which is already Null.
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
            // The string must be constructed before parse_string() writes to it. If that fails,
            // `out` is left as a String with part of its text, which its destructor handles as
            // usual.
            out.start(JsonKind::String);
            return parse_string(out.m_text);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return parse_number(out);
            return unexpected(error("expected value"));
        }
    }

    // `out` holds no payload yet.
    Result<void> parse_value(JsonValue& out, std::size_t depth)
    {
        // Taken before any byte is read, so the position is that of the value's first byte.
        out.m_pos = pos();
        char const c = peek();
        if (c != '[' && c != '{')
            return parse_scalar(out);
        // `depth` counts the containers already open around this value, 0 for the root. Exactly
        // json_max_depth nested containers are accepted and the next one is not, which bounds the
        // recursion. Scalars returned above and are allowed at any depth.
        if (depth + 1 > json_max_depth) {
            if (m_deep == Deep::Refuse)
                return unexpected(error("recursion limit exceeded"));
            return keep_too_deep(out);
        }
        if (c == '[')
            return parse_array(out, depth + 1);
        return parse_object(out, depth + 1);
    }

    bool digit_here() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    // Follows the JSON grammar: an optional minus, a whole part, then an optional fraction and
    // exponent, each with at least one digit. "-", "1." and "1e+" are refused. `out` is touched
    // only once the whole number has passed.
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
            // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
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
        // Kept as written whatever its size: a number past a double's range is refused only
        // by the readers that read it, never where a record skips it.
        out.start(JsonKind::Number);
        // False for "1.0" and "1e3" even though their values are whole, so read_integer() refuses
        // both. "-0" counts as an integer.
        out.m_integer = integer;
        out.m_text.assign(m_text.substr(start, m_at - start));
        return {};
    }

    // Reads exactly four hex digits of either case, so the result is at most 0xFFFF. For "00e9"
    // the value goes 0, 0, 14, 233. On a bad digit m_at stays on it, which is where the error
    // points.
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

    // Checks one multi-byte UTF-8 sequence at m_at and copies it.
    Result<void> copy_utf8_sequence(std::string& out)
    {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(m_text[m_at + i]); };
        unsigned char lead = byte(0);
        std::size_t length;
        // The allowed range of the second byte, narrowed below for four lead bytes; later bytes
        // may be anything from 0x80 to 0xBF. Lead bytes 0xC0 and 0xC1 are left out because they
        // could only begin overlong forms.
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
        // Must come before the loop, since byte() does not check bounds. For the three bytes E2 82
        // AC the length is 3, and a text ending after 82 is refused here.
        if (m_text.size() - m_at < length)
            return unexpected(error("invalid unicode code point"));
        for (std::size_t i = 1; i < length; ++i) {
            unsigned char lo = i == 1 ? low : 0x80;
            unsigned char hi = i == 1 ? high : 0xBF;
            if (byte(i) < lo || byte(i) > hi)
                return unexpected(error("invalid unicode code point"));
        }
        // Copied only when the whole sequence has passed, so an error above still points at the
        // lead byte.
        out.append(m_text.substr(m_at, length));
        m_at += length;
        return {};
    }

    // After the backslash.
    Result<void> parse_escape(std::string& out)
    {
        JsonPos escape_at = pos();
        // m_at is already past the backslash, so one column back is its place. This cannot go
        // below 1: the opening quote and the backslash come earlier on the same line.
        --escape_at.column;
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
            // Steps back so that the error points at the unknown letter, not at the byte after it.
            --m_at;
            return unexpected(error("invalid escape"));
        }
        std::uint32_t cp = TRY(parse_hex4());
        // A low half here has no high half before it, because a proper pair is read as a whole
        // further down.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return lone_surrogate(out, escape_at, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_text.size() - m_at < 2 || m_text[m_at] != '\\' || m_text[m_at + 1] != 'u')
                return lone_surrogate(out, escape_at, "unexpected end of hex escape");
            std::size_t const second = m_at;
            m_at += 2;
            std::uint32_t low = TRY(parse_hex4());
            if (low < 0xDC00 || low > 0xDFFF) {
                // Kept: the second escape is read again on its own.
                if (m_deep == Deep::Keep)
                    m_at = second;
                return lone_surrogate(out, escape_at, "lone leading surrogate in hex escape");
            }
            // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, static_cast<char32_t>(cp));
        return {};
    }

    // A surrogate escape without its other half: refused, or, when the parser keeps what
    // it can, read as U+FFFD with its place noted.
    Result<void> lone_surrogate(std::string& out, JsonPos at, char const* refusal)
    {
        if (m_deep != Deep::Keep)
            return unexpected(error(refusal));
        // Only the first place is kept, and it is that of the backslash. A refusal above instead
        // points to where reading stopped.
        if (!m_first_lone_surrogate)
            m_first_lone_surrogate = at;
        utf8::append(out, U'\uFFFD');
        return {};
    }

    // At the opening quote.
    Result<void> parse_string(std::string& out)
    {
        ++m_at;
        // keep_too_deep() passes the same string for many names, so old content must go.
        out.clear();
        while (true) {
            // Copies plain ASCII in whole runs and stops only at bytes that need care: the closing
            // quote, a backslash, a control character or the start of a multi-byte sequence. Each
            // round then returns or consumes that byte, so the loop ends.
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

    // After an opening bracket: whether the container ends at once.
    bool closes_at_once(char closer)
    {
        // When this returns false, m_at is at the first non-blank byte or at the end of the text,
        // so callers still have to test for the end before they peek.
        skip_blanks();
        if (at_end() || peek() != closer)
            return false;
        ++m_at;
        return true;
    }

    // After a comma: the container may not end here.
    Result<void> refuse_trailing_comma(char closer)
    {
        skip_blanks();
        // "[1,]" stops here. A text that ends after the comma passes, and the caller's own end
        // check reports it.
        if (!at_end() && peek() == closer)
            return unexpected(error("trailing comma"));
        return {};
    }

    // After a value inside a container: whether it ends here; otherwise the comma is read.
    Result<bool> ends_after_value(char closer)
    {
        // True means the closer has been consumed, false that the comma has. A bracket of the
        // wrong kind, as in "[1}", is neither and gets the "expected" error.
        skip_blanks();
        bool const list = closer == ']';
        if (at_end())
            return unexpected(error(list ? "EOF while parsing a list" : "EOF while parsing an object"));
        if (peek() == closer) {
            ++m_at;
            return true;
        }
        if (peek() != ',')
            return unexpected(error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
        ++m_at;
        return false;
    }

    // A member's name and the colon after it; the value follows.
    Result<void> parse_name(std::string& name, JsonPos& at)
    {
        if (at_end())
            return unexpected(error("EOF while parsing an object"));
        if (peek() != '"')
            return unexpected(error("key must be a string"));
        // The place of the opening quote, which read_members() and read_json_word() later use in
        // their errors about a name.
        at = pos();
        TRY(parse_string(name));
        skip_blanks();
        if (at_end())
            return unexpected(error("EOF while parsing an object"));
        if (peek() != ':')
            return unexpected(error("expected `:`"));
        ++m_at;
        skip_blanks();
        // On success m_at is at the first byte of the value and not at the end, as parse_value()
        // and keep_too_deep() need.
        if (at_end())
            return unexpected(error("EOF while parsing a value"));
        return {};
    }

    Result<void> parse_array(JsonValue& out, std::size_t depth)
    {
        out.start(JsonKind::Array);
        // Looked up before m_at moves on, because hints are keyed by the byte of the bracket.
        if (auto const hint = size_hint(m_at))
            reserve(out.m_items, hint);
        ++m_at;
        if (closes_at_once(']'))
            return {};
        while (true) {
            if (at_end())
                return unexpected(error("EOF while parsing a list"));
            // The element is added first and parsed in place, so no finished subtree has to be
            // moved in. Parsing it does not touch this list, so the reference from back() stays
            // valid throughout.
            out.m_items.emplace_back();
            TRY(parse_value(out.m_items.back(), depth));
            if (TRY(ends_after_value(']')))
                return {};
            TRY(refuse_trailing_comma(']'));
        }
    }

    // Members stay in text order and repeated names are all kept. Repeats are left to later steps:
    // json_has_repeated_names() finds them, and read_members() refuses those of the fields it
    // knows.
    Result<void> parse_object(JsonValue& out, std::size_t depth)
    {
        out.start(JsonKind::Object);
        if (auto const hint = size_hint(m_at))
            reserve(out.m_members, hint);
        ++m_at;
        if (closes_at_once('}'))
            return {};
        while (true) {
            // Read in place: a failure drops the whole document.
            auto& member = out.m_members.emplace_back();
            TRY(parse_name(member.name, member.pos));
            TRY(parse_value(member.value, depth));
            if (TRY(ends_after_value('}')))
                return {};
            TRY(refuse_trailing_comma('}'));
        }
    }

    // At the '[' or '{' of a value past the depth limit: checks its syntax with an explicit
    // stack of the brackets still open and keeps its source text.
    Result<void> keep_too_deep(JsonValue& out)
    {
        if (!m_first_too_deep)
            m_first_too_deep = pos();
        std::size_t const start = m_at;
        // One byte per open bracket, so the nesting uses heap memory and not the call stack.
        std::vector<char> closers;
        std::string name_scratch;
        JsonPos name_at;
        JsonValue scalar;
        while (true) {
            // At the start of a value.
            char const c = peek();
            if (c == '[' || c == '{') {
                char const closer = c == '[' ? ']' : '}';
                ++m_at;
                // An empty container is already a finished value, so it skips the push and goes on
                // to the closing loop below.
                if (!closes_at_once(closer)) {
                    closers.push_back(closer);
                    if (closer == '}')
                        TRY(parse_name(name_scratch, name_at));
                    else if (at_end())
                        return unexpected(error("EOF while parsing a list"));
                    continue;
                }
            } else {
                // parse_scalar() constructs a payload without destroying an older one. The reset
                // frees the last string or number before the next is read.
                scalar = JsonValue();
                TRY(parse_scalar(scalar));
            }
            // After a value: close what ends here, then go on after a comma.
            while (!closers.empty()) {
                // Traced for "[[1],2]": after the 1, the first ] pops the inner bracket. The loop
                // then reads the comma and breaks out to read the 2, and the last ] empties the
                // stack, which ends the value.
                char const closer = closers.back();
                if (TRY(ends_after_value(closer))) {
                    closers.pop_back();
                    continue;
                }
                TRY(refuse_trailing_comma(closer));
                if (closer == '}')
                    TRY(parse_name(name_scratch, name_at));
                else if (at_end())
                    return unexpected(error("EOF while parsing a list"));
                break;
            }
            if (closers.empty())
                break;
        }
        out.start(JsonKind::TooDeep);
        // The exact source from the opening bracket through its closer, with blanks and escapes as
        // written. Scalars and names were only checked, though a lone surrogate among them has had
        // its place noted.
        out.m_text.assign(m_text.substr(start, m_at - start));
        return {};
    }

    // A view: the text must outlive the parser. The values copy what they keep, so the finished
    // tree does not depend on it.
    std::string_view m_text;
    Deep m_deep;
    std::size_t m_at { 0 };
    std::uint32_t m_line { 1 };
    // Index of the first byte of the current line, from which pos() works out the column.
    std::size_t m_line_start { 0 };
    std::optional<JsonPos> m_first_too_deep;
    std::optional<JsonPos> m_first_lone_surrogate;
    std::vector<JsonSizeHint> m_hints;
    // The first hint not yet passed; size_hint() moves it forward through m_hints.
    std::size_t m_next_hint { 0 };
};

Result<JsonValue> parse_json_strict(std::string_view text)
{
    return JsonParser(text, JsonParser::Deep::Refuse).parse_document();
}

Result<JsonDocument> parse_json_keeping_deep(std::string_view text)
{
    JsonParser parser(text, JsonParser::Deep::Keep);
    // The parse must finish before the two noted places are asked for on the next line.
    auto root = TRY(parser.parse_document());
    return JsonDocument { std::move(root), parser.first_too_deep(), parser.first_lone_surrogate() };
}

// Gives the text and place that the refusing parser would give, since a kept value's position is
// that of its opening bracket.
Error json_too_deep_error(JsonPos pos) { return json_error_at(pos, "recursion limit exceeded"); }

std::string json_shown_text(std::string_view text)
{
    // Long texts are cut so that an error never carries a whole answer.
    constexpr std::size_t limit = 64;
    if (text.size() <= limit)
        return std::string(text);
    std::size_t cut = limit;
    // Backs off while the first byte left out is a UTF-8 continuation byte, so no character is
    // split. If a two-byte character fills bytes 63 and 64, the cut moves from 64 to 63 and the
    // whole character is dropped.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return fmt::format("{}…", text.substr(0, cut));
}

std::string describe_json_value(JsonValue const& value)
{
    switch (value.kind()) {
    case JsonKind::Null:
        return "null";
    case JsonKind::Bool:
        return value.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Number:
        return fmt::format("{} `{}`", value.is_integer() ? "integer" : "floating point", json_shown_text(value.text()));
    case JsonKind::String:
        return fmt::format("string \"{}\"", json_shown_text(value.text()));
    case JsonKind::Array:
        return "sequence";
    case JsonKind::Object:
        return "map";
    case JsonKind::TooDeep:
        return "a value nested too deeply";
    }
    return "value";
}

Error json_invalid_type(JsonValue const& value, std::string_view expected)
{
    // Depth comes before type: the source text of such a value was kept unread, so the error names
    // the limit and not a mismatch.
    if (value.kind() == JsonKind::TooDeep)
        return json_too_deep_error(value.pos());
    return json_error_at(value.pos(), fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

// Like the other scalar readers below, writes `out` only on success; on an error it keeps its
// former value.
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
    // A number written with a fraction or exponent is a wrong type here, even "1.0". An integer
    // that does not fit T gets the "invalid value" error further down.
    if (value.kind() != JsonKind::Number || !value.is_integer())
        return unexpected(json_invalid_type(value, name));
    std::string const& text = value.text();
    T result {};
    // from_chars checks the range of T: "300" fails for u8, and any minus sign fails for the
    // unsigned types, "-0" included. The comparison with the end makes sure that the whole text
    // was used.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec != std::errc() || end != text.data() + text.size())
        return unexpected(json_error_at(value.pos(), fmt::format("invalid value: integer `{}`, expected {}", json_shown_text(text), name)));
    return result;
}

// Whether a JSON number that does not fit a double is below its range rather than above:
// its decimal magnitude (position of the first significant digit plus the exponent) is
// negative.
bool is_tiny_magnitude(std::string_view text)
{
    // The magnitude is roughly the power of ten of the number. "1e-400" has one whole digit, so 1
    // - 400 = -399 and it is tiny; "1e400" gives 401 and is not. Without an exponent, substr()
    // takes the whole text as the mantissa.
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    if (!mantissa.empty() && mantissa.front() == '-')
        mantissa.remove_prefix(1);
    std::int64_t magnitude = 0;
    std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::size_t first = whole.find_first_not_of('0');
    if (first != std::string_view::npos) {
        // Counts whole digits from the first that is not zero: "120" gives 3.
        magnitude = static_cast<std::int64_t>(whole.size() - first);
    } else if (point != std::string_view::npos) {
        std::string_view fraction = mantissa.substr(point + 1);
        std::size_t nonzero = fraction.find_first_not_of('0');
        if (nonzero == std::string_view::npos)
            return true;
        // Counts the zeros after the point as a negative magnitude: "0.00012" gives -3.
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
        // The cap keeps a very long exponent from overflowing. Before the cap applies, the value
        // is at most 1,000,000,000 * 10 + 9, which fits in 64 bits.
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

Result<void> read_json(JsonValue const& value, std::uint8_t& out)
{
    out = TRY(read_integer<std::uint8_t>(value, "u8"));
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
    // from_chars reports the same error for too large and too small and leaves `result` unchanged,
    // so the text has to tell which it was.
    if (ec == std::errc::result_out_of_range) {
        // Too small a magnitude rounds to zero; too large is no finite double.
        if (!is_tiny_magnitude(text))
            return unexpected(json_error_at(value.pos(), "number out of range"));
        // Keeps the sign: "-1e-400" becomes -0.0.
        result = text.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return unexpected(json_error_at(value.pos(), "invalid number"));
    }
    out = result;
    return {};
}

Result<void> read_json(JsonValue const& value, JsonValue& out)
{
    if (value.kind() == JsonKind::TooDeep)
        return unexpected(json_too_deep_error(value.pos()));
    out = value;
    return {};
}

// Gives "`a`", "`a` or `b`", or "one of `a`, `b`, `c`", depending on the number of words.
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

// Accepts "word" or {"word": null} and returns the word's index in `words`, so the order of that
// list is part of the contract with the caller.
Result<std::size_t> read_json_word(JsonValue const& value, std::string_view enum_name, std::span<std::string_view const> words)
{
    std::string_view word;
    JsonPos at = value.pos();
    if (value.kind() == JsonKind::String) {
        word = value.text();
    } else if (value.kind() == JsonKind::Object && value.members().size() == 1) {
        auto const& member = value.members()[0];
        word = member.name;
        // For the object form, an unknown word is reported at the member's name and not at the
        // brace.
        at = member.pos;
        // A unit variant carries null; anything else is the wrong shape for this word.
        if (!member.value.is_null()) {
            // Only a known word gets the shape error. An unknown one falls through to the "unknown
            // variant" error, whatever its value is.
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
    return unexpected(json_error_at(at, fmt::format("unknown variant `{}`, expected {}", json_shown_text(word), json_expected_words(words))));
}

namespace json {

// `seen` must come in all false, one flag per field. It belongs to the caller, who needs it
// afterwards to tell which fields were absent. Targets read before an error keep their new values.
Result<void> read_members(JsonValue const& value, std::span<Field const> fields, std::span<bool> seen)
{
    VERIFY(value.kind() == JsonKind::Object && seen.size() == fields.size());
    for (auto const& member : value.members()) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != member.name)
            ++i;
        // Unknown members are skipped without reading their values, so a number too large for a
        // double does no harm there, and repeats of an unknown name are not reported.
        if (i == fields.size())
            continue;
        if (seen[i])
            return unexpected(json_error_at(member.pos, fmt::format("duplicate field `{}`", member.name)));
        seen[i] = true;
        TRY(fields[i].read(member.value, fields[i].target));
    }
    return {};
}

// Reads a record from an object by name or from an array by position, in the order of `fields`.
// The forms treat absence differently: an object must have the Required fields, while an array may
// leave out only fields marked Default.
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
                // With three fields of which only the last is Default, two items are enough, but
                // one item ends here at the second field. The fields before it have already been
                // written.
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
    // All flags start false, here through the empty braces and on the heap because make_unique
    // clears the array.
    bool inline_seen[inline_fields] = {};
    std::unique_ptr<bool[]> heap_seen;
    bool* seen = inline_seen;
    if (fields.size() > inline_fields) {
        heap_seen = std::make_unique<bool[]>(fields.size());
        seen = heap_seen.get();
    }
    // An initializer list is stored as one contiguous array, so a span over it is valid for as
    // long as the call lasts.
    TRY(read_members(value, std::span<Field const>(fields.begin(), fields.size()), std::span<bool>(seen, fields.size())));
    std::size_t i = 0;
    for (auto const& field : fields) {
        // Reports the first missing field in declaration order, at the place of the object itself.
        // Other absent fields are accepted and their targets stay as the caller set them.
        if (field.presence == Presence::Required && !seen[i])
            return unexpected(json_error_at(value.pos(), fmt::format("missing field `{}`", field.name)));
        ++i;
    }
    return {};
}

}

}
