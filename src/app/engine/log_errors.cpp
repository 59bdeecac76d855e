// SPDX-License-Identifier: MIT
#include "app/engine/log_errors.h"

#include "base/utf8.h"
#include "core/log_parser.h"

#include <algorithm>
#include <limits>

namespace velmarin {

namespace {

// Sorts stamped log lines into errors and others by the word after the time stamp. count_line
// takes that word from log_level_word, raises one of two counters and hands over to report_due,
// which can also be asked between lines because one of its limits depends on time. A single other
// line holds the report back until reset.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

void bump(std::uint32_t& n)
{
    // Stops at the maximum: a wrap to 0 in m_others would make report_due forget that other lines
    // were seen.
    if (n < std::numeric_limits<std::uint32_t>::max())
        ++n;
}

}

std::optional<std::string_view> log_level_word(std::string_view line)
{
    if (!has_vrchat_time_stamp(line))
        return std::nullopt;
    std::string_view rest = trim_unicode_space(line.substr(20));
    if (rest.empty())
        return std::nullopt;
    std::size_t at = 0;
    while (at < rest.size()) {
        char32_t c = utf8::decode_at(rest, at);
        if (is_white_space(c))
            break;
        std::size_t n = sequence_length(static_cast<unsigned char>(rest[at]));
        // A malformed sequence counts as one byte.
        if (c == U'\uFFFD' && rest.substr(at, 3) != "\xEF\xBF\xBD")
            n = 1;
        at += std::min(n, rest.size() - at);
    }
    return rest.substr(0, at);
}

bool ErrorOnlyDetector::count_line(std::string_view line, std::int64_t now_ms)
{
    auto word = log_level_word(line);
    if (!word)
        return report_due(now_ms);
    // Setting bit 0x20 folds ASCII case, so "Error" and "ERROR" both match; the size test first
    // keeps the indexing in range.
    bool const error = word->size() == 5 && (((*word)[0] | 0x20) == 'e') && (((*word)[1] | 0x20) == 'r') && (((*word)[2] | 0x20) == 'r')
        && (((*word)[3] | 0x20) == 'o') && (((*word)[4] | 0x20) == 'r');
    if (error) {
        if (!m_first_error_ms)
            m_first_error_ms = now_ms;
        bump(m_errors);
    } else {
        bump(m_others);
    }
    return report_due(now_ms);
}

bool ErrorOnlyDetector::report_due(std::int64_t now_ms)
{
    if (m_reported || m_others > 0)
        return false;
    // With the first error at 1,000 ms, five errors are enough from 301,000 ms on; 200 errors need
    // no wait.
    bool const due = m_errors >= 200 || (m_errors >= 5 && m_first_error_ms && now_ms - *m_first_error_ms >= 300'000);
    if (due)
        m_reported = true;
    return due;
}

}
