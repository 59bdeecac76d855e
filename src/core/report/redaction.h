// SPDX-License-Identifier: MIT
// Redaction of a diagnostic report before it leaves the PC: folder paths, the player's
// names, passphrase-like texts, URL tails and link tokens, bearer and long tokens, VRChat
// ids, mail and IPv4 addresses become fixed markers, counted per kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarin {

/// One text to find and what replaces it.
struct RedactionTerm {
    std::string text;
    std::string replacement;
    bool operator==(RedactionTerm const&) const = default;
};

/// The player-specific texts of one report. Each list is ordered by the byte length of
/// `text`, longest first (equal lengths in the order added), and holds no two texts equal
/// under ASCII case folding.
struct RedactionTerms {
    /// Folder paths, found case-insensitively with "/" and "\" alike.
    std::vector<RedactionTerm> paths;
    /// Names, replaced where they stand as whole words.
    std::vector<RedactionTerm> names;
};

/// How many replacements one redaction made, per kind.
struct RedactionCounts {
    std::uint32_t path { 0 };
    std::uint32_t passphrase { 0 };
    std::uint32_t url { 0 };
    std::uint32_t token { 0 };
    std::uint32_t id { 0 };
    std::uint32_t name { 0 };
    std::uint32_t mail { 0 };
    std::uint32_t ip { 0 };

    /// Adds field by field (saturating).
    RedactionCounts& operator+=(RedactionCounts const& other);
    /// The sum of the eight counts.
    std::uint64_t total() const;
    bool operator==(RedactionCounts const&) const = default;
};

/// The terms with `path` added as a folder term: trimmed of white space and then of
/// trailing "\" and "/"; added only when longer than 2 bytes and not already present
/// (ASCII case folding). Malformed UTF-8 is replaced as in the text it will be matched in.
RedactionTerms add_redaction_path(RedactionTerms terms, std::string_view path, std::string_view placeholder);

/// The terms with `name` added as a name term: trimmed of white space; at least 2
/// characters when its first and last characters are ASCII word characters, else at least
/// 3; not already present (ASCII case folding).
RedactionTerms add_redaction_name(RedactionTerms terms, std::string_view name, std::string_view replacement);

struct RedactedText {
    std::string text;
    RedactionCounts counts;
};

/// The redacted copy of `text` (read as UTF-8, malformed sequences replaced by U+FFFD)
/// and the counts of this call. Never fails.
RedactedText redact_report_text(std::string_view text, RedactionTerms const& terms);

namespace redaction_detail {

/// The word-passphrase pattern: three words of the vocabulary joined by " ", "_" or "-".
/// `factored` shares the words' common beginnings (one branch per letter), which matches
/// the same texts as the plain alternation and is what the redaction uses.
std::string word_passphrase_pattern(bool factored);

/// The mail-address pattern as a regular expression.
inline constexpr std::string_view mail_pattern
    = R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re";

/// The leftmost match of `mail_pattern` at or after `from` as (start, end), found in one
/// linear scan (the regular expression retries every start of a long run).
std::optional<std::pair<std::size_t, std::size_t>> find_mail_address(std::string_view text, std::size_t from);

}

}
