// SPDX-License-Identifier: MIT
#include "core/base64.h"

#include <gtest/gtest.h>

using namespace velmarin;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return { text.begin(), text.end() }; }

}

TEST(Base64, RoundTripsEveryTailLength)
{
    struct Case {
        char const* plain;
        char const* encoded;
    };
    Case const cases[] = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" }, { "\xff\xfe\xfd", "//79" } };
    for (auto const& c : cases) {
        EXPECT_EQ(base64::encode(bytes(c.plain)), c.encoded);
        auto decoded = base64::decode(c.encoded);
        ASSERT_TRUE(decoded) << c.encoded;
        EXPECT_EQ(*decoded, bytes(c.plain));
    }
}

TEST(Base64, RefusesNonCanonicalText)
{
    for (char const* text : { "Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zg=A" })
        EXPECT_FALSE(base64::decode(text)) << text;
}
