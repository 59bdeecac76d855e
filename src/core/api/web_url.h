// SPDX-License-Identifier: MIT
// URLs of the program: a strict reader of absolute http and https URLs that the service
// hands the program to open (scheme, user name, host, port and path with "." and ".."
// segments resolved as a browser would resolve them), and the general absolute URL with
// its query that the web UI's helpers read, compare by origin and rebuild.
#pragma once

#include "base/markup.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarin {

/// An IPv6 host in brackets ("[0:0::1]") as a browser writes it ("[::1]"): lower-case hex
/// without leading zeros, the first longest run of zero pieces as "::", a dotted IPv4 tail
/// as two pieces. Nothing when it is no IPv6 address.
std::optional<std::string> canonical_ipv6_host(std::string_view bracketed);

struct WebUrl {
    /// "http" or "https" (lower case).
    std::string scheme;
    std::string username;
    /// Lower case; an IPv6 host in its brackets, as `canonical_ipv6_host` writes it.
    std::string host;
    /// The port written in the URL, if any.
    std::optional<std::uint16_t> port;
    /// The path with dot segments resolved; "/" for an empty path.
    std::string path;

    /// The port that the URL reaches: the written one, or 80 for http and 443 for https.
    std::uint16_t effective_port() const;
};

/// Reads `text` as an absolute "http://" or "https://" URL with a host. Refuses other
/// schemes, blanks and control characters, backslashes and malformed ports.
std::optional<WebUrl> parse_web_url(std::string_view text);

/// Whether both URLs have the same scheme, host and effective port.
bool same_origin(WebUrl const& a, WebUrl const& b);

/// An absolute URL read as a browser reads it, reduced to what the program needs: no
/// international domain names (a host with non-ASCII letters is refused), IPv4 hosts
/// kept as written and IPv6 hosts as `canonical_ipv6_host` writes them.
struct Url {
    /// Lower case.
    std::string scheme;
    std::string username;
    std::string password;
    /// Lower case for the web schemes; absent when the URL has no host ("data:").
    std::optional<std::string> host;
    /// The port written in the URL unless it is the scheme's default one.
    std::optional<std::uint16_t> port;
    /// Percent-encoded; "/" at least for the web schemes.
    std::string path;
    /// Without the "?"; absent when the URL has none.
    std::optional<std::string> query;
    /// Without the "#"; absent when the URL has none.
    std::optional<std::string> fragment;

    /// The URL as text again.
    std::string text() const;
    bool operator==(Url const&) const = default;
};

/// Parses `text` as an absolute URL (white space and control characters at both ends are
/// dropped, tabs and line breaks inside are ignored). Fails with a short English text for
/// a missing or malformed scheme, a bad port or a bad host, and for an empty host with
/// the web schemes other than "file" ("https:", "http://@/x").
Result<Url> parse_url(std::string_view text);

/// The origin of `url` as a browser writes it: scheme, "://", host, and ":" with the port
/// when it is not the scheme's default; "null" for a URL without such an origin ("data:",
/// "file:", "about:").
std::string url_origin(Url const& url);

/// The server URL setting read as a URL, with white space at both ends ignored. Fails with
/// message 350 in the current UI language when it is not a URL at all, and with message 351
/// when its scheme is not exactly http or https or it has no host.
Result<Url> parse_server_url(std::string_view text);

/// Whether `url` has the origin of the server URL `server_url`; false when the server URL
/// does not pass `parse_server_url`.
bool is_server_origin(std::string_view server_url, Url const& url);

/// The address of the service's desktop page for the server URL: its origin, then
/// "/desktop/?v=<version>", "&start=1" when `start`, then "next" with the form-encoded
/// `next` when it is a path of the site ("/" or starting with "/" but not with "//"); any
/// other `next` is left out. Fails as `parse_server_url` fails.
Result<Url> desktop_page_url(std::string_view server_url, bool start, std::optional<std::string_view> next);

/// Whether `url` is the service's desktop page: its path is "/desktop" or begins with
/// "/desktop/" (the origin is not looked at).
bool is_desktop_page(Url const& url);

/// The name-value pairs of an application/x-www-form-urlencoded text ("+" as space,
/// percent escapes decoded, empty pieces skipped).
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text);

/// The pairs written as application/x-www-form-urlencoded text.
std::string form_encode_pairs(std::vector<std::pair<std::string, std::string>> const& pairs);

/// A copy of `url` whose query keeps every pair but those named "send", in order, and ends
/// with "send=raise".
Url send_raise_url(Url const& url);

/// The decoded value of the first query pair whose decoded name is `name`.
std::optional<std::string> query_value(Url const& url, std::string_view name);

/// `text` without the slashes it ends with: how a service address or a path is compared
/// whether or not it was written with a final "/".
std::string_view without_trailing_slashes(std::string_view text);

}
