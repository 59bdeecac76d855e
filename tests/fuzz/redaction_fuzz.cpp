// SPDX-License-Identifier: MIT
// The report's redaction over arbitrary bytes and terms: the result is valid UTF-8, holds
// no token the redaction exists to hide (no run of 32 token characters, no bearer value
// but the marker), never a longer token-like run than the input had, and the two faster
// forms of the mail and word-passphrase patterns find what the plain patterns find.
#include "base/utf8.h"
#include "core/report/redaction.h"
#include "core/report/regex.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace velmarin;

namespace {

bool is_token_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::size_t longest_token_run(std::string_view text)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : text) {
        run = is_token_char(c) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A bearer value other than the marker. The address stage runs last and may put "<ip>"
// right before a word that was glued to the address ("1.2.3.4bearer x"); such a word was
// never a bearer to the stages before it, so it is not counted here.
Regex const& bearer_left_in_place()
{
    static Regex const pattern
        = std::move(Regex::compile(R"re((?<!<ip>)(?i)\bbearer\s+(?!<伏せた>(?:[\s"',;]|$))[^\s"',;]+)re")).value();
    return pattern;
}

// The text with the markers whose letters would count as a run blanked out.
std::string without_marker_words(std::string text)
{
    for (std::string_view marker : { "<user>", "<mail>", "<ip>", "%USERPROFILE%" }) {
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
            text.replace(at, marker.size(), std::string(marker.size(), ' '));
    }
    return text;
}

void check_fast_forms(std::string const& text)
{
    static Regex const mail = std::move(Regex::compile(redaction_detail::mail_pattern)).value();
    static Regex const words_plain = std::move(Regex::compile(redaction_detail::word_passphrase_pattern(false))).value();
    static Regex const words_factored = std::move(Regex::compile(redaction_detail::word_passphrase_pattern(true))).value();
    std::vector<std::pair<std::size_t, std::size_t>> scanned;
    std::size_t from = 0;
    while (auto m = redaction_detail::find_mail_address(text, from)) {
        scanned.push_back(*m);
        from = m->second;
    }
    if (scanned != mail.find_all(text))
        std::abort();
    if (words_plain.find_all(text) != words_factored.find_all(text))
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // "text \0 name \0 path": the terms as the report builder makes them.
    std::string_view input(reinterpret_cast<char const*>(data), size);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = input.find('\0', start);
        parts.push_back(input.substr(start, end == std::string_view::npos ? input.npos : end - start));
        if (end == std::string_view::npos || parts.size() == 3)
            break;
        start = end + 1;
    }
    RedactionTerms terms;
    if (parts.size() > 1)
        terms = add_redaction_name(std::move(terms), parts[1], "<自分>");
    if (parts.size() > 2)
        terms = add_redaction_path(std::move(terms), parts[2], "%USERPROFILE%");

    auto const out = redact_report_text(parts[0], terms);
    if (!utf8::is_valid(out.text))
        std::abort();
    if (longest_token_run(out.text) >= 32)
        std::abort();
    if (longest_token_run(without_marker_words(out.text)) > longest_token_run(utf8::decode_lossy(parts[0])))
        std::abort();
    if (bearer_left_in_place().find(out.text, 0))
        std::abort();

    check_fast_forms(utf8::decode_lossy(parts[0]));
    return 0;
}
