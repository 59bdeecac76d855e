// SPDX-License-Identifier: MIT
#include "core/api/web_url.h"

#include <vector>

namespace velmarin {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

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
    std::size_t at = 1;
    bool ends_as_folder = false;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view segment = path.substr(at, end - at);
        bool last = end == path.size();
        if (is_dot_dot(segment)) {
            if (!kept.empty())
                kept.pop_back();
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

std::optional<WebUrl> parse_web_url(std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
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
    url.host = lower(host);
    if (!port.empty()) {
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

bool same_origin(WebUrl const& a, WebUrl const& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

}
