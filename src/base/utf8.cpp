// SPDX-License-Identifier: MIT
#include "base/utf8.h"

namespace velmarin::utf8 {

namespace {

// Length of the well-formed sequence at `at`, or 0 when it is malformed.
std::size_t well_formed_length(std::string_view text, std::size_t at, char32_t* out)
{
    // Bytes are read as unsigned because char may be signed: a lead such as 0xE3 would then be
    // negative and miss the range tests below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        *out = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Leads 0xC0 and 0xC1 could only spell values below 0x80 in two bytes, so starting at 0xC2
        // already rules out two-byte overlongs. That is why the final range test has no case for
        // length 2.
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // This has to come before the loop, which reads up to `length` bytes without another bounds
    // test. A sequence cut off by the end of the text counts as malformed.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char const next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. For E3 81 82 the value goes from 0x3 to 0xC1 to
        // 0x3042.
        value = (value << 6) | (next & 0x3F);
    }
    // The bit pattern alone still admits overlongs, surrogates and values past the last code
    // point, so the finished value is tested too. `*out` is written only on success; callers must
    // look at the returned length before reading it.
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    *out = value;
    return length;
}

}

bool is_valid(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c;
        std::size_t n = well_formed_length(text, at, &c);
        if (n == 0)
            return false;
        // The length is at least 1 here, so the loop always moves forward. An empty text never
        // enters it and is valid.
        at += n;
    }
    return true;
}

// The thresholds pick the shortest form, which is the one `well_formed_length` accepts. The value
// itself is not checked, so keeping it a real code point is up to the caller.
void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // The top four bits go into the lead and six into each following byte: U+3042 gives 0xE0 |
        // 3, 0x80 | 1 and 0x80 | 2, that is E3 81 82.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+1F600 has nothing above bit 17, so the lead is F0; the three six-bit groups 0x1F, 0x18
        // and 0 give 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t decode_at(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return 0xFFFD;
    char32_t c;
    // `c` stays unset when the length is 0, so it is read only in the other branch. A genuine
    // U+FFFD in the text gives the same result as a malformed sequence.
    return well_formed_length(text, at, &c) == 0 ? 0xFFFD : c;
}

std::size_t floor_boundary(std::string_view text, std::size_t limit)
{
    // The end of the text is a boundary as well, and returning here keeps `text[limit]` below
    // within range.
    if (limit >= text.size())
        return text.size();
    // Steps back over continuation bytes to a lead or ASCII byte. In the bytes 61 E3 81 82 a limit
    // of 3 becomes 1, so a cut there drops the whole character. Nothing is validated; a text of
    // continuation bytes alone ends at 0.
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        --limit;
    return limit;
}

// Above Latin-1 this works by exclusion: the ranges below name what is not a letter or number, and
// whatever passes them all counts as one. A new exclusion must therefore stand before the last
// return.
bool is_alphanumeric(char32_t c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c < 0xC0) // Latin-1 punctuation and signs, with its few letters and numbers
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || (c >= 0xBC && c <= 0xBE);
    // The multiplication and division signs sit among the accented Latin letters, which otherwise
    // all pass.
    if (c == 0xD7 || c == 0xF7)
        return false;
    if (c >= 0x2000 && c <= 0x2BFF) { // punctuation, symbols, arrows, shapes; keep the number forms
        return (c >= 0x2070 && c <= 0x209F) || (c >= 0x2150 && c <= 0x218F) || (c >= 0x2460 && c <= 0x24FF)
            || (c >= 0x2776 && c <= 0x2793) || c == 0x2102 || c == 0x2107 || (c >= 0x210A && c <= 0x2113)
            || c == 0x2115 || (c >= 0x2119 && c <= 0x211D) || c == 0x2124 || c == 0x2126 || c == 0x2128
            || (c >= 0x212A && c <= 0x212D) || (c >= 0x212F && c <= 0x2139);
    }
    if (c >= 0x3000 && c <= 0x303F) // CJK punctuation, but the iteration marks and Hangzhou numerals
        return (c >= 0x3005 && c <= 0x3007) || (c >= 0x3021 && c <= 0x3029) || (c >= 0x3031 && c <= 0x3035) || (c >= 0x3038 && c <= 0x303C);
    if (c >= 0xFE30 && c <= 0xFE4F)
        return false;
    if (c >= 0xFF00 && c <= 0xFF65) // full-width forms: digits and letters only
        return (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
    // Private use characters, the emoji and pictograph blocks, the replacement character and the
    // byte order mark.
    if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFFFD || c == 0xFEFF)
        return false;
    if (c >= 0x0300 && c <= 0x036F) // combining marks
        return false;
    return true;
}

std::size_t count_code_points(std::string_view text)
{
    std::size_t count = 0;
    // A well-formed character has exactly one byte that is not a continuation byte, so counting
    // those is enough. In malformed text stray continuation bytes go uncounted, so callers test
    // `is_valid` first.
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

namespace {

// Length of the well-formed sequence at `at`, or 0 when malformed; `*bad` is then the
// length of its maximal subpart (at least 1), which one U+FFFD replaces.
std::size_t lossy_sequence(std::string_view text, std::size_t at, std::size_t* bad)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    std::size_t length;
    // Narrowing the second byte's range catches overlongs, surrogates and values past U+10FFFF at
    // that byte, not after the whole sequence. This is what makes the length in `*bad` right: ED
    // A0 80 fails at A0 with a subpart of 1, and the other two bytes then fail one by one, giving
    // three replacements.
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The `i` bytes before the end were a correct beginning and are replaced together: a text
        // ending in E3 81 gives 2.
        if (at + i >= text.size()) {
            *bad = i;
            return 0;
        }
        unsigned char const b = byte(at + i);
        bool const ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        // The offending byte is not part of the subpart, so it is looked at again as a possible
        // lead. In E3 81 41 the first two bytes are replaced and the "A" survives.
        if (!ok) {
            *bad = i;
            return 0;
        }
    }
    return length;
}

}

std::string decode_lossy(std::string_view bytes)
{
    std::string out;
    // Exact for well-formed input. One malformed byte can become three, so the string may still
    // grow.
    out.reserve(bytes.size());
    std::size_t at = 0;
    std::size_t run = 0; // start of the current well-formed run
    while (at < bytes.size()) {
        // ASCII bytes are stepped over here without the cost of the full check.
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t bad = 0;
        auto n = lossy_sequence(bytes, at, &bad);
        if (n != 0) {
            at += n;
            continue;
        }
        // The good bytes before the malformed part must go out first, to keep the order. Copying
        // whole runs avoids appending character by character.
        out.append(bytes.substr(run, at - run));
        out += "\xEF\xBF\xBD";
        at += bad;
        run = at;
    }
    // After a malformed tail `run` equals the size, for which `substr` gives an empty view.
    out.append(bytes.substr(run));
    return out;
}

std::size_t sequence_length(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return 0;
    std::size_t bad = 0;
    std::size_t const length = lossy_sequence(text, at, &bad);
    // Below the end of the text this is never 0, which the loops that step by it rely on to
    // finish.
    return length != 0 ? length : bad;
}

std::string_view first_characters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    // Stepping by whole sequences means the cut never splits a well-formed character. A `count`
    // larger than the text gives all of it.
    for (std::size_t n = 0; n < count && at < text.size(); ++n)
        at += sequence_length(text, at);
    return text.substr(0, at);
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view text)
{
    while (!text.empty()) {
        // The last character starts at most four bytes before the end.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // The sequence found must reach exactly to the end; otherwise the tail is malformed and
        // trimming stops. For 61 E3 80 80 `start` moves from 3 to 1, the length 3 matches, and the
        // ideographic space goes. For 20 80 `start` is 0 but the length is 1, not 2, so nothing is
        // removed.
        if (sequence_length(text, start) != text.size() - start || !is_white_space(decode_at(text, start)))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view trim(std::string_view text)
{
    // A malformed start decodes to U+FFFD, which is not white space, so it is kept and ends the
    // loop.
    while (!text.empty() && is_white_space(decode_at(text, 0)))
        text.remove_prefix(sequence_length(text, 0));
    return trim_end(text);
}

std::u32string to_code_points(std::string_view text)
{
    std::u32string out;
    // An upper bound, since each character takes at least one byte.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); at += sequence_length(text, at)) {
        out += decode_at(text, at);
    }
    return out;
}

std::string from_code_points(std::u32string_view code_points)
{
    std::string out;
    // Only a lower bound: characters outside ASCII take two to four bytes.
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        append(out, c);
    }
    return out;
}

}
