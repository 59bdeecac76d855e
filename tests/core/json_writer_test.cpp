// SPDX-License-Identifier: MIT
#include "core/json_writer.h"

#include "core/json_strict.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace velmarin {
namespace {

// The same small document in either layout.
std::string sample(JsonLayout layout)
{
    // Each value call adds the separators itself, so the sequence below holds only keys, values
    // and matched begin and end calls.
    JsonWriter out(layout);
    out.begin_object();
    out.key("a").number(-1);
    out.key("list").begin_array();
    // This is 2^64 - 1. A detour through a signed integer or a double would not give back these
    // digits.
    out.number(std::uint64_t { 18446744073709551615u });
    // The empty object and array stand side by side so that the indented layout must keep each as
    // {} or [] on one line, with only the comma between them.
    out.begin_object();
    out.end_object();
    out.begin_array();
    out.end_array();
    out.end_array();
    out.key("inner").begin_object();
    // The quote shows that keys are escaped as texts are. The Japanese letters stay as raw UTF-8,
    // while the line break becomes \n.
    out.key("t\"x").text("日本\n");
    // An empty optional still writes its key, with null as the value.
    out.key("n").optional_number(std::optional<std::int32_t> {});
    out.end_object();
    out.key("f").boolean(false);
    out.end_object();
    return out.take();
}

TEST(JsonWriter, CompactAndIndentedLayouts)
{
    EXPECT_EQ(sample(JsonLayout::Compact), R"({"a":-1,"list":[18446744073709551615,{},[]],"inner":{"t\"x":"日本\n","n":null},"f":false})");
    // The layout of our stored files, as nlohmann's dump(2) writes it.
    auto const indented = sample(JsonLayout::Indented);
    EXPECT_EQ(indented,
        "{\n  \"a\": -1,\n  \"list\": [\n    18446744073709551615,\n    {},\n    []\n  ],\n  \"inner\": {\n    \"t\\\"x\": \"日本\\n\",\n"
        "    \"n\": null\n  },\n  \"f\": false\n}");
    // ordered_json keeps the members as they came. Plain nlohmann::json would sort them to a, f,
    // inner, list and the comparison would fail.
    EXPECT_EQ(indented, nlohmann::ordered_json::parse(indented).dump(2));
    JsonWriter empty(JsonLayout::Indented);
    empty.begin_object();
    empty.end_object();
    EXPECT_EQ(empty.take(), "{}");
}

TEST(JsonWriter, EscapesTextsAndHandlesBadUtf8)
{
    std::string const control = std::string("\x01\x1f\x7f\b\f\r\t\\/", 9);
    JsonWriter out;
    out.text(control);
    EXPECT_EQ(out.take(), "\"\\u0001\\u001f\x7f\\b\\f\\r\\t\\\\/\"");
    EXPECT_FALSE(out.failed());

    // With the default handling a bad byte is reported through failed(), and 0xff can never occur
    // in UTF-8.
    JsonWriter failing;
    failing.text("a\xff");
    EXPECT_TRUE(failing.failed());

    JsonWriter replacing(JsonLayout::Compact, BadUtf8::Replace);
    replacing.begin_array();
    // The literal is split because b is a hex digit and would be read as part of \xff. The last
    // two bytes begin a three-byte sequence that never ends; together they give one U+FFFD, not
    // two.
    replacing.text("a\xff"
                   "b\xe3\x81");
    replacing.end_array();
    EXPECT_FALSE(replacing.failed());
    EXPECT_EQ(replacing.take(), "[\"a\xef\xbf\xbd"
                                "b\xef\xbf\xbd\"]");
}

TEST(JsonWriter, DoublesInTheShortestFormThatReadsBack)
{
    struct Case {
        double value;
        char const* text;
    };
    // Whole doubles keep a fraction, so 800.0 does not turn into an integer when read back.
    // Infinity and NaN have no JSON form and become null.
    Case const cases[] = {
        { 800.0, "800.0" },
        { 1092.8, "1092.8" },
        { 1000.0 / 1.5, "666.6666666666666" },
        { -0.25, "-0.25" },
        { 1e300, "1e+300" },
        { 0.0, "0.0" },
        { std::numeric_limits<double>::infinity(), "null" },
        { std::nan(""), "null" },
    };
    for (auto const& c : cases) {
        JsonWriter out;
        out.number(c.value);
        EXPECT_EQ(out.take(), c.text) << c.value;
    }
}

TEST(JsonWriter, ParsedValuesAreWrittenSortedAndNormalised)
{
    auto const parsed = MUST(parse_json_strict(
        R"({"b":[1.50,-0,1E2,99999999999999999999,1e400],"a":"x","b":{"z":null,"y":true},"":{}})"));
    JsonWriter out;
    out.value(parsed);
    EXPECT_EQ(out.take(), R"({"":{},"a":"x","b":{"y":true,"z":null}})") << "of a repeated name the last one counts";

    // 1.50 loses its zero, -0 becomes the integer 0, and 1E2 stays a double as 100.0. Twenty nines
    // exceed 64 bits and become the double 1e+20; 1e400 exceeds even a double and keeps its
    // digits.
    auto const numbers = MUST(parse_json_strict(R"([1.50,-0,1E2,99999999999999999999,1e400,-12])"));
    JsonWriter list;
    list.value(numbers);
    EXPECT_EQ(list.take(), R"([1.5,0,100.0,1e+20,1e400,-12])");

    // Dropping the first and the last member must leave no stray comma or blank line behind.
    JsonWriter without(JsonLayout::Indented);
    without.object_without(MUST(parse_json_strict(R"({"token":1,"keep":2,"drop":3})")), { "token", "drop" });
    EXPECT_EQ(without.take(), "{\n  \"keep\": 2\n}");
}

TEST(JsonWriter, ValuesKeptPastTheDepthLimitAreWrittenAsTheyCame)
{
    // The uneven blanks prove that the text itself was kept: a list parsed and written anew would
    // read 1,2.
    std::string const deep = std::string(129, '[') + "1 ,  2" + std::string(129, ']');
    auto const document = MUST(parse_json_keeping_deep(R"({"d":)" + deep + "}"));
    JsonWriter out;
    out.value(document.root);
    EXPECT_EQ(out.take(), R"({"d":)" + deep + "}");
}

}
}
