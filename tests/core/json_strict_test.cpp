// SPDX-License-Identifier: MIT
#include "core/json_strict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_literals;

namespace velmarin {
namespace {

// Checks the strict JSON parser and the typed reads built on it, from syntax up to whole records.
// Syntax tests parse a text to a JsonValue, either strictly or with the variant that keeps
// too-deep values and lone surrogates and notes where the first one stood. The later tests read
// texts into numbers, lists, words and records; the local enums and structs join in through
// JsonWords specialisations and read_json overloads. The helpers turn a result into its error
// text, or into a marker such as "<parsed>" on success, so an unexpected success shows up as a
// plain text mismatch.
std::string error_of(Result<JsonValue> const& result)
{
    return result ? std::string("<parsed>") : result.error().text();
}

// nested(3, '[', ']') gives [[[]]], which is valid. With braces, a depth above 1 is not valid
// JSON, since an object cannot stand where a key belongs.
std::string nested(std::size_t depth, char open, char close)
{
    return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonStrictSyntax, AcceptsOneValueWithBlanksAround)
{
    struct Case {
        std::string text;
        JsonKind kind;
    };
    Case const cases[] = {
        { "null", JsonKind::Null },
        { " \t\r\n true \n", JsonKind::Bool },
        { "-12.5e+3", JsonKind::Number },
        { "\"x\"", JsonKind::String },
        { "[ 1 , [] , {} ]", JsonKind::Array },
        { "{\"a\" : {\"b\":[null]}}", JsonKind::Object },
    };
    for (auto const& c : cases) {
        auto value = parse_json_strict(c.text);
        ASSERT_TRUE(value) << c.text << ": " << value.error().text();
        EXPECT_EQ(value->kind(), c.kind) << c.text;
    }
}

TEST(JsonStrictSyntax, RefusesMalformedTexts)
{
    struct Case {
        std::string text;
        char const* error;
    };
    // Where the text stops decides the message: "nul" could still have become null and is an early
    // end, while "nulL" has a wrong letter. The text with a NUL byte needs the s suffix, because a
    // plain literal would be cut at that byte and read as a valid {}.
    Case const cases[] = {
        { "", "EOF while parsing a value" },
        { " \n ", "EOF while parsing a value" },
        { "{} x", "trailing characters" },
        { "1 2", "trailing characters" },
        { "{}\0"s, "trailing characters" },
        { "[1,]", "trailing comma" },
        { "{\"a\":1,}", "trailing comma" },
        { "[1 2]", "expected `,` or `]`" },
        { "{\"a\" 1}", "expected `:`" },
        { "{a:1}", "key must be a string" },
        { "{\"a\":1", "EOF while parsing an object" },
        { "[", "EOF while parsing a list" },
        { "01", "invalid number" },
        { "1.", "invalid number" },
        { "-", "invalid number" },
        { ".5", "expected value" },
        { "+1", "expected value" },
        { "1e", "invalid number" },
        { "NaN", "expected value" },
        { "nul", "EOF while parsing a value" },
        { "nulL", "expected ident" },
        { "\"abc", "EOF while parsing a string" },
        { "\"\\x\"", "invalid escape" },
        { "\"\\u12g4\"", "invalid escape" },
        { "\"a\nb\"", "control character" },
        { "\"\\ud800\"", "unexpected end of hex escape" },
        { "\"\\ud800\\u0041\"", "lone leading surrogate" },
        { "\"\\udc00\"", "lone leading surrogate" },
        { "\"\xff\"", "invalid unicode code point" },
        { "\"\xc0\xaf\"", "invalid unicode code point" },         // overlong "/"
        { "\"\xed\xa0\x80\"", "invalid unicode code point" },     // an encoded surrogate
        { "\"\xf4\x90\x80\x80\"", "invalid unicode code point" }, // past U+10FFFF
        { "\"\xe3\x81\"", "invalid unicode code point" },         // cut short
    };
    for (auto const& c : cases) {
        auto value = parse_json_strict(c.text);
        ASSERT_FALSE(value) << "parsed: " << c.text;
        EXPECT_THAT(value.error().text(), HasSubstr(c.error)) << c.text;
        // Syntax errors carry a JsonInfo besides their text, so a caller can tell them by type.
        EXPECT_TRUE(value.error().holds<JsonInfo>()) << c.text;
    }
}

TEST(JsonStrictSyntax, DecodesStrings)
{
    struct Case {
        std::string text;
        std::string decoded;
    };
    Case const cases[] = {
        { R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t" },
        { R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9" },
        { R"("\ud83d\ude00")", "\xf0\x9f\x98\x80" },
        { "\"\xf0\x9f\x98\x80 \xe6\x97\xa5\"", "\xf0\x9f\x98\x80 \xe6\x97\xa5" },
        { R"("\u0000")", std::string(1, '\0') },
    };
    for (auto const& c : cases) {
        auto value = parse_json_strict(c.text);
        ASSERT_TRUE(value) << c.text << ": " << value.error().text();
        EXPECT_EQ(value->text(), c.decoded) << c.text;
    }
}

TEST(JsonStrictSyntax, NestingIsLimitedTo128)
{
    // Lists and objects count towards the same limit: an object around 127 lists makes 128 and
    // passes, while a list around an object around 127 lists makes 129 and fails. The 128 blanks
    // in that last text add no depth.
    EXPECT_TRUE(parse_json_strict(nested(128, '[', ']')));
    EXPECT_TRUE(parse_json_strict("{\"a\":" + nested(127, '[', ']') + "}"));
    EXPECT_THAT(error_of(parse_json_strict(nested(129, '[', ']'))), HasSubstr("recursion limit exceeded"));
    EXPECT_THAT(error_of(parse_json_strict("[" + std::string(128, ' ') + "{\"a\":" + nested(127, '[', ']') + "}]")),
        HasSubstr("recursion limit exceeded"));
    // Deep input far past the limit is refused without exhausting the stack.
    EXPECT_FALSE(parse_json_strict(std::string(1'000'000, '[')));
}

// The parse of a document that keeps too-deep values, or its error text.
std::string kept_deep_error(std::string_view text)
{
    auto document = parse_json_keeping_deep(text);
    return document ? std::string("<parsed>") : document.error().text();
}

// The keeping parse reads a surrogate escape without its other half as U+FFFD and notes
// the first one; the strict parse refuses it.
TEST(JsonStrictSyntax, LoneSurrogatesCanBeKeptAsReplacementCharacters)
{
    // Each member is one situation: a high half followed by a plain letter, a low half alone, a
    // high half followed by an escape that is no low half, a proper pair, and a high half in front
    // of a proper pair.
    std::string const text = R"({"a": "x\ud800y", "b": "\udc00", "c": "\ud800\u0041", "d": "\ud83d\ude00", "e": "\ud800\ud800\udc00"})";
    EXPECT_FALSE(parse_json_strict(text));
    auto document = parse_json_keeping_deep(text);
    ASSERT_TRUE(document) << document.error().text();
    ASSERT_TRUE(document->first_lone_surrogate);
    // Counted from 1: the brace is column 1, the opening quote of the value column 7, the x column
    // 8 and the backslash column 9.
    EXPECT_EQ(document->first_lone_surrogate->column, 9u) << "at its backslash";
    EXPECT_FALSE(document->first_too_deep);
    auto const& root = document->root;
    EXPECT_EQ(root.find("a")->text(), "x\xEF\xBF\xBDy");
    EXPECT_EQ(root.find("b")->text(), "\xEF\xBF\xBD");
    // Only the high half is replaced; the escape after it is still read, as "A". The literal is
    // split because a hexadecimal escape would otherwise take the A as one more digit.
    EXPECT_EQ(root.find("c")->text(), "\xEF\xBF\xBD"
                                      "A");
    EXPECT_EQ(root.find("d")->text(), "\xF0\x9F\x98\x80");
    // The first high half is replaced and the second joins the low half to form U+10000, so a
    // failed pairing must not use up the escape after it.
    EXPECT_EQ(root.find("e")->text(), "\xEF\xBF\xBD\xF0\x90\x80\x80");
    auto clean = parse_json_keeping_deep(R"({"a": "\ud83d\ude00"})");
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->first_lone_surrogate);
}

TEST(JsonStrictSyntax, DeepValuesCanBeKeptUnread)
{
    std::string chain = "{}"; // 201 objects, each with more in front of its nested one
    // Built from the inside out, each round wrapping the chain so far as "n", so the outermost
    // object is the one added last.
    for (int i = 0; i < 200; ++i)
        chain = "{\"k\":[{\"a\":1}],\"n\":" + chain + "}";
    std::string const text = "{\"a\":" + nested(127, '[', ']') + ",\n \"deep\": [" + chain + "],\"b\":1}";
    EXPECT_THAT(error_of(parse_json_strict(text)), HasSubstr("recursion limit exceeded at line 2"));

    auto document = parse_json_keeping_deep(text);
    ASSERT_TRUE(document) << document.error().text();
    ASSERT_TRUE(document->first_too_deep);
    EXPECT_EQ(document->first_too_deep->line, 2u);
    // Down to the limit the value is read as usual; past it, kept as its text.
    JsonValue const* at = document->root.find("deep");
    ASSERT_NE(at, nullptr);
    // The root is depth 1 and the list under "deep" depth 2, so this object is depth 3. The loop
    // checks each object down to depth 128 and ends on the value at depth 129, the first of the
    // chain that is kept as text.
    at = &at->items()[0];
    for (int depth = 3; depth <= 128; ++depth) {
        ASSERT_EQ(at->kind(), JsonKind::Object) << depth;
        at = at->find("n");
    }
    ASSERT_EQ(at->kind(), JsonKind::TooDeep);
    // A kept value has no members to search, although its text shows a "k".
    EXPECT_EQ(at->find_last("k"), nullptr);
    EXPECT_TRUE(at->text().starts_with(R"({"k":[{"a":1}],"n":{)")) << at->text().substr(0, 40);
    EXPECT_NE(chain.find(at->text()), std::string::npos) << "kept as it stands in the text";
    // The first value too deep is the {"a":1} in the list of the object at depth 127: that list is
    // depth 128 and its entry 129. One link of the chain is 19 characters long, so the value kept
    // here starts 38 after that object and the {"a":1} starts 6 after it, which leaves 32.
    EXPECT_EQ(document->first_too_deep->column + 32, at->pos().column) << "the first is the list in front of it";
    // Reading goes on normally after a kept value, so members behind it are still found.
    EXPECT_EQ(document->root.find("b")->text(), "1");

    // A reader that meets a kept value refuses it as the strict parse would have.
    std::uint32_t number = 0;
    EXPECT_THAT(read_json(*at, number).error().text(), StartsWith("recursion limit exceeded at line 2"));
    // Even a target that takes any value refuses a kept one.
    JsonValue any;
    EXPECT_FALSE(read_json(*at, any));

    // Far past the limit, without recursion.
    EXPECT_EQ(kept_deep_error(nested(1'000'000, '[', ']')), "<parsed>");
    EXPECT_THAT(kept_deep_error(std::string(1'000'000, '[')), HasSubstr("EOF while parsing a list"));
}

TEST(JsonStrictSyntax, KeptDeepValuesAreStillCheckedForSyntax)
{
    // Two levels past the limit, so whatever is put in the middle lies in text that is kept and
    // not read into values.
    std::string const deep = nested(130, '[', ']');
    struct Case {
        std::string inner; // put at the bottom of the deep value
        char const* error;
    };
    Case const cases[] = {
        { "1,", "trailing comma" },
        { "{\"a\" 1}", "expected `:`" },
        { "{\"a\":1,}", "trailing comma" },
        { "{a:1}", "key must be a string" },
        { "[1 2]", "expected `,` or `]`" },
        { "{\"a\":1 \"b\":2}", "expected `,` or `}`" },
        { "nulL", "expected ident" },
        { "\"\\x\"", "invalid escape" },
        { "\"\xff\"", "invalid unicode code point" },
        { "01", "invalid number" },
        { "1 2", "expected `,` or `]`" },
    };
    for (auto const& c : cases) {
        std::string text = deep;
        // Position 130 is just behind the last opening bracket, so "1," turns the innermost list
        // into [1,].
        text.insert(130, c.inner);
        EXPECT_THAT(kept_deep_error(text), HasSubstr(c.error)) << c.inner;
    }
    EXPECT_EQ(kept_deep_error(deep), "<parsed>");
    // 130 opening and 70 closing brackets, so 60 lists are still open when the text ends.
    EXPECT_THAT(kept_deep_error(deep.substr(0, 200)), HasSubstr("EOF while parsing a list"));
    // The second brace stands where the first object expects its key, so this fails at the start,
    // well within the depth limit.
    EXPECT_THAT(kept_deep_error(nested(129, '{', '}')), HasSubstr("key must be a string"));
}

TEST(JsonStrictSyntax, LongTextsWithLargeListsParseWhole)
{
    // Long enough that the parser sizes its lists ahead; strings hold every character that
    // means something outside them, and a list past the depth limit sits between others.
    std::string text = "{\n";
    for (int i = 0; i < 3000; ++i)
        text += "  \"m" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
    text += "  \"texts\": [";
    for (int i = 0; i < 1000; ++i)
        text += std::string(i ? "," : "") + R"("a,]\"[{}:\\)" + std::to_string(i) + "\"";
    text += "],\n  \"deep\": " + std::string(130, '[');
    for (int i = 0; i < 500; ++i)
        text += std::string(i ? "," : "") + "1";
    text += std::string(130, ']') + ",\n  \"after\": {";
    for (int i = 0; i < 400; ++i)
        text += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\": [" + std::to_string(i) + "]";
    text += "}\n}";
    ASSERT_GT(text.size(), 64u * 1024);

    auto document = parse_json_keeping_deep(text);
    ASSERT_TRUE(document) << document.error().full_text();
    auto const& root = document->root;
    // The 3000 numbered members plus "texts", "deep" and "after".
    ASSERT_EQ(root.members().size(), 3003u);
    EXPECT_EQ(root.members()[2999].name, "m2999");
    EXPECT_EQ(root.members()[2999].value.text(), "2999");
    auto const* texts = root.find("texts");
    ASSERT_NE(texts, nullptr);
    ASSERT_EQ(texts->items().size(), 1000u);
    EXPECT_EQ(texts->items()[999].text(), "a,]\"[{}:\\999");
    EXPECT_TRUE(document->first_too_deep);
    auto const* after = root.find("after");
    ASSERT_EQ(after->members().size(), 400u);
    EXPECT_EQ(after->members()[399].name, "k399");
    EXPECT_EQ(after->members()[399].value.items()[0].text(), "399");
    EXPECT_EQ(after->members()[399].value.pos().line, 3004u);

    // Stray commas in a long list fail where they stand, as in a short one.
    std::string broken = "[" + std::string(100'000, ',') + "]";
    EXPECT_EQ(error_of(parse_json_strict(broken)), "expected value at line 1 column 2");
    std::string cut = text.substr(0, text.size() - 3);
    EXPECT_EQ(kept_deep_error(cut), "EOF while parsing an object at line 3004 column " + std::to_string(cut.size() - cut.rfind('\n')));
}

TEST(JsonStrictSyntax, ErrorsCarryLineAndColumn)
{
    EXPECT_EQ(error_of(parse_json_strict("{\n  \"a\": 1,\n  \"b\": x\n}")), "expected value at line 3 column 8");
    EXPECT_EQ(error_of(parse_json_strict("[1]\n\n  ]")), "trailing characters at line 3 column 3");
}

TEST(JsonStrictSyntax, ObjectsKeepOrderAndDuplicates)
{
    auto value = MUST(parse_json_strict(R"({"b":1,"a":2,"b":3})"));
    ASSERT_EQ(value.members().size(), 3u);
    EXPECT_EQ(value.members()[0].name, "b");
    EXPECT_EQ(value.members()[1].name, "a");
    EXPECT_EQ(value.members()[2].name, "b");
    EXPECT_EQ(value.members()[2].value.text(), "3");
    // With a repeated name, find gives the first member, here 1, while the later 3 is reached only
    // through members(). The parser does not refuse repeats; that is left to the record reader.
    ASSERT_NE(value.find("b"), nullptr);
    EXPECT_EQ(value.find("b")->text(), "1");
    EXPECT_EQ(value.find("c"), nullptr);
}

// Reads `text` as one value of type T.
template<typename T>
Result<T> read_as(std::string_view text)
{
    return read_json_text<T>(text);
}

// Covers errors of the parse and of the typed read alike, since both come back through the same
// result. A success gives "<read>", which matches none of the expected messages.
template<typename T>
std::string read_error(std::string_view text)
{
    auto result = read_as<T>(text);
    return result ? std::string("<read>") : result.error().text();
}

TEST(JsonStrictNumbers, IntegersReadOnlyAtTheirExactWidth)
{
    // The outermost values of the widths; the table below then goes one past several of them.
    EXPECT_EQ(MUST(read_as<std::uint64_t>("18446744073709551615")), 18446744073709551615u);
    EXPECT_EQ(MUST(read_as<std::uint64_t>("0")), 0u);
    EXPECT_EQ(MUST(read_as<std::uint32_t>("4294967295")), 4294967295u);
    EXPECT_EQ(MUST(read_as<std::int32_t>("-2147483648")), -2147483648);
    EXPECT_EQ(MUST(read_as<std::int32_t>("-300")), -300);
    EXPECT_EQ(MUST(read_as<std::uint16_t>("65535")), 65535u);
    EXPECT_EQ(MUST(read_as<std::int64_t>("-9223372036854775808")), INT64_MIN);

    struct Case {
        std::string error;
        std::string expected;
    };
    // A fraction or an exponent makes a number floating point however whole its value is, so 30.0
    // and 3e1 are refused for an integer. A whole number that does not fit is an "invalid value",
    // and anything else is an "invalid type".
    Case const cases[] = {
        { read_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 1" },
        { read_error<std::uint32_t>("30.0"), "invalid type: floating point `30.0`, expected u32 at line 1 column 1" },
        { read_error<std::uint32_t>("3e1"), "invalid type: floating point `3e1`, expected u32" },
        { read_error<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32" },
        { read_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64" },
        { read_error<std::uint64_t>("18446744073709551616"), "invalid value: integer `18446744073709551616`, expected u64" },
        { read_error<std::uint64_t>("\"5\""), "invalid type: string \"5\", expected u64" },
        { read_error<std::uint64_t>("null"), "invalid type: null, expected u64" },
        { read_error<std::uint64_t>("true"), "invalid type: boolean `true`, expected u64" },
        { read_error<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32" },
        { read_error<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32" },
        { read_error<std::int32_t>("1.5"), "invalid type: floating point `1.5`, expected i32" },
        { read_error<std::uint16_t>("65536"), "invalid value: integer `65536`, expected u16" },
        { read_error<std::uint32_t>("[]"), "invalid type: sequence, expected u32" },
        { read_error<std::uint32_t>("{}"), "invalid type: map, expected u32" },
    };
    for (auto const& c : cases)
        EXPECT_THAT(c.error, StartsWith(c.expected));
}

TEST(JsonStrictNumbers, DoublesReadAnyFiniteNumber)
{
    EXPECT_EQ(MUST(read_as<double>("30")), 30.0);
    EXPECT_EQ(MUST(read_as<double>("-1.5e2")), -150.0);
    // Too small for a double rounds to zero and is accepted, while too large is an error. The long
    // text on the next line does the same without an exponent.
    EXPECT_EQ(MUST(read_as<double>("1e-400")), 0.0);
    EXPECT_EQ(MUST(read_as<double>("0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001")), 0.0);
    EXPECT_EQ(read_error<double>("1e400"), "number out of range at line 1 column 1");
    EXPECT_THAT(read_error<double>("-1e400"), StartsWith("number out of range"));
    // 400 nines are close to 1e400, far above the largest double of about 1.8e308, so a number
    // without an exponent can be out of range too.
    EXPECT_THAT(read_error<double>(std::string(400, '9')), StartsWith("number out of range"));
    EXPECT_THAT(read_error<double>("\"1\""), StartsWith("invalid type: string \"1\", expected f64"));
}

TEST(JsonStrictValues, TextsBoolsListsAndOptionals)
{
    EXPECT_EQ(MUST(read_as<std::string>("\"a\\u00e9\"")), "a\xc3\xa9");
    EXPECT_EQ(MUST(read_as<bool>("false")), false);
    EXPECT_EQ(MUST(read_as<std::vector<std::uint32_t>>("[1,2,3]")), (std::vector<std::uint32_t> { 1, 2, 3 }));
    EXPECT_EQ(MUST(read_as<std::optional<std::uint32_t>>("null")), std::nullopt);
    EXPECT_EQ(MUST(read_as<std::optional<std::uint32_t>>("7")), 7u);
    EXPECT_THAT(read_error<bool>("null"), StartsWith("invalid type: null, expected a boolean"));
    // null is not taken for an empty list; only an optional accepts it.
    EXPECT_THAT(read_error<std::vector<std::uint32_t>>("null"), StartsWith("invalid type: null, expected a sequence"));
    // One bad element fails the whole list, at the element's place.
    EXPECT_EQ(read_error<std::vector<std::uint32_t>>("[1,\n -2]"), "invalid value: integer `-2`, expected u32 at line 2 column 2");
    EXPECT_THAT(read_error<std::string>("1"), StartsWith("invalid type: integer `1`, expected a string"));
    // A long text is cut in the error, on a character boundary.
    auto error = read_error<std::uint32_t>("\"" + std::string(63, 'a') + "\xe6\x97\xa5\xe6\x97\xa5\"");
    // The 63 letters and the first three-byte character make 66 bytes. A cut at 64 would split
    // that character, so it is left out whole and 63 letters remain.
    EXPECT_THAT(error, HasSubstr(std::string(63, 'a') + "…\", expected u32"));
}

// Starts at 1, as does State below, so a value-initialised member is 0 and equals none of the
// words. A field that was not read cannot pass for a real one.
enum class Kind : std::uint8_t {
    Now = 1,
    Hourly,
};
enum class State : std::uint8_t {
    Waiting = 1,
    Active,
    Closed,
};

}

// A specialisation has to stand in the namespace of its template and not in the unnamed one, so
// that is closed here and reopened afterwards. It must also come before the first read of a Kind.
template<>
struct JsonWords<Kind> {
    static constexpr std::string_view name = "SlotKind";
    static constexpr std::pair<std::string_view, Kind> words[] = { { "now", Kind::Now }, { "hourly", Kind::Hourly } };
};
template<>
struct JsonWords<State> {
    // Shown in errors as "expected enum SlotState". The words below are listed in messages in this
    // same order, so reordering them changes the texts the tests expect.
    static constexpr std::string_view name = "SlotState";
    static constexpr std::pair<std::string_view, State> words[] = {
        { "waiting", State::Waiting },
        { "active", State::Active },
        { "closed", State::Closed },
    };
};

namespace {

TEST(JsonStrictWords, ReadAsStringOrUnitObject)
{
    EXPECT_EQ(MUST(read_as<Kind>("\"hourly\"")), Kind::Hourly);
    EXPECT_EQ(MUST(read_as<Kind>("{\"hourly\":null}")), Kind::Hourly);
    EXPECT_EQ(MUST(read_as<State>(" \"closed\" ")), State::Closed);
    // The other direction, from the value back to its word.
    EXPECT_EQ(json_word(State::Active), "active");

    struct Case {
        std::string error;
        std::string expected;
    };
    // Words match whole and case-sensitively. In the object form there must be exactly one key,
    // and its value must be null; an unknown key is reported at the key itself, which is column 2
    // in {"daily":null}. Two choices are joined by "or", three are introduced by "one of".
    Case const cases[] = {
        { read_error<State>("\"inactive\""), "unknown variant `inactive`, expected one of `waiting`, `active`, `closed` at line 1 column 1" },
        { read_error<State>("\"Active\""), "unknown variant `Active`, expected one of `waiting`, `active`, `closed`" },
        { read_error<Kind>("\"\""), "unknown variant ``, expected `now` or `hourly`" },
        { read_error<Kind>("{\"daily\":null}"), "unknown variant `daily`, expected `now` or `hourly` at line 1 column 2" },
        { read_error<Kind>("{\"now\":1}"), "invalid type: integer `1`, expected unit variant" },
        { read_error<Kind>("{\"now\":null,\"hourly\":null}"), "invalid type: map, expected enum SlotKind" },
        { read_error<Kind>("{}"), "invalid type: map, expected enum SlotKind" },
        { read_error<Kind>("0"), "invalid type: integer `0`, expected enum SlotKind" },
        { read_error<Kind>("null"), "invalid type: null, expected enum SlotKind" },
    };
    for (auto const& c : cases)
        EXPECT_THAT(c.error, StartsWith(c.expected));
}

TEST(JsonStrictWords, AnUnknownWordIsCutInTheError)
{
    // One word is far too long, the other has a three-byte character across the cut after 64
    // bytes. Both end up with 63 letters at least, and the whole message stays short.
    for (std::string const& word : { std::string(1'000'000, 'w'), std::string(63, 'w') + "\xe6\x97\xa5\xe6\x97\xa5" }) {
        auto const error = read_error<Kind>("\"" + word + "\"");
        EXPECT_THAT(error, StartsWith("unknown variant `" + std::string(63, 'w'))) << error.substr(0, 100);
        EXPECT_THAT(error, HasSubstr("…`, expected `now` or `hourly`"));
        EXPECT_LT(error.size(), 200u);
        // The object form takes the word from a key, so the cut has to apply there as well.
        auto const in_object = read_error<Kind>("{\"" + word + "\":null}");
        EXPECT_LT(in_object.size(), 200u) << in_object.substr(0, 100);
    }
}

// A record shaped like the service's slot status: every presence rule appears.
struct Slot {
    std::string slot;
    Kind kind {};
    State state {};
    std::optional<std::uint64_t> started_at;
    std::optional<std::uint64_t> window_ends_at;
    std::optional<std::uint64_t> deadline;
    bool posted { false };
};

// The order of the entries is the order of the array form, so moving one changes which texts are
// accepted. A required member must be present; a nullable one may be missing or null in an object,
// but still needs its place in an array.
Result<void> read_json(JsonValue const& v, Slot& s)
{
    return json::read_record(v, "SlotStatus", {
                                                  json::required("slot", s.slot),
                                                  json::required("kind", s.kind),
                                                  json::required("state", s.state),
                                                  json::nullable("started_at", s.started_at),
                                                  json::nullable("window_ends_at", s.window_ends_at),
                                                  json::nullable("deadline", s.deadline),
                                                  json::required("posted", s.posted),
                                              });
}

// A record with defaults, and a nested optional record.
struct Started {
    std::string id;
    std::optional<Slot> slot;
    // Stays at 600 when the text has no such member, since a defaulted entry that is missing
    // leaves the field as it was initialised.
    std::uint64_t expires_in { 600 };
    bool fresh { false };
};

// A nested slot is read by the overload for Slot, in object or array form. Only the optional slot
// accepts null; null for fresh is an error although it has a default.
Result<void> read_json(JsonValue const& v, Started& s)
{
    return json::read_record(v, "Started", {
                                               json::required("id", s.id),
                                               json::defaulted("slot", s.slot),
                                               json::defaulted("expires_in", s.expires_in),
                                               json::defaulted("fresh", s.fresh),
                                           });
}

TEST(JsonStrictRecords, ObjectFormAppliesPresenceRules)
{
    // The members stand in another order than in the table and the kind uses the object form.
    // started_at is missing and deadline is null, and both must come out empty.
    auto slot = MUST(read_as<Slot>(R"({"posted":true,"state":"active","kind":{"now":null},"slot":"s1","deadline":null,"window_ends_at":5})"));
    EXPECT_EQ(slot.slot, "s1");
    EXPECT_EQ(slot.kind, Kind::Now);
    EXPECT_EQ(slot.state, State::Active);
    EXPECT_EQ(slot.started_at, std::nullopt);
    EXPECT_EQ(slot.window_ends_at, 5u);
    EXPECT_EQ(slot.deadline, std::nullopt);
    EXPECT_TRUE(slot.posted);

    auto started = MUST(read_as<Started>(R"({"id":"x"})"));
    EXPECT_EQ(started.expires_in, 600u);
    EXPECT_FALSE(started.fresh);
    EXPECT_EQ(started.slot, std::nullopt);

    started = MUST(read_as<Started>(R"({"id":"x","slot":null,"expires_in":5,"fresh":true})"));
    EXPECT_EQ(started.expires_in, 5u);
    EXPECT_TRUE(started.fresh);
    EXPECT_EQ(started.slot, std::nullopt);
}

TEST(JsonStrictRecords, UnknownMembersAreSkippedWhateverTheirValue)
{
    // The "id" and "slot" inside "x" belong to a skipped value and must not be taken for members
    // of the record. "Id" differs in case, so it is unknown too and its number does not matter.
    auto started = MUST(read_as<Started>(R"({"x":{"id":[1,{"slot":"bad"}]},"id":"a","Id":3,"y":[[[]]],"z":null})"));
    EXPECT_EQ(started.id, "a");
    EXPECT_EQ(started.slot, std::nullopt);
    // Only known members must be unique.
    EXPECT_TRUE(read_as<Started>(R"({"id":"a","q":1,"q":{}})"));
    // Names are compared after their escapes are decoded, and case-sensitively.
    EXPECT_EQ(MUST(read_as<Started>(R"({"\u0069d":"b"})")).id, "b");
    // A missing member has no place of its own, so the error points at the start of the object.
    EXPECT_EQ(read_error<Started>(R"({"ID":"b"})"), "missing field `id` at line 1 column 1");
}

TEST(JsonStrictRecords, RefusalsNameTheirCause)
{
    struct Case {
        std::string error;
        std::string expected;
    };
    // The position names the exact culprit: in the first case the second "slot" key starts at
    // column 13, and a field missing from a nested slot is reported at that slot's own brace,
    // column 18. Six elements are too few for a Slot because the last entry, posted, is required.
    Case const cases[] = {
        { read_error<Slot>(R"({"slot":"a","slot":"b","kind":"now","state":"active","posted":true})"), "duplicate field `slot` at line 1 column 13" },
        // null is no boolean, even for a member with a default.
        { read_error<Started>(R"({"id":"a","fresh":null})"), "invalid type: null, expected a boolean" },
        { read_error<Started>(R"({"id":"a","slot":null,"slot":null})"), "duplicate field `slot`" },
        { read_error<Slot>(R"({"kind":"now","state":"active","posted":true})"), "missing field `slot`" },
        // The first missing member in table order is named.
        { read_error<Slot>(R"({"slot":"a"})"), "missing field `kind`" },
        { read_error<Slot>(R"({"slot":"a","kind":"now","state":"inactive","posted":true})"), "unknown variant `inactive`" },
        { read_error<Slot>(R"({"slot":"a","kind":"now","state":"active","posted":null})"), "invalid type: null, expected a boolean" },
        { read_error<Slot>(R"({"slot":"a","kind":"now","state":"active","posted":true,"started_at":-1})"), "invalid value: integer `-1`, expected u64" },
        { read_error<Slot>("\"s\""), "invalid type: string \"s\", expected struct SlotStatus" },
        { read_error<Slot>("null"), "invalid type: null, expected struct SlotStatus" },
        { read_error<Started>(R"({"id":"a","slot":{"slot":"s"}})"), "missing field `kind` at line 1 column 18" },
        { read_error<Slot>(R"(["a","now","active",1,2,3])"), "invalid length 6, expected struct SlotStatus with 7 elements at line 1 column 1" },
        { read_error<Slot>(R"(["a","now","active",1,2,3,true,4])"), "invalid length 8, expected struct SlotStatus with 7 elements" },
        { read_error<Slot>("[]"), "invalid length 0, expected struct SlotStatus with 7 elements" },
        { read_error<Started>("[]"), "invalid length 0, expected struct Started with 4 elements" },
        { read_error<Slot>(R"(["a","now","active",null,null,null,"yes"])"), "invalid type: string \"yes\", expected a boolean at line 1 column 36" },
    };
    // The reads already ran while the table was built, so this loop only compares texts.
    for (auto const& c : cases)
        EXPECT_THAT(c.error, StartsWith(c.expected));
}

TEST(JsonStrictRecords, ArrayFormMayEndBeforeDefaultsOnly)
{
    auto slot = MUST(read_as<Slot>(R"(["a","hourly","closed",1,null,3,false])"));
    EXPECT_EQ(slot.kind, Kind::Hourly);
    EXPECT_EQ(slot.started_at, 1u);
    EXPECT_EQ(slot.window_ends_at, std::nullopt);
    EXPECT_EQ(slot.deadline, 3u);

    // Only id is required and it comes first, so one element is enough and the other three keep
    // their defaults.
    auto started = MUST(read_as<Started>(R"(["x"])"));
    EXPECT_EQ(started.id, "x");
    EXPECT_EQ(started.expires_in, 600u);
    // The nested array fills the slot, 9 becomes expires_in, and the array ends before fresh,
    // which stays false.
    started = MUST(read_as<Started>(R"(["x",["a","now","waiting",null,null,null,true],9])"));
    ASSERT_TRUE(started.slot);
    EXPECT_EQ(started.slot->state, State::Waiting);
    EXPECT_EQ(started.expires_in, 9u);
    EXPECT_FALSE(started.fresh);
}

TEST(JsonStrictRecords, NumbersPastADoubleAreRefusedOnlyWhereRead)
{
    std::string const huge(400, '9');
    // Skipped with an unknown member, whatever its size.
    for (std::string const& number : { std::string("1e400"), std::string("-2e308"), huge }) {
        // The number stands both in a list and in an object below it, so skipping has to work at
        // either depth without turning it into a double.
        auto started = read_as<Started>(R"({"id":"a","skipped":[1, )" + number + R"(, {"x": )" + number + "}]}");
        ASSERT_TRUE(started) << number << ": " << started.error().text();
        EXPECT_EQ(started->id, "a");
        EXPECT_TRUE(read_as<JsonValue>(number)) << "kept as any value";
    }
    // Refused where a member reads it; the error shows the number cut short.
    auto const error = read_error<Started>(R"({"id":"a","expires_in":)" + huge + "}");
    // The integer is cut after 64 of its 400 digits, so a huge number cannot blow up the message.
    EXPECT_THAT(error, StartsWith("invalid value: integer `" + std::string(64, '9') + "…`, expected u64"));
    EXPECT_LT(error.size(), 200u);
    // For an integer target the form of the number is refused first, so this is a type error and
    // not "number out of range".
    EXPECT_THAT(read_error<Started>(R"({"id":"a","expires_in":1e400})"), StartsWith("invalid type: floating point `1e400`, expected u64"));
}

TEST(JsonStrictRecords, WholeDocumentRulesHoldForRecords)
{
    EXPECT_THAT(read_error<Started>(R"({"id":"a"} {})"), StartsWith("trailing characters"));
    EXPECT_THAT(read_error<Started>(""), StartsWith("EOF while parsing a value"));
    // The depth limit holds for members that are skipped as well: the object and 128 lists make
    // 129 levels. With 127 lists the total is exactly 128 and the record is read.
    EXPECT_THAT(read_error<Started>("{\"id\":\"a\",\"deep\":" + nested(128, '[', ']') + "}"), StartsWith("recursion limit exceeded"));
    EXPECT_TRUE(read_as<Started>("{\"id\":\"a\",\"deep\":" + nested(127, '[', ']') + "}"));
}

}
}
