// SPDX-License-Identifier: MIT
#include "core/report/redaction.h"

#include "core/report/regex.h"

#include <gtest/gtest.h>

#include <random>

using namespace velmarin;

namespace {

// Checks the redaction of report text: each table row is run through redact_report_text, and both
// the rewritten text and the number of replacements per kind must match. Rows whose expected text
// equals the input, with empty counts, state what must be left alone. Name and path terms are
// built first with the add_redaction functions, then passed to expect_cases for a whole table. The
// tests near the end use a plain regular expression as the reference for a second matcher, over
// fixed inputs and random ones from a fixed seed, so a failure can be repeated.
struct Case {
    std::string input;
    std::string expected;
    RedactionCounts counts;
};

// Builds the expected counts from field names. Fields that are not listed keep their default, so a
// row that names one kind also asserts that no other kind was counted.
RedactionCounts counts_of(std::initializer_list<std::pair<char const*, std::uint32_t>> fields)
{
    RedactionCounts c;
    for (auto const& [name, n] : fields) {
        std::string_view f(name);
        if (f == "path")
            c.path = n;
        else if (f == "passphrase")
            c.passphrase = n;
        else if (f == "url")
            c.url = n;
        else if (f == "token")
            c.token = n;
        else if (f == "id")
            c.id = n;
        else if (f == "name")
            c.name = n;
        else if (f == "mail")
            c.mail = n;
        else if (f == "ip")
            c.ip = n;
    }
    return c;
}

void expect_cases(std::vector<Case> const& cases, RedactionTerms const& terms = {})
{
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the input is
    // printed because the rows have no names.
    for (auto const& c : cases) {
        auto out = redact_report_text(c.input, terms);
        EXPECT_EQ(out.text, c.expected) << c.input;
        EXPECT_EQ(out.counts, c.counts) << c.input;
    }
}

std::vector<std::pair<std::size_t, std::size_t>> all_mail_matches(std::string_view text)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t from = 0;
    while (auto m = redaction_detail::find_mail_address(text, from)) {
        found.push_back(*m);
        from = m->second;
    }
    return found;
}

}

TEST(Redaction, EachKindIsReplacedByItsMarkerAndCounted)
{
    // The shortest run of letters these rows expect to be hidden as a long value; the row with 31
    // of them stays as it is.
    std::string const run32(32, 'a');
    expect_cases({
        { "", "", {} },
        { R"(C:\Users\UserA\AppData)", R"(C:\Users\<user>\AppData)", counts_of({ { "path", 1 } }) },
        { "d:/USERS/x", "d:/USERS/<user>", counts_of({ { "path", 1 } }) },
        { R"(C:\\Users\\UserA\\x)", R"(C:\\Users\\<user>\\x)", counts_of({ { "path", 1 } }) },
        { R"(C:\Users\<user>\AppData)", R"(C:\Users\<user>\AppData)", {} },
        { R"(x Str("he said \"hi\"") y)", "x Str(<伏せた>) y", counts_of({ { "passphrase", 1 } }) },
        { "あいう えおか きく", "<合言葉>", counts_of({ { "passphrase", 1 } }) },
        { "あいう えおか", "あいう えおか", {} },
        { "あいう  えおか きく", "あいう  えおか きく", {} },
        { "ああああああ えお かき", "ああああああ えお かき", {} },
        { "Apple-banana_grape", "<合言葉>", counts_of({ { "passphrase", 1 } }) },
        { "apple banana", "apple banana", {} },
        { "apple banana grapes", "apple banana grapes", {} },
        { "/j/AbC9 next", "/j/<伏せた> next", counts_of({ { "passphrase", 1 } }) },
        { "スマホの文字が入りきりません: [秘密の文]\n次の行", "スマホの文字が入りきりません: <伏せた>\n次の行", counts_of({ { "name", 1 } }) },
        { "see https://example.com/a/b?c=1#x", "see https://example.com/a/b?<伏せた>", counts_of({ { "url", 1 } }) },
        { "see HTTPS://example.com/a#frag", "see HTTPS://example.com/a#<伏せた>", counts_of({ { "url", 1 } }) },
        { "https://example.com/a?", "https://example.com/a?", {} },
        { "https://example.com/a", "https://example.com/a", {} },
        { "velmarin://join/AB12", "velmarin://join/<伏せた>", counts_of({ { "url", 1 } }) },
        { "velmarin://open?path=/log/1", "velmarin://open?<伏せた>", counts_of({ { "url", 1 } }) },
        { "velmarin://auth", "velmarin://auth", {} },
        { "velmarin://open/", "velmarin://open/<伏せた>", counts_of({ { "url", 1 } }) },
        { "/api/device/link/x1Y2", "/api/device/link/<伏せた>", counts_of({ { "url", 1 } }) },
        { "/auth/app/abc_-9 /join/Z", "/auth/app/<伏せた> /join/<伏せた>", counts_of({ { "url", 2 } }) },
        { "bearer   abc.def", "Bearer <伏せた>", counts_of({ { "token", 1 } }) },
        { "Authorization: BEARER\tx,y", "Authorization: Bearer <伏せた>,y", counts_of({ { "token", 1 } }) },
        { "wrld_12345678-abcd:99~region(jp) next", "wrld_<伏せた> next", counts_of({ { "id", 1 } }) },
        { "wrld_1234567", "wrld_1234567", {} },
        { "usr_0123abcd-ef avtr_deadbeef grp_1", "usr_<伏せた> avtr_<伏せた> grp_1", counts_of({ { "id", 2 } }) },
        { run32, "<長い値>", counts_of({ { "token", 1 } }) },
        { std::string(31, 'a'), std::string(31, 'a'), {} },
        { "mail a.b+c@example.co.jp.", "mail <mail>.", counts_of({ { "mail", 1 } }) },
        { "192.168.1.20:9000", "<ip>:9000", counts_of({ { "ip", 1 } }) },
        { "127.0.0.1:9000 0.0.0.0", "127.0.0.1:9000 0.0.0.0", {} },
        { "1.2.3.4.5 256.1.1.1", "1.2.3.4.5 256.1.1.1", {} },
        { "\xFF ok", "\xEF\xBF\xBD ok", {} },
    });
}

// Other accounts' folders as Linux and VRChat's log under Proton write them keep no name.
TEST(Redaction, OtherAccountsFoldersLoseTheirName)
{
    // The folder rule has to work with slashes, with backslashes and with the doubled backslashes
    // of escaped text. It applies where the path begins: "/srv/home/ivan" only contains /home
    // further in, and "C:\home" is on another drive than the Z: of the rows above, so both keep
    // their names.
    expect_cases({
        { "/home/alice/.steam/steam/logs", "/home/<user>/.steam/steam/logs", counts_of({ { "path", 1 } }) },
        { "/media/bob/Games/SteamLibrary", "/media/<user>/Games/SteamLibrary", counts_of({ { "path", 1 } }) },
        { "/run/media/carol/disk/x.png", "/run/media/<user>/disk/x.png", counts_of({ { "path", 1 } }) },
        { R"(Z:\home\dave\Pictures\VRChat)", R"(Z:\home\<user>\Pictures\VRChat)", counts_of({ { "path", 1 } }) },
        { R"(photo Z:\\home\\erin\\a.png)", R"(photo Z:\\home\\<user>\\a.png)", counts_of({ { "path", 1 } }) },
        { "z:/HOME/frank", "z:/HOME/<user>", counts_of({ { "path", 1 } }) },
        { "file:///home/gina/a.png and /home/hal", "file:///home/<user>/a.png and /home/<user>", counts_of({ { "path", 2 } }) },
        { "/home/<user>/x", "/home/<user>/x", {} },
        { "/srv/home/ivan C:\\home\\jo", "/srv/home/ivan C:\\home\\jo", {} },
    });
}

TEST(Redaction, AdjacentMatchesAreAllRedacted)
{
    expect_cases({
        { "10.0.0.1 10.0.0.2", "<ip> <ip>", counts_of({ { "ip", 2 } }) },
        { "1.2.3.4,5.6.7.8", "<ip>,<ip>", counts_of({ { "ip", 2 } }) },
        { "127.0.0.1 10.0.0.2", "127.0.0.1 <ip>", counts_of({ { "ip", 1 } }) },
        { "あいう えお かき くけ こさ しす", "<合言葉> <合言葉>", counts_of({ { "passphrase", 2 } }) },
        { "a@b.com.x@y.org", "<mail><mail>", counts_of({ { "mail", 2 } }) },
    });
}

// Each stage works on text that earlier stages have already marked, so the counts matter as much
// as the text here. Forty Z's are long enough for the long-value rule too; one url and no token
// shows that the earlier stage took them and that its marker matched nothing later.
TEST(Redaction, StagesRunInOrderOverEarlierMarkers)
{
    // The combined line of the report's own examples.
    expect_cases({
        { R"(C:\Users\UserA\AppData bearer   abc.def velmarin://open?path=/log/1 192.168.1.20:9000 127.0.0.1:9000)",
            R"(C:\Users\<user>\AppData Bearer <伏せた> velmarin://open?<伏せた> <ip>:9000 127.0.0.1:9000)",
            counts_of({ { "path", 1 }, { "url", 1 }, { "token", 1 }, { "ip", 1 } }) },
        // URLs go before link tokens: the join code is hidden once.
        { "velmarin://join/" + std::string(40, 'Z'), "velmarin://join/<伏せた>", counts_of({ { "url", 1 } }) },
        // A long token inside a URL path is left to the long-token stage.
        { "https://h/" + std::string(40, 'k'), "https://h/<長い値>", counts_of({ { "token", 1 } }) },
    });
}

TEST(Redaction, NameTermsStandAsWholeWords)
{
    // Terms are taken by value and returned, so the list is moved through each call and must be
    // assigned back. Latin names match in either case and need a border: "Pudding7x" stays, while
    // the apostrophe in "pudding7's" ends the word. The kana name is replaced even between Latin
    // letters, as in "xアキラy".
    RedactionTerms terms = add_redaction_name({}, "Pudding7", "<自分>");
    terms = add_redaction_name(std::move(terms), "アキラ", "<自分>");
    expect_cases(
        {
            { "pudding7's clip", "<自分>'s clip", counts_of({ { "name", 1 } }) },
            { "Pudding7x", "Pudding7x", {} },
            { "xPudding7", "xPudding7", {} },
            { "[Pudding7] PUDDING7", "[<自分>] <自分>", counts_of({ { "name", 2 } }) },
            { "xアキラy", "x<自分>y", counts_of({ { "name", 1 } }) },
        },
        terms);
}

TEST(Redaction, PathTermsComeFirstLongestFirst)
{
    // Added with the shorter path first on purpose, so that the longer one at index 0 proves the
    // sorting. In the other order "/home/alice" would match first and turn the longer path into
    // "%USERPROFILE%/.local/share/x". The trailing slash of the second path is dropped, which lets
    // the term match with or without one after it.
    RedactionTerms terms = add_redaction_path({}, "/home/alice", "%USERPROFILE%");
    terms = add_redaction_path(std::move(terms), "/home/alice/.local/share/", "%APPDATA%");
    ASSERT_EQ(terms.paths.size(), 2u);
    EXPECT_EQ(terms.paths[0].text, "/home/alice/.local/share");
    expect_cases(
        {
            // "/home/alicex" is not the term's folder: another account's, which loses its name.
            { "/home/alice/.local/share/x and /home/alice/y /home/alicex", "%APPDATA%/x and %USERPROFILE%/y /home/<user>",
                counts_of({ { "path", 3 } }) },
        },
        terms);
}

TEST(Redaction, TermsAreTrimmedCheckedAndKeptUnique)
{
    struct NameCase {
        std::string name;
        bool added;
    };
    // The least length depends on the script: two Latin letters are enough, but kana need three,
    // so "アキ" is refused and "アキラ" added. Spaces are trimmed first; " Bo " counts as two letters
    // and a blank name as none.
    for (auto const& c : std::vector<NameCase> {
             { "Al", true },
             { "A", false },
             { "アキ", false },
             { "アキラ", true },
             { "  ", false },
             { " Bo ", true },
             { "_é", false },
         }) {
        auto terms = add_redaction_name({}, c.name, "<自分>");
        EXPECT_EQ(terms.names.size(), c.added ? 1u : 0u) << c.name;
    }
    // Five names go in and four stay: "PUDDING7" differs from the first only in case, so it is
    // dropped and the first marker is kept. The rest are ordered by length, longest first.
    auto names = add_redaction_name({}, "Pudding7", "<自分>");
    names = add_redaction_name(std::move(names), "PUDDING7", "<user>");
    names = add_redaction_name(std::move(names), "Longer name", "<自分>");
    names = add_redaction_name(std::move(names), "Bob", "<自分>");
    names = add_redaction_name(std::move(names), "Ann", "<user>");
    ASSERT_EQ(names.names.size(), 4u);
    EXPECT_EQ(names.names[0].text, "Longer name");
    EXPECT_EQ(names.names[1], (RedactionTerm { "Pudding7", "<自分>" }));
    EXPECT_EQ(names.names[2].text, "Bob") << "equal lengths keep their order";
    EXPECT_EQ(names.names[3].text, "Ann");

    // Outer spaces go first and then the trailing separator; otherwise the separator, standing
    // before a space, would remain.
    auto paths = add_redaction_path({}, R"( C:\Games\VRChat\ )", "<ログの場所>");
    ASSERT_EQ(paths.paths.size(), 1u);
    EXPECT_EQ(paths.paths[0].text, R"(C:\Games\VRChat)");
    // A bare drive is refused, since as a term it would replace the start of every path on that
    // drive. "C:\//" ends up the same once its trailing separators are stripped.
    EXPECT_TRUE(add_redaction_path({}, "C:", "x").paths.empty());
    EXPECT_TRUE(add_redaction_path({}, "C:\\//", "x").paths.empty());
    EXPECT_EQ(add_redaction_path(paths, R"(c:\games\vrchat)", "x").paths.size(), 1u);
}

// Adding 1 to a path count already at UINT32_MAX leaves it there instead of wrapping to 0. The
// total is summed in 64 bits, so it can pass that limit: UINT32_MAX + 2 + 3.
TEST(Redaction, CountsAddUpAndSaturate)
{
    RedactionCounts a = counts_of({ { "path", 1 }, { "ip", 2 } });
    RedactionCounts b = counts_of({ { "path", UINT32_MAX }, { "mail", 3 } });
    a += b;
    EXPECT_EQ(a, counts_of({ { "path", UINT32_MAX }, { "ip", 2 }, { "mail", 3 } }));
    EXPECT_EQ(a.total(), std::uint64_t { UINT32_MAX } + 5);
}

TEST(Redaction, SharedWordBeginningsMatchLikeThePlainAlternation)
{
    // The argument picks the form: false gives the plain list of words, true the one with shared
    // beginnings factored out. Both must give the same matches, so the plain form serves as the
    // reference.
    auto plain = Regex::compile(redaction_detail::word_passphrase_pattern(false));
    auto factored = Regex::compile(redaction_detail::word_passphrase_pattern(true));
    ASSERT_TRUE(plain && factored);
    // The words, read back from the plain pattern.
    std::string const text = redaction_detail::word_passphrase_pattern(false);
    // Skips the three characters of "(?:" and reads up to the first closing bracket, which ends
    // the list because the plain form has no group inside it.
    std::size_t const open = text.find("(?:") + 3;
    std::string const list = text.substr(open, text.find(')', open) - open);
    std::vector<std::string> words;
    // After the last word find returns npos, which min turns into the list's size; the next start
    // is then size + 1 and the loop ends.
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t bar = std::min(list.find('|', at), list.size());
        words.push_back(list.substr(at, bar - at));
        at = bar + 1;
    }
    ASSERT_EQ(words.size(), 256u);

    std::mt19937 random(7);
    // U+212A is the Kelvin sign, which Unicode case folding turns into "k". Whatever the engine
    // makes of it, both patterns must agree, even where the factored one has split off the first
    // letter.
    std::vector<std::string> inputs { "KIWI-\u212Aiwi kiwi", "kiwi kiwi kiwix", "xkiwi kiwi kiwi", "apple  banana grape" };
    char const separators[] = { ' ', '_', '-', '.' };
    for (std::size_t i = 0; i < 2000; ++i) {
        std::string s;
        for (int w = 0; w < 4; ++w) {
            std::string word = words[random() % words.size()];
            // About one word in five gets a capital, and one in seven below loses its last letter.
            // The shortened words are near misses that still share a beginning with real ones,
            // which is where a factoring mistake would show.
            if (random() % 5 == 0)
                word[0] = static_cast<char>(std::toupper(word[0]));
            if (random() % 7 == 0)
                word.pop_back();
            s += word;
            s += separators[random() % 4];
        }
        inputs.push_back(s);
    }
    for (auto const& input : inputs)
        EXPECT_EQ(factored->find_all(input), plain->find_all(input)) << input;
}

TEST(Redaction, TheMailScanFindsWhatTheMailPatternFinds)
{
    auto pattern = Regex::compile(redaction_detail::mail_pattern);
    ASSERT_TRUE(pattern);
    std::vector<std::string> inputs {
        "a@b.com",
        "a@b.com.x@y.org",
        "x@1.2.3.4.com",
        "a@b.c",
        "a@b.cc1",
        "a@b-c.d-e.fg",
        "@b.com",
        "a@.com",
        "a@b..com",
        "a.b+c%d@e.f.gh.ij",
        "a@b.com.",
        "a@b.c0m.de9",
        "a@b_c.com",
        "é@b.com",
        "a@@b.com",
        "a@b.com@c.de",
    };
    std::mt19937 random(11);
    // Bytes are drawn, not characters: "é" is two of the thirteen, so a string may hold only half
    // of it.
    std::string const alphabet = "ab1.-_@%+ Zé";
    for (std::size_t i = 0; i < 5000; ++i) {
        std::string s;
        std::size_t length = 1 + random() % 24;
        for (std::size_t k = 0; k < length; ++k)
            s += alphabet[random() % alphabet.size()];
        inputs.push_back(s);
    }
    for (auto const& input : inputs) {
        // Leaves out strings that have the first byte of "é" but nowhere a whole one.
        if (input.find('\xC3') != std::string::npos && input.find("é") == std::string::npos)
            continue;
        EXPECT_EQ(all_mail_matches(input), pattern->find_all(input)) << input;
    }
}

TEST(Redaction, HugeLinesAndInvalidBytesStayBoundedAndHidden)
{
    // Long runs that make a naive scan quadratic, a bearer token, a device token and a
    // login code inside 100 KB lines.
    std::string text(100'000, 'a');
    // Every position in the run of a's could begin a mail address, but "@!" completes none, so a
    // scan that tries each start to the end would do the same work 100,000 times.
    text += "@!\n";
    text += std::string(50'000, 'b') + " Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig ";
    text += "device_token=" + std::string(43, 'Q') + " code /auth/app/K7M2P9QX \xC0\xAF\n";
    auto out = redact_report_text(text, {});
    // The secrets are searched for in the whole output, so it does not matter which stage hid them
    // or which marker stands in their place.
    EXPECT_EQ(out.text.find("eyJhbGciOiJIUzI1NiJ9"), std::string::npos);
    EXPECT_EQ(out.text.find(std::string(43, 'Q')), std::string::npos);
    EXPECT_EQ(out.text.find("K7M2P9QX"), std::string::npos);
    EXPECT_EQ(out.counts.token, 4u) << "the two long runs, the bearer and the device token";
    EXPECT_EQ(out.counts.url, 1u);
}
