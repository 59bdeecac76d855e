// SPDX-License-Identifier: MIT
// A strict reader of absolute http and https URLs that the service hands the program to
// open: its scheme, user name, host, port and path with "." and ".." segments resolved as
// a browser would resolve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

struct WebUrl {
    /// "http" or "https" (lower case).
    std::string scheme;
    std::string username;
    /// Lower case; an IPv6 host keeps its brackets.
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

}
