// SPDX-License-Identifier: MIT
#include "core/report/report_text.h"

#include "base/utf8.h"

#include <array>
#include <fmt/format.h>

namespace velmarin {

namespace {

// Trims report text by characters, by lines or by bytes and picks out OSC log lines. Both line
// passes, keep_osc_lines and cut_long_lines, send each line they keep through
// truncate_chars_with_count with the limit below, while keep_head and keep_tail work on byte
// budgets and cut at LF. The functions share no state and return new strings, so they can be
// called in any order.
constexpr std::size_t max_line_chars = 1000;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}

std::string truncate_chars_with_count(std::string_view text, std::size_t n)
{
    // Walk to the end of the n-th character, counting the characters after it.
    std::size_t chars = 0;
    // Stays at the end of the text unless a character number n exists. For "aéb" with n = 2, the
    // "b" at byte 3 sets cut to 3 and the result is "aé…(+1)".
    std::size_t cut = text.size();
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_continuation(text[at]))
            continue;
        if (chars == n)
            cut = at;
        ++chars;
    }
    if (chars <= n)
        return std::string(text);
    return fmt::format("{}…(+{})", text.substr(0, cut), chars - n);
}

bool is_osc_line(std::string_view line)
{
    static constexpr std::array<std::string_view, 8> not_osc {
        "OnPlayer",
        "PlayerAPI",
        "Joining",
        "Entering Room",
        "Joined",
        "[Behaviour]",
        "wrld_",
        "Udon",
    };
    for (auto word : not_osc) {
        if (line.find(word) != std::string_view::npos)
            return false;
    }
    // A rejected hit does not settle the line: the search resumes one byte later, so "xOSC OSC"
    // still counts through its second "OSC".
    for (std::size_t at = line.find("OSC"); at != std::string_view::npos; at = line.find("OSC", at + 1)) {
        bool const letter_before = at > 0 && utf8::is_ascii_letter(line[at - 1]);
        bool const lower_after = at + 3 < line.size() && line[at + 3] >= 'a' && line[at + 3] <= 'z';
        if (!letter_before && !lower_after)
            return true;
    }
    return false;
}

std::vector<std::string> keep_osc_lines(std::span<std::string const> lines)
{
    std::vector<std::string> kept;
    for (auto const& line : lines) {
        if (is_osc_line(line))
            kept.push_back(truncate_chars_with_count(line, max_line_chars));
    }
    return kept;
}

std::string cut_long_lines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        out += truncate_chars_with_count(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), max_line_chars);
        if (end == std::string_view::npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string keep_head(std::string_view text, std::size_t max)
{
    if (text.size() <= max)
        return std::string(text);
    std::size_t const cut = max < report_cut_mark.size() ? 0 : utf8::floor_boundary(text, max - report_cut_mark.size());
    // An LF counts only when it lies before cut. Zero is handled apart because cut - 1 would wrap
    // around and make rfind search the whole text.
    std::size_t const last_lf = cut == 0 ? std::string_view::npos : text.rfind('\n', cut - 1);
    std::string out;
    if (last_lf != std::string_view::npos)
        out.assign(text.substr(0, last_lf + 1));
    out += report_cut_mark;
    return out;
}

std::string end_with_newline(std::string_view text)
{
    std::string out(text);
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

std::string keep_tail(std::string_view text, std::size_t max)
{
    if (text.size() <= max)
        return std::string(text);
    std::size_t const s = text.size() - max;
    // The search starts one byte before the tail so that a tail already at a line start is kept
    // whole. With "ab\ncd\n" and max 3, s is 3, the LF at 2 is found and "cd\n" is returned.
    std::size_t const lf = text.find('\n', s - 1);
    if (lf == std::string_view::npos)
        return {};
    return std::string(text.substr(lf + 1));
}

}
