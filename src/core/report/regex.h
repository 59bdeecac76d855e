// SPDX-License-Identifier: MIT
// A compiled PCRE2 pattern over UTF-8 text with Unicode classes, and the one operation the
// redaction needs of it: replace every match of one left-to-right pass.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarin {

/// The capture groups of one match.
class RegexGroups {
public:
    RegexGroups(std::string_view text, std::size_t const* offsets, std::size_t count)
        : m_text(text)
        , m_offsets(offsets)
        , m_count(count)
    {
    }
    /// Group `n` (0 is the whole match); empty when it took no part in the match.
    std::string_view group(std::size_t n) const;
    std::size_t start() const { return m_offsets[0]; }
    std::size_t end() const { return m_offsets[1]; }

private:
    std::string_view m_text;
    std::size_t const* m_offsets;
    std::size_t m_count;
};

class Regex {
public:
    enum class Mode : std::uint8_t {
        /// The text is a regular expression.
        Pattern,
        /// The text is matched literally, ignoring letter case (Unicode case folding).
        LiteralCaseless,
    };

    /// Compiles `pattern` for UTF-8 text with Unicode \b, \w, \s and case folding, "$" only
    /// at the very end, LF as the line end, and JIT code when the machine has it. Fails with
    /// the compiler's message and offset.
    static Result<Regex> compile(std::string_view pattern, Mode mode = Mode::Pattern);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    /// What a replacement pass does with one match: the text to put in its place, or
    /// nothing to leave the match as it is (it is then not counted).
    using Replacer = std::function<std::optional<std::string>(RegexGroups const&)>;

    /// One left-to-right pass over `text` (which must be valid UTF-8): each match, found
    /// after the end of the previous one (look-behind and \b still see the text before it),
    /// goes through `replace`. The new text replaces the contents of `out` (whose storage
    /// is reused; it must not hold `text`); returns how many matches were replaced.
    /// Should the matcher fail (a resource limit), the rest of the text from the failing
    /// position is dropped in favour of `fallback` and counted once, so nothing unchecked
    /// leaves.
    std::uint32_t replace_all(std::string_view text, Replacer const& replace, std::string_view fallback,
        std::string& out) const;

    /// Every match of one pass over valid UTF-8 `text`, as (start, end), in order.
    std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

    /// The first match at or after `from` in valid UTF-8 `text`, as (start, end); nothing
    /// when there is none or the matcher fails.
    std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text, std::size_t from) const;

private:
    struct Code;
    explicit Regex(std::unique_ptr<Code> code);
    std::unique_ptr<Code> m_code;
};

}
