// SPDX-License-Identifier: MIT
#include "app/context/semver.h"

#include <charconv>

namespace velmarin {

namespace {

// Reads version texts and puts two versions in order. parse_semver cuts the text from its end,
// first the build part and then the pre-release, so that three dotted numbers are left, and each
// piece is checked as it is cut. compare_semver relies on those checks: numeric pre-release
// identifiers have no leading zeros, so their length tells their size. Both sides share the digit
// test here, which is false for an empty text.
bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::uint64_t> read_number(std::string_view part, std::string_view what)
{
    // The digit test also keeps out signs and spaces. "0" passes, "01" does not.
    if (!is_digits(part) || (part.size() > 1 && part[0] == '0'))
        return fail("バージョンの" + std::string(what) + "が数ではありません: " + std::string(part));
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Digits alone can still overflow: 18446744073709551616 is one more than 64 bits hold and
    // fails here.
    if (error != std::errc() || end != part.data() + part.size())
        return fail("バージョンの" + std::string(what) + "が大きすぎます: " + std::string(part));
    return value;
}

Result<void> check_identifiers(std::string_view text, bool numeric_rule)
{
    // Walks the text from dot to dot. An empty text, "a..b" and "a." each give an empty identifier
    // and fail.
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        auto identifier = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (identifier.empty() || identifier.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string_view::npos)
            return fail("バージョンの識別子が正しくありません: " + std::string(text));
        // "0" and "01a" pass, "01" fails; the build part is checked without this rule.
        if (numeric_rule && is_digits(identifier) && identifier.size() > 1 && identifier[0] == '0')
            return fail("バージョンの識別子が 0 で始まっています: " + std::string(text));
        if (dot == std::string_view::npos)
            return {};
        start = dot + 1;
    }
}

}

Result<SemVer> parse_semver(std::string_view text)
{
    SemVer version;
    // The build part goes first because it may hold a '-': "1.2.3+a-b" has no pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        TRY(check_identifiers(version.build, false));
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        TRY(check_identifiers(version.pre_release, true));
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    // Without a first dot the search is skipped, since npos + 1 would wrap round to 0.
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos)
        return fail("バージョンが 3 つの数ではありません: " + std::string(text));
    version.major = TRY(read_number(text.substr(0, first), "メジャー番号"));
    version.minor = TRY(read_number(text.substr(first + 1, second - first - 1), "マイナー番号"));
    version.patch = TRY(read_number(text.substr(second + 1), "パッチ番号"));
    return version;
}

int compare_semver(SemVer const& a, SemVer const& b)
{
    auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 :
                                                                  0; };
    if (int c = order(a.major, b.major))
        return c;
    if (int c = order(a.minor, b.minor))
        return c;
    if (int c = order(a.patch, b.patch))
        return c;
    // With one side empty, that side is the release and comes later: "1.0.0" against "1.0.0-rc"
    // gives 1. With both empty the result is 0.
    if (a.pre_release.empty() || b.pre_release.empty())
        return order(a.pre_release.empty(), b.pre_release.empty());
    std::string_view x = a.pre_release;
    std::string_view y = b.pre_release;
    while (!x.empty() && !y.empty()) {
        auto next = [](std::string_view& rest) {
            auto dot = rest.find('.');
            auto part = rest.substr(0, dot);
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
            return part;
        };
        auto const p = next(x);
        auto const q = next(y);
        bool const p_number = is_digits(p);
        bool const q_number = is_digits(q);
        int c = 0;
        // Numbers are compared by length and then as text, so "9" comes before "10" and no length
        // can overflow.
        if (p_number && q_number)
            c = p.size() != q.size() ? order(p.size(), q.size()) : order(p.compare(q), 0);
        else if (p_number != q_number)
            c = p_number ? -1 : 1;
        else
            c = order(p.compare(q), 0);
        if (c != 0)
            return c;
    }
    // All shared identifiers were equal, so the side with some left is later: "alpha" comes before
    // "alpha.1".
    return order(!x.empty(), !y.empty());
}

}
