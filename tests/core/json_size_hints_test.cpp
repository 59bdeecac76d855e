// SPDX-License-Identifier: MIT
#include "core/json_size_hints.h"

#include <gtest/gtest.h>

using namespace velmarin;

namespace velmarin {

void PrintTo(JsonSizeHint const& hint, std::ostream* out) { *out << "{at " << hint.at << ", " << hint.count << "}"; }

}

TEST(JsonSizeHints, CountTheDirectEntriesOfClosedContainers)
{
    struct Case {
        char const* text;
        std::vector<JsonSizeHint> hints;
    };
    std::vector<Case> const cases {
        { R"([1,2,3])", { { 0, 3 } } },
        { R"({"a":1,"b":[1,2]})", { { 0, 2 }, { 11, 2 } } },
        { R"([[1],[2,3]])", { { 0, 2 }, { 1, 1 }, { 5, 2 } } },
        { R"([] {} [ ] { })", {} },
        { R"(["a,]\"[", "\\", 3])", { { 0, 3 } } },
        { R"({"k,:}": "v,{", "x\\\"": 1})", { { 0, 2 } } },
        { "[\n  1 ,\t2\r\n]", { { 0, 2 } } },
        // Stray commas, and object entries without a colon, count nothing.
        { R"([,,,1])", { { 0, 1 } } },
        { R"({"a":1,,,})", { { 0, 1 } } },
        { R"({1,2,3})", {} },
        // Never more than a valid container of that length holds.
        { R"({:,:,:,:})", { { 0, 2 } } },
        // Unclosed containers give no hint; a closed one inside still does.
        { R"([1,2)", {} },
        { R"([1,[2,3])", { { 3, 2 } } },
        { R"(["[1,2]")", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json_size_hints(c.text, 1), c.hints) << c.text;
}

TEST(JsonSizeHints, SmallContainersAreLeftOut)
{
    EXPECT_EQ(json_size_hints(R"([[1,2,3],[1,2],{"a":1,"b":2,"c":3}])", 3), (std::vector<JsonSizeHint> { { 0, 3 }, { 1, 3 }, { 15, 3 } }));
}
