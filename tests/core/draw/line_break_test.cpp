// SPDX-License-Identifier: MIT
#include "core/draw/line_break.h"
#include "core/draw/text_fit.h"

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmarin::draw {
namespace {

/// Fits a line of at most `count` characters (zero-width spaces count as characters).
LineFits at_most(std::size_t count)
{
    return [count](std::u32string_view line) { return line.size() <= count; };
}

std::string lines_of(std::string_view text, BreakMode mode, std::size_t width)
{
    return utf8::from_code_points(break_lines(utf8::to_code_points(text), mode, at_most(width)));
}

TEST(CharacterClasses, ExactSets)
{
    // The sets are exact: a few members and near misses of each.
    struct Case {
        bool (*test)(char32_t);
        char32_t c;
        bool member;
    };
    Case const cases[] = {
        { is_no_break_before, U'、', true },
        { is_no_break_before, U'ー', true },
        { is_no_break_before, U'っ', true },
        { is_no_break_before, U'ヶ', true },
        { is_no_break_before, U'%', true },
        { is_no_break_before, U'→', true },
        { is_no_break_before, U'」', true },
        { is_no_break_before, U'」' + 1, false },
        { is_no_break_before, U'つ', false },
        { is_no_break_before, U'(', false },
        { is_no_break_after, U'「', true },
        { is_no_break_after, U'[', true },
        { is_no_break_after, U'」', false },
        { is_closing_bracket, U'〕', true },
        { is_closing_bracket, U'}', true },
        { is_closing_bracket, U'。', false },
        { is_particle, U'や', true },
        { is_particle, U'か', false },
        { is_break_after_punct, U'…', true },
        { is_break_after_punct, U'・', false },
        { is_opening_bracket, U'〔', true },
        { is_opening_bracket, U'(', false },
        { is_hiragana, U'\u3041', true },
        { is_hiragana, U'\u309F', true },
        { is_hiragana, U'\u30A0', false },
        { is_wide, U'\u1100', true },
        { is_wide, U'\u10FF', false },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.test(c.c), c.member) << "U+" << std::hex << static_cast<std::uint32_t>(c.c);
    }
}

TEST(BreakOpportunity, RulesInOrder)
{
    struct Case {
        std::u32string_view text;
        std::size_t p;
        bool expected;
        char const* why;
    };
    Case const cases[] = {
        { U"あい", 2, false, "at the end" },
        { U"あ い", 1, false, "before a space" },
        { U"あ\u200Bい", 1, false, "before the hint" },
        { U"あ\u200Bい", 2, true, "after the hint" },
        { U"あ\u200B、", 2, false, "before closing punctuation, hint or not" },
        { U"word next", 5, true, "after a space" },
        { U"10 分", 3, false, "between a number and its unit" },
        { U"十 分", 2, true, "after a space that follows no digit" },
        { U" は", 1, false, "a particle after a space, nothing after it" },
        { U"x はな", 2, true, "a particle after a space, hiragana after it" },
        { U"x はA", 2, false, "a particle after a space, no hiragana after it" },
        { U"x (a)", 2, false, "a short bracketed tail" },
        { U"x (abc)", 2, true, "a longer word" },
        { U"「あ", 1, false, "after an opening bracket" },
        { U"あ、い", 2, true, "after punctuation" },
        { U"あ「い", 1, true, "before an opening bracket" },
        { U"私の本", 2, true, "after a particle before kanji" },
        { U"このは", 2, false, "after a particle before hiragana" },
        { U"東京", 1, false, "between two kanji" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(is_break_opportunity(c.text, c.p), c.expected) << c.why;
    }
}

TEST(BreakLines, BothModes)
{
    struct Case {
        std::string_view text;
        BreakMode mode;
        std::size_t width;
        std::string_view lines;
    };
    Case const cases[] = {
        // Latin words break only at the space.
        { "hello world", BreakMode::Loose, 8, "hello\nworld" },
        { "hello world", BreakMode::Careful, 8, "hello\nworld" },
        // Kana may break between any two characters in the loose mode, never before small kana.
        { "あいうっえお", BreakMode::Loose, 3, "あい\nうっえ\nお" },
        // The careful mode ends a line after a particle followed by kanji; the loose mode fills it.
        { "私の本を読んだ", BreakMode::Careful, 5, "私の本を\n読んだ" },
        { "私の本を読んだ", BreakMode::Loose, 5, "私の本を読\nんだ" },
        // No line starts with "、" or ends with "「" (unless cut after its first character).
        { "ああ、いい", BreakMode::Loose, 2, "あ\nあ、\nいい" },
        { "あ「いう」", BreakMode::Loose, 2, "あ\n「い\nう」" },
        // The break hint is kept.
        { "あ\u200Bいう", BreakMode::Careful, 2, "あ\u200B\nいう" },
        // Paragraphs: spaces only, and an empty one between two line feeds, give one empty line each.
        { "   ", BreakMode::Loose, 4, "" },
        { "ab\n\ncd", BreakMode::Careful, 4, "ab\n\ncd" },
        { "ab\n", BreakMode::Careful, 4, "ab\n" },
        // Leading and trailing spaces go.
        { "  ab   cd  ", BreakMode::Loose, 3, "ab\ncd" },
        // A character wider than the box still forms a line.
        { "東京", BreakMode::Careful, 0, "東\n京" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(lines_of(c.text, c.mode, c.width), c.lines) << c.text << " mode " << static_cast<int>(c.mode);
    }
}

TEST(BreakTextLines, MeasuresWithoutHintsAndMarksForcedCuts)
{
    TextLines const hinted = break_text_lines(U"あ\u200Bいう", at_most(2));
    EXPECT_EQ(hinted.lines, (std::vector<std::u32string> { U"あ", U"いう" }));
    EXPECT_FALSE(hinted.forced);

    // Kanji without any opportunity are cut where they must be.
    TextLines const forced = break_text_lines(U"東京都庁", at_most(3));
    EXPECT_EQ(forced.lines, (std::vector<std::u32string> { U"東京都", U"庁" }));
    EXPECT_TRUE(forced.forced);

    // Line feeds are ordinary characters here.
    TextLines const feeds = break_text_lines(U"ab\ncd", at_most(10));
    EXPECT_EQ(feeds.lines, (std::vector<std::u32string> { U"ab\ncd" }));
}

/// Every character `size` px wide and each line `size` px high; wrapped texts are broken at
/// their line feeds and at the width.
class FixedAdvance final : public TextMeasurer {
public:
    TextExtent measure(std::int32_t size, bool /*bold*/, std::string_view text, std::int32_t width, bool wrap) override
    {
        ++calls;
        std::int32_t lines = 0;
        std::int32_t widest = 0;
        std::size_t start = 0;
        while (true) {
            std::size_t const feed = text.find('\n', start);
            auto const line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
            auto const w = static_cast<std::int32_t>(utf8::count_code_points(line)) * size;
            std::int32_t wrapped_lines = 1;
            if (wrap && width > 0 && w > width) {
                wrapped_lines = (w + width - 1) / width;
            }
            lines += wrapped_lines;
            widest = std::max(widest, wrap ? std::min(w, width) : w);
            if (feed == std::string_view::npos) {
                break;
            }
            start = feed + 1;
        }
        return { widest, lines * size };
    }
    int calls { 0 };
};

TEST(FitSingleLine, ShrinksInTwoPixelSteps)
{
    FixedAdvance measurer;
    struct Case {
        std::string_view text;
        std::int32_t width, max, min;
        SingleLineFit expected;
    };
    Case const cases[] = {
        { "ab", 100, 31, 24, { 31, true } },
        { "abcdefghij", 20, 31, 24, { 23, false } }, // odd difference: ends at min − 1
        { "abcdefghij", 20, 30, 24, { 24, false } },
        { "abcd", 104, 30, 20, { 26, true } },
        { "abcd", 0, -1, std::numeric_limits<std::int32_t>::min(), { 1, false } }, // nonsense sizes end at 1 px
    };
    for (Case const& c : cases) {
        SingleLineFit const fit = fit_single_line(measurer, c.text, c.width, 100, c.max, c.min, false);
        EXPECT_EQ(fit.size, c.expected.size) << c.text;
        EXPECT_EQ(fit.fits, c.expected.fits) << c.text;
    }
}

TEST(FitWrappedText, CarefulModeFirstThenLoose)
{
    FixedAdvance measurer;
    // At 10 px in 50 px: the careful mode needs two lines ("私の本を", "読んだ").
    WrappedFit const careful = fit_wrapped_text(measurer, "私の本を読んだ", 50, 20, 10, 6, false);
    EXPECT_TRUE(careful.fits);
    EXPECT_EQ(careful.size, 10);
    EXPECT_EQ(careful.text, "私の本を\n読んだ");
    EXPECT_EQ(careful.height, 20);

    // Nothing fits one 8 px line of 30 px: the loose breaking at the smallest size.
    WrappedFit const none = fit_wrapped_text(measurer, "私の本を読んだ", 30, 8, 10, 6, false);
    EXPECT_FALSE(none.fits);
    EXPECT_EQ(none.size, 6);
    EXPECT_EQ(none.text, "私の本を読\nんだ");
}

TEST(FitTextLines, LimitsLinesAndShrinks)
{
    FixedAdvance measurer;
    // Three lines at every size: not fitting, at the smallest size, with all its lines.
    LinesFit const three = fit_text_lines(measurer, "あ、い、う、", 20, 2, 10, 6, true);
    EXPECT_FALSE(three.fits);
    EXPECT_EQ(three.size, 6);
    EXPECT_EQ(three.text, "あ、\nい、\nう、");
    // The text fits on two lines at 8 px.
    LinesFit const shrinks = fit_text_lines(measurer, "あい、うえお、", 35, 2, 10, 6, true);
    EXPECT_TRUE(shrinks.fits);
    EXPECT_EQ(shrinks.size, 8);
    EXPECT_EQ(shrinks.text, "あい、\nうえお、");
    EXPECT_EQ(shrinks.height, 16);
    // Hints are gone from the result.
    LinesFit const hinted = fit_text_lines(measurer, "あ\u200Bいう", 20, 3, 10, 10, true);
    EXPECT_EQ(hinted.text, "あ\nいう");
}

TEST(FitTextSize, OneLineFirstThenWrapped)
{
    FixedAdvance measurer;
    FitResult const one = fit_text_size(measurer, "abcd", 70, 40, 20, 16, 10);
    EXPECT_EQ(one.size, 16);
    EXPECT_FALSE(one.wrapped);
    FitResult const wrapped = fit_text_size(measurer, "ab cd", 40, 40, 20, 16, 10);
    EXPECT_TRUE(wrapped.wrapped);
    EXPECT_EQ(wrapped.size, 20);
    EXPECT_EQ(wrapped.height, 40);
}

}
}
