// SPDX-License-Identifier: MIT
#include "base/utf8.h"

#include <gtest/gtest.h>

using namespace velmarin;

TEST(DecodeUtf8Lossy, ReplacesEachMalformedSequence)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    Case const cases[] = {
        { "plain", "plain" },
        { "\xE3\x83\xB4", "\xE3\x83\xB4" },
        { "a\xFF"
          "b",
            "a\xEF\xBF\xBD"
            "b" },
        { "\xE3\x83", "\xEF\xBF\xBD" }, // cut sequence: one replacement
        { "\xE3\x83"
          "a",
            "\xEF\xBF\xBD"
            "a" },
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // a surrogate
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },                 // overlong
    };
    for (auto const& c : cases)
        EXPECT_EQ(utf8::decode_lossy(c.in), c.out);
}
