// SPDX-License-Identifier: MIT
#include "base/utf8.h"

#include <gtest/gtest.h>

using namespace velmarin;

// Covers the UTF-8 helpers with valid, cut, overlong and surrogate byte sequences. The same inputs
// return across the tests because decoding, stepping and code point conversion must agree on where
// a malformed sequence ends; otherwise a walk over the text would drift from its decoded form.
// Trimming and encoding are checked alongside.
TEST(DecodeUtf8Lossy, ReplacesEachMalformedSequence)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // A cut sequence such as E3 83 becomes one U+FFFD. In ED A0 80 the second byte is not allowed
    // after ED, so each of the three bytes is replaced alone. Literals are split before a or b
    // because a hex escape would take those letters as further digits.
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

TEST(Utf8SequenceLength, StepsOverWhatDecodeAtReads)
{
    struct Case {
        std::string_view text;
        std::size_t at;
        std::size_t length;
    };
    // The length tells how far to step, not whether the bytes are valid: E3 83 before "a" gives 2,
    // a stray byte 1. At the end of the text the result is 0.
    Case const cases[] = {
        { "a", 0, 1 },
        { "\xE3\x83\xB4", 0, 3 },
        { "\xF0\x9F\x98\x80", 0, 4 },
        { "\xE3\x83"
          "a",
            0, 2 },           // a cut sequence: its bytes together
        { "\xFF", 0, 1 },     // no sequence starts here
        { "\x83", 0, 1 },     // a stray continuation byte
        { "\xC0\xAF", 0, 1 }, // overlong: each byte alone, as decode_lossy replaces it
        { "\xED\xA0\x80", 0, 1 },
        { "ab", 2, 0 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(utf8::sequence_length(c.text, c.at), c.length) << c.text << " at " << c.at;

    // Stepping visits as many characters as decode_lossy writes.
    std::string_view const mixed = "a\xE3\x83\xB4\xE3\x83\xFF\xF0\x9F\x98\x80 \xC0";
    std::size_t steps = 0;
    // The walk ends because the length is at least 1 before the end of the text. Here it takes
    // seven steps: a, the three-byte character, the cut pair, FF, the emoji, the space and the
    // final C0.
    for (std::size_t at = 0; at < mixed.size(); at += utf8::sequence_length(mixed, at))
        ++steps;
    EXPECT_EQ(steps, utf8::count_code_points(utf8::decode_lossy(mixed)));
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtTheEnds)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
        std::string_view end_trimmed;
    };
    // The second column is trimmed at both ends, the third at the end alone, so leading spaces
    // survive there. The row with 0B, 0C and U+0085 consists of white space and leaves nothing.
    Case const cases[] = {
        { "  a b \t\r\n", "a b", "  a b" },
        { "\xE3\x80\x80x\xC2\xA0", "x", "\xE3\x80\x80x" }, // ideographic and no-break space
        { "\xE2\x80\xA8\xE2\x80\x8Ax\xE2\x80\xAF\xE2\x81\x9F", "x", "\xE2\x80\xA8\xE2\x80\x8Ax" },
        { "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx" }, // the zero-width space is no white space
        { " \xE3\x80", "\xE3\x80", " \xE3\x80" },              // malformed bytes stay
        { "\x0B\x0C\xC2\x85", "", "" },
        { "", "", "" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utf8::trim(c.text), c.trimmed) << c.text;
        EXPECT_EQ(utf8::trim_end(c.text), c.end_trimmed) << c.text;
    }
    // U+1680 is a space in Unicode, while U+FEFF, the byte order mark, is not.
    EXPECT_TRUE(utf8::is_white_space(U'\u1680'));
    EXPECT_FALSE(utf8::is_white_space(U'\uFEFF'));
}

TEST(Utf8Append, EachLengthRoundTripsThroughTheDecoder)
{
    // The values encode to one, two, three and four bytes; the last is the highest code point
    // Unicode allows.
    for (char32_t c : { U'A', U'\u00E9', U'\u3042', U'\U0001F600', U'\U0010FFFF' }) {
        std::string out;
        utf8::append(out, c);
        EXPECT_TRUE(utf8::is_valid(out)) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(utf8::decode_at(out, 0), c);
        // Equal lengths show that append wrote one sequence and nothing after it.
        EXPECT_EQ(utf8::sequence_length(out, 0), out.size());
    }
}

TEST(Utf8CodePoints, RoundTripAndMalformedBytes)
{
    std::string const text = "a\u3042\u200B\U0001F600";
    EXPECT_EQ(utf8::to_code_points(text), (std::u32string { U'a', U'\u3042', U'\u200B', U'\U0001F600' }));
    // Holds for valid text; a malformed sequence would come back as an encoded U+FFFD, not as its
    // original bytes.
    EXPECT_EQ(utf8::from_code_points(utf8::to_code_points(text)), text);
    // A malformed sequence reads as one U+FFFD, as `decode_lossy` replaces it.
    EXPECT_EQ(utf8::to_code_points("x\xE3\x81y"), (std::u32string { U'x', U'\uFFFD', U'y' }));
    EXPECT_TRUE(utf8::to_code_points("").empty());
}
