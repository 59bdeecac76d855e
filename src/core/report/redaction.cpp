// SPDX-License-Identifier: MIT
#include "core/report/redaction.h"

#include "base/panic.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "core/log_parser.h"
#include "core/report/regex.h"

#include <algorithm>
#include <array>
#include <limits>

namespace velmarin {

namespace {

// Turns report text into a copy whose identifying parts are replaced by markers, and counts the
// replacements by kind. Folder and name terms are collected beforehand, normalised and kept
// longest first. The main function then decodes the input to valid UTF-8 and runs one pass after
// another, each reading the output of the pass before it. The caller's terms go first, then the
// fixed patterns, with the general long-token rule behind the more specific ones, and mail and
// IPv4 addresses last. The compiled patterns are shared between calls, while the text buffers
// belong to one call.
constexpr std::string_view marker_hidden = "<伏せた>";
constexpr std::string_view marker_passphrase = "<合言葉>";
constexpr std::string_view marker_long = "<長い値>";

// The passphrase vocabulary, in table order.
constexpr std::array<std::string_view, 256> passphrase_words {
    "apple",
    "banana",
    "grape",
    "lemon",
    "melon",
    "mango",
    "peach",
    "plum",
    "orange",
    "kiwi",
    "olive",
    "onion",
    "carrot",
    "potato",
    "tomato",
    "bread",
    "cake",
    "cookie",
    "candy",
    "honey",
    "cheese",
    "pizza",
    "pasta",
    "soup",
    "rice",
    "salad",
    "juice",
    "milk",
    "coffee",
    "waffle",
    "jelly",
    "egg",
    "corn",
    "pepper",
    "garlic",
    "sugar",
    "salt",
    "noodle",
    "muffin",
    "bagel",
    "taco",
    "cat",
    "dog",
    "fox",
    "owl",
    "lion",
    "tiger",
    "zebra",
    "cow",
    "pig",
    "sheep",
    "goat",
    "duck",
    "frog",
    "fish",
    "whale",
    "shark",
    "otter",
    "panda",
    "koala",
    "rabbit",
    "bunny",
    "mouse",
    "turtle",
    "snail",
    "crab",
    "squid",
    "eagle",
    "robin",
    "swan",
    "goose",
    "camel",
    "hippo",
    "rhino",
    "wolf",
    "badger",
    "puppy",
    "kitten",
    "pony",
    "donkey",
    "lamb",
    "chick",
    "moth",
    "spider",
    "worm",
    "lizard",
    "falcon",
    "raven",
    "dove",
    "tuna",
    "walrus",
    "moon",
    "star",
    "sky",
    "cloud",
    "snow",
    "storm",
    "river",
    "ocean",
    "forest",
    "tree",
    "grass",
    "rock",
    "stone",
    "hill",
    "valley",
    "sand",
    "shell",
    "pebble",
    "meadow",
    "garden",
    "stream",
    "tulip",
    "daisy",
    "lily",
    "maple",
    "oak",
    "cactus",
    "bamboo",
    "moss",
    "fern",
    "comet",
    "planet",
    "frost",
    "sunset",
    "breeze",
    "puddle",
    "chair",
    "table",
    "bed",
    "clock",
    "book",
    "pencil",
    "crayon",
    "paper",
    "cup",
    "mug",
    "plate",
    "spoon",
    "fork",
    "kettle",
    "basket",
    "bucket",
    "ladder",
    "door",
    "window",
    "roof",
    "tent",
    "castle",
    "bridge",
    "tower",
    "train",
    "ship",
    "truck",
    "bike",
    "kite",
    "drum",
    "flute",
    "piano",
    "guitar",
    "violin",
    "bell",
    "ribbon",
    "button",
    "mirror",
    "pillow",
    "shoe",
    "scarf",
    "glove",
    "jacket",
    "wallet",
    "ticket",
    "camera",
    "robot",
    "puzzle",
    "marble",
    "crown",
    "ring",
    "gem",
    "pearl",
    "candle",
    "magnet",
    "anchor",
    "helmet",
    "sled",
    "wagon",
    "bubble",
    "brush",
    "comb",
    "bottle",
    "flag",
    "trophy",
    "statue",
    "gate",
    "wheel",
    "engine",
    "stamp",
    "parcel",
    "radio",
    "phone",
    "music",
    "song",
    "dance",
    "picnic",
    "circus",
    "magic",
    "dream",
    "smile",
    "green",
    "yellow",
    "purple",
    "pink",
    "silver",
    "city",
    "town",
    "farm",
    "park",
    "school",
    "zoo",
    "museum",
    "market",
    "bakery",
    "igloo",
    "violet",
    "jungle",
    "tunnel",
    "sofa",
    "carpet",
    "teapot",
    "zipper",
    "pocket",
    "kayak",
    "canoe",
    "jigsaw",
    "pickle",
    "peanut",
    "almond",
    "walnut",
    "dragon",
    "canyon",
    "shovel",
    "radish",
    "turnip",
    "banjo",
    "harp",
    "summer",
    "autumn",
    "winter",
    "apron",
    "hoodie",
    "sponge",
    "orchid",
    "quilt",
    "pilot",
    "chef",
    "sloth",
};

// The long vowel mark lies outside the hiragana range U+3041 to U+3096, so it has to be listed
// separately. The \x{...} escapes rely on the pattern being compiled in UTF mode.
constexpr std::string_view hiragana_class = "[\\x{3041}-\\x{3096}ー]";

// The patterns with their boundaries as look-behind and look-ahead, so that a boundary
// character is never consumed and two addresses (or passphrases) side by side are both
// found.
constexpr std::string_view user_folder_pattern
    = R"re((?i)\b([a-z]:)(\\\\|\\|/)(users)(\\\\|\\|/)([^\\/\s"'<>|:*?,;()\[\]{}（）「」、。]+))re";
// Other accounts' folders on Linux: a home folder, or removable media mounted for an
// account; not inside a longer path ("/srv/home/x" names no account).
constexpr std::string_view account_folder_pattern = R"re((?<![\w.-])(/home/|/media/|/run/media/)([^\\/\s"'<>|:*?,;()\[\]{}（）「」、。]+))re";
// The same home folder as a Windows program under Proton writes it, through the drive
// that maps to the root ("Z:\home\name").
constexpr std::string_view proton_home_pattern = R"re((?i)\b(z:)(\\\\|\\|/)(home)(\\\\|\\|/)([^\\/\s"'<>|:*?,;()\[\]{}（）「」、。]+))re";
// Possessive: the two alternatives never overlap, so this matches what the plain form
// matches without one stack frame per character.
constexpr std::string_view debug_string_pattern = R"re(Str\("(?:[^"\\]|\\.)*+"\))re";
// The class leaves out "<", as do several others here, so a marker written by an earlier pass is
// not matched and counted a second time.
constexpr std::string_view join_link_pattern = R"re((/j/)([^\s"'<>?#&)\]）」]+))re";
// Takes everything up to the line end, because the quoted text may itself contain "]" and so has
// no dependable closing mark.
constexpr std::string_view phone_overflow_pattern = R"re((スマホの文字が入りきりません): \[[^\n]*)re";
constexpr std::string_view url_pattern = R"re((?i)\b(?:https?|wss?|velmarin)://[^\s"'<>\]\)）」]+)re";
constexpr std::string_view link_token_pattern = R"re((/api/device/link/|/join/|/auth/app/)([A-Za-z0-9_-]+))re";
constexpr std::string_view bearer_pattern = R"re((?i)\bbearer\s+[^\s"',;]+)re";
// The optional tail after ":" is part of the match, so whatever follows a world id up to white
// space, a quote, a comma or "]" disappears with it.
constexpr std::string_view world_id_pattern = R"re(\bwrld_[0-9A-Fa-f-]{8,}(?::[^\s"',\]]*)?)re";
constexpr std::string_view user_id_pattern = R"re(\b(usr|avtr|grp)_[0-9A-Fa-f-]{8,})re";
// Only where a run begins: a match can only start there, and retrying inside a run of 31
// would cost 31 steps a character.
constexpr std::string_view long_token_pattern = R"re((?<![A-Za-z0-9_-])[A-Za-z0-9_-]{32,})re";
// Limits a part to 0-255 without leading zeros. "256" fails: only "25" could match, and the "6"
// after it is neither a dot nor an allowed end.
constexpr std::string_view octet = "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";

std::string hiragana_passphrase_pattern()
{
    // The look-behind and look-ahead make each outer group a whole run of kana. With a
    // six-character run at either end nothing matches, instead of five characters being cut out of
    // it.
    std::string h(hiragana_class);
    return "(?<!" + h + ")(" + h + "{2,5} " + h + "{2,5} " + h + "{2,5})(?!" + h + ")";
}

std::string ipv4_pattern()
{
    // Refusing digits and dots on both sides keeps longer dotted numbers intact: in "1.2.3.4.5"
    // the first four parts are followed by a dot, and the last four are preceded by one.
    std::string o(octet);
    return "(?<![0-9.])(" + o + "(?:\\." + o + "){3})(?![0-9.])";
}

// Appends the alternation of `words` (all sharing the first `depth` bytes) from `depth` on.
void append_word_trie(std::string& out, std::vector<std::string_view> const& words, std::size_t depth)
{
    // Branches keep the order in which their first byte appears, found by linear search; the lists
    // are small and the pattern is built rarely. For "cat" and "cake" the result is "ca(?:t|ke)".
    std::vector<std::pair<char, std::vector<std::string_view>>> branches;
    bool ends_here = false;
    for (auto word : words) {
        if (word.size() == depth) {
            // A word that ends here makes everything after this point optional: "sun" and "sunset"
            // give "sun(?:set)?". A duplicate word only sets the flag again and adds nothing to
            // the pattern.
            ends_here = true;
            continue;
        }
        auto branch = std::find_if(branches.begin(), branches.end(), [&](auto const& b) { return b.first == word[depth]; });
        if (branch == branches.end())
            branches.push_back({ word[depth], { word } });
        else
            branch->second.push_back(word);
    }
    // Only finished words are left, so nothing is appended. This is where the recursion ends.
    if (branches.empty())
        return;
    // A single branch with no word ending here needs no group, which keeps shared beginnings as
    // plain text.
    bool const group = branches.size() > 1 || ends_here;
    if (group)
        out += "(?:";
    for (std::size_t i = 0; i < branches.size(); ++i) {
        if (i > 0)
            out += '|';
        out += branches[i].first;
        append_word_trie(out, branches[i].second, depth + 1);
    }
    if (group)
        out += ends_here ? ")?" : ")";
}

// Filled by position in redaction_patterns(). All fields have the same type, so the compiler would
// not notice two entries in the wrong order; keep both lists in step when adding a pattern.
struct Patterns {
    Regex user_folder;
    Regex account_folder;
    Regex proton_home;
    Regex debug_string;
    Regex hiragana_passphrase;
    Regex word_passphrase;
    Regex join_link;
    Regex phone_overflow;
    Regex url;
    Regex link_token;
    Regex bearer;
    Regex world_id;
    Regex user_id;
    Regex long_token;
    Regex ipv4;
};

// For patterns that come from the program itself. A compile error then means a mistake in the
// source rather than in a report, so it ends in a panic instead of being passed on to the caller.
Regex must_compile(std::string_view pattern)
{
    auto compiled = Regex::compile(pattern);
    if (!compiled)
        panic("report の正規表現");
    return std::move(compiled).value();
}

// The shared pattern set, compiled once on first use.
Patterns const& redaction_patterns()
{
    // A function-local static is initialised once, even when several threads arrive together, and
    // the reference stays valid until the program exits.
    static Patterns const patterns {
        must_compile(user_folder_pattern),
        must_compile(account_folder_pattern),
        must_compile(proton_home_pattern),
        must_compile(debug_string_pattern),
        must_compile(hiragana_passphrase_pattern()),
        must_compile(redaction_detail::word_passphrase_pattern(true)),
        must_compile(join_link_pattern),
        must_compile(phone_overflow_pattern),
        must_compile(url_pattern),
        must_compile(link_token_pattern),
        must_compile(bearer_pattern),
        must_compile(world_id_pattern),
        must_compile(user_id_pattern),
        must_compile(long_token_pattern),
        must_compile(ipv4_pattern()),
    };
    return patterns;
}

void add_saturating(std::uint32_t& counter, std::uint64_t n)
{
    // The sum is formed in 64 bits so that it cannot wrap before it is clamped: 4294967295 + 1
    // becomes 4294967296 and is stored as 4294967295.
    std::uint64_t const sum = std::uint64_t { counter } + n;
    counter = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_folded(std::string_view a, std::string_view b)
{
    // The size check must come first, since std::equal reads as many bytes from `b` as `a` has.
    // Bytes outside A-Z are compared exactly, so accented letters that differ in case count as
    // different.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_ascii_word(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Bytes of a multi-byte UTF-8 character are 0x80 or higher and so never count as word bytes.
// Looking at a single neighbouring byte is therefore enough to test a boundary.
bool is_ascii_word_byte(char c) { return is_ascii_word(static_cast<unsigned char>(c)); }

void insert_term(std::vector<RedactionTerm>& list, std::string text, std::string_view replacement)
{
    // The first entry wins: a later text that differs only in ASCII case is dropped together with
    // its replacement.
    for (auto const& term : list) {
        if (equal_ascii_folded(term.text, text))
            return;
    }
    list.push_back({ std::move(text), std::string(replacement) });
    // Longer terms have to run first. With "fox" before "red fox", the shorter pass would turn
    // "red fox" into "red " plus a marker, and the longer term would no longer be found.
    std::stable_sort(list.begin(), list.end(), [](auto const& a, auto const& b) { return a.text.size() > b.text.size(); });
}

// The first code point of well-formed `text`.
char32_t first_code_point(std::string_view text) { return utf8::decode_at(text, 0); }

// The last code point of well-formed, non-empty `text`.
char32_t last_code_point(std::string_view text)
{
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "aé", bytes 61 C3 A9, it
    // starts at A9 and stops at C3. On empty text the subtraction would wrap, so callers check for
    // that beforehand.
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return utf8::decode_at(text, at);
}

// Replaces every accepted match of one name term; the new text goes to `out`.
std::uint32_t replace_name(std::string_view text, RedactionTerm const& term, std::string& out)
{
    auto pattern = Regex::compile(term.text, Regex::Mode::LiteralCaseless);
    if (!pattern) {
        out.assign(text);
        return 0;
    }
    // A boundary is required only at an end of the term that is an ASCII word character. Japanese
    // is written without spaces, so a name in kana has to be found even when other characters
    // touch it.
    bool const word_first = is_ascii_word(first_code_point(term.text));
    bool const word_last = is_ascii_word(last_code_point(term.text));
    return pattern->replace_all(
        text,
        [&](RegexGroups const& m) -> std::optional<std::string> {
            // With the term "fox", "foxes" and "firefox" are refused, while "foxさん" is accepted
            // because the next byte is not an ASCII word byte. A refused match stays in the text
            // and the search goes on behind it.
            bool const glued_before = word_first && m.start() > 0 && is_ascii_word_byte(text[m.start() - 1]);
            bool const glued_after = word_last && m.end() < text.size() && is_ascii_word_byte(text[m.end()]);
            if (glued_before || glued_after)
                return std::nullopt;
            return term.replacement;
        },
        marker_hidden, out);
}

// The URL rule: the scheme, host and path stay; what follows the first "?" or "#" (for
// the product's own links, the first "/", "?" or "#" after the scheme) is hidden.
std::optional<std::string> redact_url(std::string_view m)
{
    constexpr std::string_view own_scheme = "velmarin://";
    std::string lowered(m);
    // Lowercasing touches ASCII bytes only and keeps the length, so a position found in `lowered`
    // is also valid in `m`.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    std::size_t cut = std::string::npos;
    if (lowered.size() > 10 && lowered.starts_with(own_scheme)) {
        cut = lowered.find_first_of("/?#", own_scheme.size());
        if (cut == std::string::npos)
            return std::nullopt;
    } else {
        cut = m.find_first_of("?#");
        if (cut == std::string_view::npos || cut + 1 == m.size())
            return std::nullopt;
    }
    std::string out(m.substr(0, cut + 1));
    out += marker_hidden;
    return out;
}

// This and is_domain_label() spell out the character classes of `mail_pattern`. If one changes,
// the other has to follow, or the scan and the regular expression will disagree.
bool is_mail_local(char c)
{
    return is_ascii_word_byte(c) || c == '.' || c == '%' || c == '+' || c == '-';
}

bool is_domain_label(char c) { return (is_ascii_word_byte(c) && c != '_') || c == '-'; }

// The end of the domain part of a mail address that starts at `at`, as the pattern's
// backtracking finds it: the labels run as far as they go, then the last dot whose label
// begins with two or more letters starts the top-level domain, which takes those letters.
std::optional<std::size_t> match_mail_domain(std::string_view text, std::size_t at)
{
    auto label_end = [&](std::size_t from) {
        while (from < text.size() && is_domain_label(text[from]))
            ++from;
        return from;
    };
    std::size_t end = label_end(at);
    if (end == at)
        return std::nullopt;
    std::vector<std::size_t> label_starts;
    while (end < text.size() && text[end] == '.') {
        std::size_t next = label_end(end + 1);
        if (next == end + 1)
            break;
        label_starts.push_back(end + 1);
        end = next;
    }
    for (auto start = label_starts.rbegin(); start != label_starts.rend(); ++start) {
        std::size_t letters = *start;
        while (letters < text.size() && utf8::is_ascii_letter(text[letters]))
            ++letters;
        if (letters - *start >= 2)
            return letters;
    }
    return std::nullopt;
}

std::uint32_t replace_mail_addresses(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    std::uint32_t count = 0;
    std::size_t copied = 0;
    // `copied` is both the end of the text already written and the earliest place the next address
    // may begin, so two matches cannot overlap.
    while (auto found = redaction_detail::find_mail_address(text, copied)) {
        out.append(text.substr(copied, found->first - copied));
        out += "<mail>";
        copied = found->second;
        if (count < std::numeric_limits<std::uint32_t>::max())
            ++count;
    }
    out.append(text.substr(copied));
    return count;
}

}

RedactionCounts& RedactionCounts::operator+=(RedactionCounts const& other)
{
    add_saturating(path, other.path);
    add_saturating(passphrase, other.passphrase);
    add_saturating(url, other.url);
    add_saturating(token, other.token);
    add_saturating(id, other.id);
    add_saturating(name, other.name);
    add_saturating(mail, other.mail);
    add_saturating(ip, other.ip);
    return *this;
}

std::uint64_t RedactionCounts::total() const
{
    // Widening the first operand makes the whole sum 64-bit, where eight 32-bit counts cannot
    // overflow.
    return std::uint64_t { path } + passphrase + url + token + id + name + mail + ip;
}

RedactionTerms add_redaction_path(RedactionTerms terms, std::string_view path, std::string_view placeholder)
{
    // `trimmed` is a view into `decoded`, so `decoded` has to live until the term has been copied
    // out of it.
    std::string const decoded = utf8::decode_lossy(path);
    std::string_view trimmed = trim_unicode_space(decoded);
    while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/'))
        trimmed.remove_suffix(1);
    // Drops roots: "C:\" is trimmed to "C:" and "/" to nothing. As a term, "C:" would match in
    // every path on that drive.
    if (trimmed.size() > 2)
        insert_term(terms.paths, std::string(trimmed), placeholder);
    return terms;
}

RedactionTerms add_redaction_name(RedactionTerms terms, std::string_view name, std::string_view replacement)
{
    std::string const decoded = utf8::decode_lossy(name);
    std::string_view trimmed = trim_unicode_space(decoded);
    // Has to precede the code point helpers below, because last_code_point() needs at least one
    // byte.
    if (trimmed.empty())
        return terms;
    // Names with ASCII word characters at both ends get boundary checks on both sides in
    // replace_name(), so two characters are enough. Others can match inside running text and need
    // three. The count is in code points, because a single kana already takes three bytes.
    bool const ascii_ends = is_ascii_word(first_code_point(trimmed)) && is_ascii_word(last_code_point(trimmed));
    std::size_t const minimum = ascii_ends ? 2 : 3;
    if (utf8::count_code_points(trimmed) < minimum)
        return terms;
    insert_term(terms.names, std::string(trimmed), replacement);
    return terms;
}

RedactedText redact_report_text(std::string_view input, RedactionTerms const& terms)
{
    auto const& p = redaction_patterns();
    RedactionCounts counts;
    // The regex passes skip PCRE2's own UTF-8 check, so the text has to be made valid here and
    // stay valid. Replacement texts supplied in `terms` must therefore be valid UTF-8 too.
    std::string text = utf8::decode_lossy(input);
    // Each pass writes into `next`, which then swaps with `text`: the two buffers are
    // reused by every pass.
    std::string next;
    // The replacing call is an argument, so it has finished filling `next` before this body swaps
    // the buffers.
    auto swap_in = [&](std::uint32_t replaced, std::uint32_t& counter) {
        add_saturating(counter, replaced);
        text.swap(next);
    };
    auto pass = [&](Regex const& pattern, Regex::Replacer const& replace, std::uint32_t& counter) {
        swap_in(pattern.replace_all(text, replace, marker_hidden, next), counter);
    };
    // The returned function keeps only a view of the marker. That works for literals and
    // constants, which is what the calls below pass; a temporary string would dangle.
    auto fixed = [](std::string_view replacement) {
        return [replacement](RegexGroups const&) -> std::optional<std::string> { return std::string(replacement); };
    };

    // Paths go before names. If the name "fox" were replaced first, the folder "C:\Users\fox"
    // would no longer match its own path term.
    for (auto const& term : terms.paths) {
        auto [replaced, n] = replace_path_text(text, term.text, term.replacement);
        text = std::move(replaced);
        add_saturating(counts.path, n);
    }
    for (auto const& term : terms.names)
        swap_in(replace_name(text, term, next), counts.name);

    // `C:\Users\fox\log.txt` becomes `C:\Users\<user>\log.txt`. Groups 2 and 4 put back the
    // separators as they were written, including doubled backslashes in escaped text.
    pass(
        p.user_folder, [](RegexGroups const& m) -> std::optional<std::string> {
            return std::string(m.group(1)) + std::string(m.group(2)) + std::string(m.group(3))
                + std::string(m.group(4)) + "<user>";
        },
        counts.path);
    pass(
        p.account_folder, [](RegexGroups const& m) -> std::optional<std::string> { return std::string(m.group(1)) + "<user>"; }, counts.path);
    pass(
        p.proton_home, [](RegexGroups const& m) -> std::optional<std::string> {
            return std::string(m.group(1)) + std::string(m.group(2)) + std::string(m.group(3)) + std::string(m.group(4)) + "<user>";
        },
        counts.path);
    // Runs before the URL and token rules, so a quoted value is hidden as a whole and counted
    // once. This marker and several below repeat the text of `marker_hidden` and have to be
    // changed along with it.
    pass(p.debug_string, fixed("Str(<伏せた>)"), counts.passphrase);
    pass(p.hiragana_passphrase, fixed(marker_passphrase), counts.passphrase);
    pass(
        p.phone_overflow, [](RegexGroups const& m) -> std::optional<std::string> {
            return std::string(m.group(1)) + ": " + std::string(marker_hidden);
        },
        counts.name);
    pass(
        p.url, [](RegexGroups const& m) { return redact_url(m.group(0)); }, counts.url);
    pass(
        p.link_token, [](RegexGroups const& m) -> std::optional<std::string> { return std::string(m.group(1)) + std::string(marker_hidden); },
        counts.url);
    // Before the word rule, so that whatever follows "/j/" goes as a whole, whether or not its
    // words are in the vocabulary.
    pass(p.join_link, fixed("/j/<伏せた>"), counts.passphrase);
    pass(p.word_passphrase, fixed(marker_passphrase), counts.passphrase);
    // Ahead of the long-token rule, whose class has no dot: a token made of dotted parts would
    // otherwise be replaced piece by piece, and its short parts would stay.
    pass(p.bearer, fixed("Bearer <伏せた>"), counts.token);
    // The id rules also have to precede the long-token rule. "wrld_" and a 36-character UUID form
    // one run of 41 characters, which that rule would take as a plain token, losing the prefix and
    // counting it under `token`.
    pass(p.world_id, fixed("wrld_<伏せた>"), counts.id);
    pass(
        p.user_id, [](RegexGroups const& m) -> std::optional<std::string> { return std::string(m.group(1)) + "_<伏せた>"; },
        counts.id);
    pass(p.long_token, fixed(marker_long), counts.token);
    swap_in(replace_mail_addresses(text, next), counts.mail);
    pass(
        p.ipv4, [](RegexGroups const& m) -> std::optional<std::string> {
            // Loopback and the unspecified address are the same on every machine and identify
            // nobody, so they stay and are not counted.
            auto address = m.group(1);
            if (address == "127.0.0.1" || address == "0.0.0.0")
                return std::nullopt;
            return std::string("<ip>");
        },
        counts.ip);
    return { std::move(text), counts };
}

namespace redaction_detail {

// Both forms are built from the same table. "Cat-dog_fox" matches, with the separators free to
// differ; "cats dog fox" does not, because a separator must directly follow the first word.
std::string word_passphrase_pattern(bool factored)
{
    std::string words;
    if (factored) {
        std::vector<std::string_view> list(passphrase_words.begin(), passphrase_words.end());
        append_word_trie(words, list, 0);
        // The trie adds an outer group only when the first letters differ, so one is supplied for
        // a vocabulary where they do not.
        if (!words.starts_with("(?:"))
            words = "(?:" + words + ")";
    } else {
        words = "(?:";
        for (std::size_t i = 0; i < passphrase_words.size(); ++i) {
            if (i > 0)
                words += '|';
            words += passphrase_words[i];
        }
        words += ")";
    }
    return "(?i)\\b" + words + "[ _-]" + words + "[ _-]" + words + "\\b";
}

std::optional<std::pair<std::size_t, std::size_t>> find_mail_address(std::string_view text, std::size_t from)
{
    std::size_t search = from;
    while (search < text.size()) {
        std::size_t at = text.find('@', search);
        if (at == std::string_view::npos)
            return std::nullopt;
        std::size_t start = at;
        // Stops at `from`, so text belonging to an earlier match is not claimed again. "@" is not
        // a local-part character, so each walk back also ends at the previous "@", which keeps the
        // whole scan linear.
        while (start > from && is_mail_local(text[start - 1]))
            --start;
        if (start < at) {
            if (auto end = match_mail_domain(text, at + 1))
                return std::pair { start, *end };
        }
        // This "@" has no local part or no usable domain, so the search moves on to the next one.
        search = at + 1;
    }
    return std::nullopt;
}

}

}
