// SPDX-License-Identifier: MIT
#include "core/api/web_url.h"

#include <algorithm>

#include "core/message_ids.h"

#include <array>
#include <vector>

namespace velmarin {

namespace {

// Folds ASCII letters and nothing else, independent of the locale. Bytes above 0x7F pass through
// unchanged, so non-ASCII text stays byte for byte as it was.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The escaped spelling counts as a dot because percent_encode leaves "%" as written. An encoded
// dot therefore still arrives here as "%2e" or "%2E" and would otherwise be kept as an ordinary
// name.
bool is_dot(std::string_view segment)
{
    return segment == "." || lower(segment) == "%2e";
}

bool is_dot_dot(std::string_view segment)
{
    std::string s = lower(segment);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Resolves "." and ".." segments of an absolute path.
std::string resolve_dots(std::string_view path)
{
    std::vector<std::string_view> kept;
    // Scanning starts after the first character, which has to be the leading "/". Both callers
    // ensure this: parse_web_url passes a path cut at its slash, and normalize_path inserts a
    // missing one.
    std::size_t at = 1;
    bool ends_as_folder = false;
    // The bound includes path.size() so that a trailing slash yields one last empty segment. "/a/"
    // gives "a" and "", which are written back as "/a/"; with "<" the slash would be lost.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view segment = path.substr(at, end - at);
        bool last = end == path.size();
        if (is_dot_dot(segment)) {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
            if (!kept.empty())
                kept.pop_back();
            // A final dot segment names a folder and leaves a slash behind: "/a/b/.." keeps "a"
            // and becomes "/a/", while "/a/b/." becomes "/a/b/".
            ends_as_folder = last;
        } else if (is_dot(segment)) {
            ends_as_folder = last;
        } else {
            kept.push_back(segment);
            ends_as_folder = false;
        }
        at = end + 1;
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    if (out.empty() || ends_as_folder)
        out += '/';
    return out;
}

}

std::uint16_t WebUrl::effective_port() const
{
    if (port)
        return *port;
    return scheme == "https" ? 443 : 80;
}

// The strict reader: it refuses text that parse_url would tidy up, such as spaces, control
// characters and backslashes, and requires "http" or "https" followed by "://". The result is
// empty on failure. The password, query and fragment are not stored.
std::optional<WebUrl> parse_web_url(std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // parse_url reads "\" as "/" in web URLs, which moves the end of the host. Refusing it
        // here leaves one way to split the text.
        if (byte <= 0x20 || byte == 0x7F || c == '\\')
            return std::nullopt;
    }
    auto colon = text.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    WebUrl url;
    url.scheme = lower(text.substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https")
        return std::nullopt;
    std::string_view rest = text.substr(colon + 3);
    std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        url.username = std::string(userinfo.substr(0, userinfo.find(':')));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host contains colons of its own, so the port is looked for after the "]". In
    // "[::1]:8080" the tail is ":8080"; a tail that starts with anything but ":" is refused.
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view tail = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':')
                return std::nullopt;
            port = tail.substr(1);
        }
    } else if (auto p = host.find(':'); p != std::string_view::npos) {
        port = host.substr(p + 1);
        host = host.substr(0, p);
    }
    if (host.empty() || host == "[]")
        return std::nullopt;
    if (host.starts_with('[')) {
        auto canonical = canonical_ipv6_host(host);
        if (!canonical)
            return std::nullopt;
        url.host = std::move(*canonical);
    } else {
        url.host = lower(host);
    }
    if (!port.empty()) {
        // Five digits reach at most 99999, so the sum below cannot overflow before the check
        // against 65535. The limit also refuses zero-padded ports such as "000080".
        if (port.size() > 5)
            return std::nullopt;
        std::uint32_t value = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (value > 65535)
            return std::nullopt;
        url.port = static_cast<std::uint16_t>(value);
    }
    std::string_view path = after.substr(0, after.find_first_of("?#"));
    url.path = path.empty() ? std::string("/") : resolve_dots(path);
    return url;
}

// Path and user name play no part. The plain string comparison of hosts works because
// parse_web_url has lowercased names and put IPv6 addresses into one canonical spelling.
bool same_origin(WebUrl const& a, WebUrl const& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

std::string_view without_trailing_slashes(std::string_view text)
{
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return text;
}

namespace {

constexpr std::string_view version_text = VELMARIN_VERSION;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes an unsigned byte because a negative char would index outside the digit table after the
// shift. The byte 0x2F is written as "%2F".
void append_escape(std::string& out, unsigned char byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Escapes the controls, non-ASCII bytes and `extra` characters; "%" stays as written.
std::string percent_encode(std::string_view text, std::string_view extra)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // "%" is not in any of the escape lists below, so text that is already escaped is not
        // escaped twice: "a%20b c" becomes "a%20b%20c" in a path.
        if (byte < 0x20 || byte >= 0x7F || extra.find(c) != std::string_view::npos)
            append_escape(out, byte);
        else
            out += c;
    }
    return out;
}

// Decodes "%XX" escapes; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so an escape cut off at the end, as in "a%4", is
        // copied as written. The decoded byte is not read again: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// An empty result means the scheme has no known default. parse_url then keeps whatever port was
// written, and url_origin answers "null" for such a scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// The schemes a browser reads with a host and a slashed path: the web ones and "file".
bool is_web_scheme(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// The failure of a web URL whose host is empty ("https:", "http://@/x").
constexpr std::string_view empty_web_host = "empty host";

constexpr std::string_view path_escapes = " \"#<>?`{}";
constexpr std::string_view query_escapes = " \"#<>";
constexpr std::string_view web_query_escapes = " \"#<>'";
constexpr std::string_view fragment_escapes = " \"<>`";
// Contains ":", "/" and "@", so Url::text can write the user name and password back without either
// of them being taken for a separator on the next parse.
constexpr std::string_view userinfo_escapes = " \"#<>?`{}/:;=@[\\]^|";

// Web hosts are unescaped, checked and lowercased, so "EX%41mple" gives "example". For other
// schemes the host keeps its case and its escapes, and non-ASCII bytes are escaped rather than
// refused.
Result<std::string> parse_host(std::string_view text, bool web)
{
    if (text.starts_with('[')) {
        auto canonical = canonical_ipv6_host(text);
        if (!canonical)
            return fail("bad IPv6 host");
        return std::move(*canonical);
    }
    if (!web) {
        for (char c : text) {
            if (std::string_view(" #/:<>?@[\\]^|").find(c) != std::string_view::npos)
                return fail("bad host");
        }
        return percent_encode(text, "");
    }
    std::string decoded = percent_decode(text);
    if (decoded.empty())
        return fail(std::string(empty_web_host));
    // The check runs on the decoded text, so an escaped separator such as "%2F" is refused just
    // like a written one. Non-ASCII host names fail here too.
    for (char c : decoded) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
            return fail("bad host");
    }
    return lower(decoded);
}

// Splits a path at "/" (and "\" for the web schemes), drops "." segments and lets ".."
// remove the one before, as a browser does.
std::string normalize_path(std::string_view path, bool web)
{
    std::string slashed(path);
    if (web) {
        for (char& c : slashed) {
            if (c == '\\')
                c = '/';
        }
    }
    // Escaping comes before the dots are resolved and changes neither "/" nor ".", so the segments
    // stay the same. An empty path becomes "/" for the web schemes and stays empty for the others.
    std::string encoded = percent_encode(slashed, path_escapes);
    if (encoded.empty())
        return web ? "/" : "";
    if (encoded.front() != '/')
        encoded.insert(encoded.begin(), '/');
    return resolve_dots(encoded);
}

}

// Parses the address into eight 16-bit pieces, then writes it in one fixed spelling with the
// brackets kept, so equal addresses compare equal as strings. "[0:0:0:0:0:0:0:1]" and "[::1]" both
// give "[::1]". Anything malformed gives an empty result.
std::optional<std::string> canonical_ipv6_host(std::string_view bracketed)
{
    if (bracketed.size() < 2 || bracketed.front() != '[' || bracketed.back() != ']')
        return std::nullopt;
    std::string_view text = bracketed.substr(1, bracketed.size() - 2);
    std::array<std::uint16_t, 8> pieces {};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    // Returns -1 at the end of the text, which differs from every byte value, so the tests below
    // need no bounds checks of their own.
    auto here = [&]() -> int { return at < text.size() ? static_cast<unsigned char>(text[at]) : -1; };
    auto hex_digit = [&] { return here() < 0 ? -1 : hex_value(static_cast<char>(here())); };
    if (here() == ':') {
        if (at + 1 >= text.size() || text[at + 1] != ':')
            return std::nullopt;
        at += 2;
        // "::" takes up one zero piece straight away, and compress holds the index after it. The
        // pieces read from there on are moved to the end once their number is known.
        compress = ++piece;
    }
    while (here() != -1) {
        if (piece == 8)
            return std::nullopt;
        if (here() == ':') {
            // A second "::" would leave the lengths of the two gaps undecided, so it is refused.
            if (compress)
                return std::nullopt;
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && hex_digit() >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit());
            ++at;
            ++length;
        }
        if (here() == '.') {
            // The last 32 bits written as a dotted IPv4 address.
            if (length == 0 || piece > 6)
                return std::nullopt;
            // The first number was just read as hexadecimal. Stepping back lets the loop below
            // read the same digits again as decimal.
            at -= length;
            int numbers = 0;
            while (here() != -1) {
                if (numbers > 0) {
                    if (here() != '.' || numbers >= 4)
                        return std::nullopt;
                    ++at;
                }
                if (here() < '0' || here() > '9')
                    return std::nullopt;
                int number = -1;
                while (here() >= '0' && here() <= '9') {
                    // A digit after a leading zero is refused, so "0" is valid and "01" is not.
                    // This avoids any question of octal notation.
                    if (number == 0)
                        return std::nullopt;
                    number = (number < 0 ? 0 : number * 10) + (here() - '0');
                    if (number > 255)
                        return std::nullopt;
                    ++at;
                }
                // Two decimal numbers share one piece: 127 and then 0 give 0x7F00, and 0 and then
                // 1 give 0x0001. The piece index therefore moves on after the second and the
                // fourth number.
                pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + number);
                ++numbers;
                if (numbers == 2 || numbers == 4)
                    ++piece;
            }
            if (numbers != 4)
                return std::nullopt;
            break;
        }
        if (here() == ':') {
            ++at;
            // A single colon must be followed by another piece, so "1:2:3:4:5:6:7:8:" fails. A
            // trailing "::" passes, because its second colon is still there at this point.
            if (here() == -1)
                return std::nullopt;
        } else if (here() != -1) {
            return std::nullopt;
        }
        pieces[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, and swaps zeros into the
        // gap. For "1::2", compress is 2 and piece is 3, so one swap takes the 2 from index 2 to
        // index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[piece], pieces[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces is written "::".
    std::optional<std::size_t> longest;
    // Starting at 1 means that a lone zero piece is written as "0". The strict comparison below
    // keeps the first of two equally long runs.
    std::size_t longest_length = 1;
    for (std::size_t start = 0; start < 8;) {
        std::size_t end = start;
        while (end < 8 && pieces[end] == 0)
            ++end;
        if (end - start > longest_length) {
            longest = start;
            longest_length = end - start;
        }
        start = end == start ? start + 1 : end;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (longest && i >= *longest && i < *longest + longest_length) {
            // After an earlier piece one colon is already written, so a single one completes the
            // "::". At index 0 both are needed.
            if (i == *longest)
                out += i == 0 ? "::" : ":";
            continue;
        }
        std::string hex;
        // Builds the digits from the lowest up, without leading zeros. The test for an empty
        // string makes a zero piece come out as "0".
        for (unsigned value = pieces[i]; value != 0 || hex.empty(); value >>= 4)
            hex.insert(hex.begin(), digits[value & 15]);
        out += hex;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// An empty host differs from an absent one: the first still writes "//", the second does not,
// except for "file". In the same way a present but empty query or fragment keeps its "?" or "#".
std::string Url::text() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (scheme == "file") {
        out += "//";
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

// Reads an absolute URL the tolerant way a browser does: it trims the ends, drops tabs and line
// breaks, and repairs slashes for the web schemes. There is no base URL, so text without a scheme
// fails.
Result<Url> parse_url(std::string_view input)
{
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;
    }

    auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(text.front()))
        return fail("no scheme");
    for (char c : std::string_view(text).substr(0, colon)) {
        if (!is_alnum(c) && c != '+' && c != '-' && c != '.')
            return fail("bad scheme");
    }
    Url url;
    url.scheme = lower(std::string_view(text).substr(0, colon));
    bool const web = is_web_scheme(url.scheme);
    std::string_view rest = std::string_view(text).substr(colon + 1);

    auto cut = [&](std::string_view& part, char mark) -> std::optional<std::string_view> {
        auto at = part.find(mark);
        if (at == std::string_view::npos)
            return std::nullopt;
        std::string_view tail = part.substr(at + 1);
        part = part.substr(0, at);
        return tail;
    };
    // The fragment is cut off before the query, because a "?" after "#" belongs to the fragment.
    // In "x:a#b?c" there is no query and the fragment is "b?c".
    if (auto fragment = cut(rest, '#'))
        url.fragment = percent_encode(*fragment, fragment_escapes);
    if (auto query = cut(rest, '?'))
        url.query = percent_encode(*query, web ? web_query_escapes : query_escapes);

    // From here on rest holds neither query nor fragment, so the authority can end only at a slash
    // or at the end of the text.
    bool has_authority = false;
    if (url.scheme == "file") {
        if (rest.starts_with("//") || rest.starts_with("\\\\")) {
            rest.remove_prefix(2);
            has_authority = true;
        }
    } else if (web) {
        // The web schemes always have a host, however many slashes were written.
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
            rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        has_authority = true;
    }

    if (!has_authority) {
        // An opaque path ("data:...", "mailto:...").
        url.path = web ? normalize_path(rest, true) : percent_encode(rest, "");
        return url;
    }

    std::size_t authority_end = web ? rest.find_first_of("/\\") : rest.find('/');
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        auto split = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, split), userinfo_escapes);
        if (split != std::string_view::npos)
            url.password = percent_encode(userinfo.substr(split + 1), userinfo_escapes);
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    // For a bracketed host the search starts at the "]", past the address's own colons. If the
    // bracket is missing, the search finds nothing and parse_host refuses the host.
    auto port_colon = host.starts_with('[') ? host.find(':', host.find(']')) : host.find(':');
    if (port_colon != std::string_view::npos) {
        port_text = host.substr(port_colon + 1);
        host = host.substr(0, port_colon);
    }
    if (!host.empty()) {
        url.host = TRY(parse_host(host, web));
    } else if (port_text || !url.username.empty() || !url.password.empty()) {
        return fail("credentials or port without host");
    } else if (web && url.scheme != "file") {
        // Written back without a host, the path would read as the host ("http://@/x").
        return fail(std::string(empty_web_host));
    } else if (!web) {
        // "x://" keeps its empty authority, so the path cannot be read as one later.
        url.host = "";
    }
    if (port_text && !port_text->empty()) {
        std::uint32_t value = 0;
        for (char c : *port_text) {
            if (!is_digit(c))
                return fail("bad port");
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so a long run of digits fails before the value can
            // overflow, while leading zeros are accepted.
            if (value > 65535)
                return fail("port out of range");
        }
        if (default_port(url.scheme) != value)
            url.port = static_cast<std::uint16_t>(value);
    }
    url.path = normalize_path(path, web);
    return url;
}

// Gives "null" for schemes without a default port, including "file", and for URLs without a host.
// Two such URLs yield equal strings, so equality means the same origin only when one side is known
// to have a real one.
std::string url_origin(Url const& url)
{
    if (!default_port(url.scheme) || !url.host || url.host->empty())
        return "null";
    std::string out = url.scheme + "://" + *url.host;
    if (url.port)
        out += ":" + std::to_string(*url.port);
    return out;
}

namespace {

// Whether a browser reads `host` as an IPv4 address (its last label is a number) written
// in any form but plain dotted decimal ("2130706433", "0x7f.1", "127.1", "127.000.0.1",
// "127.0.0.1."): the browser would name the host differently, so the origins of the
// server's own pages would not match the server URL.
bool is_unusual_ipv4_form(std::string_view host)
{
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto trimmed = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
    auto dot = trimmed.rfind('.');
    auto last = dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1);
    bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
    // An ordinary name such as "example.com" leaves here. So does a canonical IPv6 host, which
    // contains no dot and starts with "[".
    if (!digits(last) && !hex)
        return false;
    if (trimmed.size() != host.size())
        return true;
    int labels = 0;
    for (std::size_t at = 0;; at = host.find('.', at) + 1) {
        auto end = std::min(host.find('.', at), host.size());
        auto label = host.substr(at, end - at);
        // The length test comes before std::stoi, so at most three digits are converted and the
        // conversion cannot overflow.
        if (!digits(label) || label.size() > 3 || (label.size() > 1 && label[0] == '0') || std::stoi(std::string(label)) > 255)
            return true;
        ++labels;
        if (end == host.size())
            break;
    }
    // Plain labels still have to number four: "127.1" passes every label test but has two and is
    // reported as unusual.
    return labels != 4;
}

}

// Accepts http and https URLs with a host and without credentials, and fails with a message in the
// current language. Path and query are not checked; callers that need just the server itself take
// url_origin of the result.
Result<Url> parse_server_url(std::string_view text)
{
    auto url = parse_url(text);
    // A web URL without a host is a URL of the wrong form, not text that is no URL.
    if (!url && url.error().text() == empty_web_host)
        return fail(std::string(message_text(current_lang(), msg::server_url_needs_http)));
    // A user name or password in the server URL would travel with every request and show
    // wherever the server URL shows.
    if (!url || !url->username.empty() || !url->password.empty() || (url->host && is_unusual_ipv4_form(*url->host)))
        return fail(std::string(message_text(current_lang(), msg::server_url_invalid)));
    if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
        return fail(std::string(message_text(current_lang(), msg::server_url_needs_http)));
    return url;
}

// A server URL that does not parse matches nothing. One that parses has a real origin, so a url
// whose origin is "null" cannot match it.
bool is_server_origin(std::string_view server_url, Url const& url)
{
    auto server = parse_server_url(server_url);
    return server && url_origin(*server) == url_origin(url);
}

Result<Url> desktop_page_url(std::string_view server_url, bool start, std::optional<std::string_view> next)
{
    auto server = TRY(parse_server_url(server_url));
    std::string text = url_origin(server) + "/desktop/?v=" + std::string(version_text);
    if (start)
        text += "&start=1";
    auto url = parse_url(text);
    if (!url)
        return fail(url.error());
    // A next that does not start with "/", or that starts with "//", is left out without an error,
    // and the page opens without it.
    if (next && next->starts_with('/') && (*next == "/" || !next->starts_with("//"))) {
        // Going through the pairs escapes next as a single value, so its own "?", "=" and "&" do
        // not split the outer query: "/a?b=1" becomes "next=%2Fa%3Fb%3D1".
        auto pairs = parse_form_pairs(url->query.value_or(""));
        pairs.emplace_back("next", std::string(*next));
        url->query = form_encode_pairs(pairs);
    }
    return url;
}

// Looks at the path alone and says nothing about the server; is_server_origin answers that. The
// slash in the prefix keeps "/desktopx" out.
bool is_desktop_page(Url const& url) { return url.path == "/desktop" || url.path.starts_with("/desktop/"); }

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    auto decode = [](std::string_view part) {
        std::string spaced(part);
        // Plus signs turn into spaces before the escapes are decoded, so an escaped "%2B" survives
        // as a real "+". The reverse order would turn it into a space.
        for (char& c : spaced) {
            if (c == '+')
                c = ' ';
        }
        return percent_decode(spaced);
    };
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('&', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view piece = text.substr(at, end - at);
        // Empty pieces are skipped, so "a=1&&b" gives two pairs, the second with an empty value.
        // The split is at the first "=", so "a=b=c" has the value "b=c".
        if (!piece.empty()) {
            auto equals = piece.find('=');
            std::string_view name = piece.substr(0, equals);
            std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        at = end + 1;
    }
    return pairs;
}

// Writes "=" even for an empty value, so a query "a" that is parsed and encoded again comes back
// as "a=". Names and values survive the round trip, the exact spelling may not.
std::string form_encode_pairs(std::vector<std::pair<std::string, std::string>> const& pairs)
{
    auto encode = [](std::string& out, std::string_view text) {
        for (char c : text) {
            if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
                out += c;
            else if (c == ' ')
                out += '+';
            else
                append_escape(out, static_cast<unsigned char>(c));
        }
    };
    std::string out;
    for (auto const& [name, value] : pairs) {
        if (!out.empty())
            out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

// Removes every existing "send" before adding one, so calling it twice gives the same result as
// once: "v=2&send=x" becomes "v=2&send=raise". The other pairs keep their order, and the fragment
// stays.
Url send_raise_url(Url const& url)
{
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& pair : parse_form_pairs(url.query.value_or(""))) {
        if (pair.first != "send")
            kept.push_back(std::move(pair));
    }
    kept.emplace_back("send", "raise");
    Url out = url;
    out.query = form_encode_pairs(kept);
    return out;
}

// Returns the decoded value of the first pair with this name. A name without a value gives an
// empty string, which differs from the empty optional for a missing name.
std::optional<std::string> query_value(Url const& url, std::string_view name)
{
    if (!url.query)
        return std::nullopt;
    for (auto& [key, value] : parse_form_pairs(*url.query)) {
        // value is a structured binding, which a return statement does not move by itself, so the
        // explicit move avoids a copy.
        if (key == name)
            return std::move(value);
    }
    return std::nullopt;
}

}
