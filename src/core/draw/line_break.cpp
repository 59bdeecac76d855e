// SPDX-License-Identifier: MIT
#include "core/draw/line_break.h"

#include <algorithm>

namespace velmarin::draw {

namespace {

constexpr std::u32string_view no_break_before_set
    = U"、。，．・：；！？）」』】〉》〕ー…‥〜々ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ,.:;!?)]}%％→";
constexpr std::u32string_view no_break_after_set = U"（「『【〈《〔([{";
constexpr std::u32string_view closing_bracket_set = U"）」』】〉》〕)]}";
constexpr std::u32string_view particle_set = U"はがをにへとでのもや";
constexpr std::u32string_view break_after_punct_set = U"、。，！？：；）」』】〉》〕…";
constexpr std::u32string_view opening_bracket_set = U"（「『【〈《〔";

// The sizes are pinned so that a dropped character, or a compiler reading the source in another
// encoding, stops the build instead of silently changing the breaks.
static_assert(no_break_before_set.size() == 55);
static_assert(no_break_after_set.size() == 10);
static_assert(closing_bracket_set.size() == 10);
static_assert(particle_set.size() == 10);
static_assert(break_after_punct_set.size() == 15);
static_assert(opening_bracket_set.size() == 7);

bool in_set(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

/// A line may end before `c[p]` in the loose mode.
bool is_loose_break(std::u32string_view c, std::size_t p)
{
    if (p == 0 || p >= c.size()) {
        return false;
    }
    char32_t const next = c[p];
    char32_t const previous = c[p - 1];
    if (next == U' ' || is_no_break_before(next) || is_no_break_after(previous)) {
        return false;
    }
    // Two narrow characters part only after a space, so Latin words and numbers stay whole. A
    // zero-width space lies above U+1100 and counts as wide, so this mode can break on either side
    // of it.
    return is_wide(next) || is_wide(previous) || previous == U' ';
}

/// Whether characters [begin, end) of the paragraph fit as one line.
using RangeFits = std::function<bool(std::size_t begin, std::size_t end)>;

/// Breaks one paragraph; adds its lines (without trailing spaces) to `lines`. `forced` is
/// set when a line had to be cut at the kinsoku position for want of a break.
void break_paragraph(std::u32string_view c, BreakMode mode, RangeFits const& fits, std::vector<std::u32string_view>& lines,
    bool& forced)
{
    std::size_t const n = c.size();
    auto valid = [&](std::size_t p) { return mode == BreakMode::Careful ? is_break_opportunity(c, p) : is_loose_break(c, p); };
    auto trimmed = [&](std::size_t begin, std::size_t end) {
        while (end > begin && c[end - 1] == U' ') {
            --end;
        }
        return c.substr(begin, end - begin);
    };
    std::size_t const lines_before = lines.size();
    std::size_t pos = 0;
    while (pos < n && c[pos] == U' ') {
        ++pos;
    }
    while (pos < n) {
        std::size_t end = n;
        while (end > pos && c[end - 1] == U' ') {
            --end;
        }
        if (fits(pos, end)) {
            lines.push_back(c.substr(pos, end - pos));
            break;
        }
        // Binary search for the longest prefix that fits: lo fits, or is the single character
        // taken regardless, and hi does not. The test must refuse every length beyond one it has
        // refused. With 10 characters of which 6 fit, (lo, hi) goes (1, 10), (5, 10), (5, 7), (6,
        // 7).
        std::size_t lo = pos + 1;
        std::size_t hi = end;
        while (hi > lo + 1) {
            std::size_t const mid = (lo + hi) / 2;
            if (fits(pos, mid)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        std::size_t j = lo;
        // The emergency cut moves back until the kinsoku rules hold, but stops after one character
        // even if they do not, since an empty line would make no progress.
        while (j > pos + 1 && j < n && (is_no_break_before(c[j]) || is_no_break_after(c[j - 1]))) {
            --j;
        }
        std::size_t b = 0;
        // The latest opportunity within the fitting length wins, so the line is as full as the
        // mode allows. A break after just one character is tried below, and only then the
        // emergency cut.
        for (std::size_t p = lo; p >= pos + 2; --p) {
            if (valid(p)) {
                b = p;
                break;
            }
        }
        if (b == 0) {
            if (pos + 1 < n && valid(pos + 1)) {
                b = pos + 1;
            } else {
                b = j;
                forced = true;
            }
        }
        lines.push_back(trimmed(pos, b));
        pos = b;
        while (pos < n && c[pos] == U' ') {
            ++pos;
        }
    }
    // An empty or blank paragraph still gives one empty line, which keeps blank lines in the
    // joined result.
    if (lines.size() == lines_before) {
        lines.emplace_back();
    }
}

}

bool is_no_break_before(char32_t c) { return in_set(no_break_before_set, c); }
bool is_no_break_after(char32_t c) { return in_set(no_break_after_set, c); }
bool is_closing_bracket(char32_t c) { return in_set(closing_bracket_set, c); }
bool is_particle(char32_t c) { return in_set(particle_set, c); }
bool is_break_after_punct(char32_t c) { return in_set(break_after_punct_set, c); }
bool is_opening_bracket(char32_t c) { return in_set(opening_bracket_set, c); }
bool is_hiragana(char32_t c) { return c >= 0x3041 && c <= 0x309F; }
bool is_wide(char32_t c) { return c >= 0x1100; }

// The order of the tests is their precedence: the ban on line-start marks beats a hint, a hint
// beats every later rule, and a preceding space is settled before the punctuation and particle
// rules.
bool is_break_opportunity(std::u32string_view c, std::size_t p)
{
    if (p >= c.size() || p == 0) {
        return false;
    }
    char32_t const next = c[p];
    char32_t const previous = c[p - 1];
    if (next == U' ' || next == break_hint) {
        return false;
    }
    if (is_no_break_before(next)) {
        return false;
    }
    if (previous == break_hint) {
        return true;
    }
    if (previous == U' ') {
        // A lone particle stays with the word before the space: in "A は B" no line may end before
        // は, while in "A はい" the hiragana after は lets the later tests decide.
        if (is_particle(next) && (p + 1 >= c.size() || !is_hiragana(c[p + 1]))) {
            return false;
        }
        std::size_t word_end = p;
        while (word_end < c.size() && c[word_end] != U' ') {
            ++word_end;
        }
        // A piece of up to three characters that ends in a closing bracket, such as "m)", is not
        // sent to the next line.
        if (word_end - p <= 3 && is_closing_bracket(c[word_end - 1])) {
            return false;
        }
        std::size_t d = p;
        while (d > 0 && c[d - 1] == U' ') {
            --d;
        }
        if (d == 0) {
            return true;
        }
        // A number keeps what follows its space: in "10 kg" the character before the space is 0,
        // so no line ends there. Only ASCII digits count.
        return !(c[d - 1] >= U'0' && c[d - 1] <= U'9');
    }
    if (is_no_break_after(previous)) {
        return false;
    }
    if (is_break_after_punct(previous)) {
        return true;
    }
    if (is_opening_bracket(next)) {
        return true;
    }
    // は in 私は行く allows a break, but の in ので does not, as the hiragana after it may continue the
    // same word.
    if (is_particle(previous)) {
        return !is_hiragana(next);
    }
    return false;
}

std::u32string break_lines(std::u32string_view text, BreakMode mode, LineFits const& fits)
{
    std::vector<std::u32string_view> lines;
    bool forced = false;
    std::size_t start = 0;
    while (true) {
        // A line feed at the very end leads to one more round on an empty paragraph, so the
        // trailing feed is kept.
        std::size_t const feed = text.find(U'\n', start);
        std::u32string_view const paragraph = text.substr(start, feed == std::u32string_view::npos ? std::u32string_view::npos : feed - start);
        break_paragraph(
            paragraph, mode,
            [&](std::size_t begin, std::size_t end) { return fits(paragraph.substr(begin, end - begin)); }, lines, forced);
        if (feed == std::u32string_view::npos) {
            break;
        }
        start = feed + 1;
    }
    std::u32string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += U'\n';
        }
        out += lines[i];
    }
    return out;
}

std::u32string without_break_hints(std::u32string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c != break_hint) {
            out += c;
        }
    }
    return out;
}

TextLines break_text_lines(std::u32string_view text, LineFits const& fits_plain)
{
    std::vector<std::u32string_view> lines;
    TextLines result;
    // Breaks are looked up in the text with its hints, while the width is measured on a stripped
    // copy that lives only for the call, so the test must not keep its view.
    break_paragraph(
        text, BreakMode::Careful,
        [&](std::size_t begin, std::size_t end) { return fits_plain(without_break_hints(text.substr(begin, end - begin))); },
        lines, result.forced);
    for (auto line : lines) {
        result.lines.push_back(without_break_hints(line));
    }
    return result;
}

}
