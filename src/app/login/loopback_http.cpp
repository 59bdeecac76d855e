// SPDX-License-Identifier: MIT
#include "app/login/loopback_http.h"

#include "base/markup.h"
#include "core/api/auth.h"
#include "core/api/web_url.h"
#include "core/messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace velmarin {

namespace {

// Turns the raw bytes of a browser's request to the login listener into a route, and builds the
// complete HTTP answers sent back. The listener collects bytes until loopback_head_complete holds;
// parse_loopback_request then checks the request line, path and query in turn, and gives the
// default route Other at the first check that fails. The answers carry "Cache-Control: no-store"
// and "Connection: close", announcing one request per connection. Nothing here keeps state between
// calls.
constexpr std::string_view not_found_bytes = "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr std::string_view notice_style
    = "body{font:16px/1.7 system-ui,sans-serif;margin:0;padding:48px 16px;text-align:center;background:#fffaf5;color:#2a2320}"
      "@media(prefers-color-scheme:dark){body{background:#1b1714;color:#f3ebe4}}";

bool ascii_alnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Empty parts are kept: "GET  /cb HTTP/1.1" with two spaces gives an empty second part, which the
// parser then refuses as a target.
std::vector<std::string_view> split_spaces(std::string_view line)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto const space = line.find(' ', start);
        if (space == std::string_view::npos) {
            parts.push_back(line.substr(start));
            return parts;
        }
        parts.push_back(line.substr(start, space - start));
        start = space + 1;
    }
}

}

bool auth_code_ok(std::string_view text)
{
    return text.size() >= 4 && text.size() <= 64 && std::ranges::all_of(text, [](char c) { return ascii_alnum(c) || c == '-'; });
}

bool auth_error_ok(std::string_view text)
{
    return !text.empty() && text.size() <= 32 && std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::string login_error_word(std::string_view error, std::optional<std::string_view> reason)
{
    // A missing reason compares unequal, so a plain "failed" stays "failed".
    if (error == "failed" && reason == "suspended")
        return "suspended";
    return std::string(error);
}

bool loopback_head_complete(std::string_view received)
{
    // Reaching the limit also counts as complete, so a peer that never sends the empty line cannot
    // keep the read loop appending.
    return received.size() >= loopback_head_limit || received.find("\r\n\r\n") != std::string_view::npos;
}

LoopbackRequest parse_loopback_request(std::string_view head)
{
    head = head.substr(0, std::min(head.size(), loopback_head_limit));
    auto line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    auto const parts = split_spaces(line);
    if (parts.size() < 3 || parts[0] != "GET" || parts[2].size() < 7 || !parts[2].starts_with("HTTP/1."))
        return {};
    auto const target = parts[1];
    // The target is appended straight to the host below, so it must start with a slash; ":80/cb"
    // or ".example/cb" would otherwise change the port or host.
    if (target.empty() || !target.starts_with('/') || target.starts_with("//"))
        return {};
    auto url = parse_url("http://127.0.0.1" + std::string(target));
    if (!url)
        return {};
    if (url->path == "/start")
        return { LoopbackRoute::Start, {}, {} };
    if (url->path != "/cb")
        return {};
    auto id = query_value(*url, "id");
    if (!id || !is_auth_id(*id))
        return {};
    // A code takes precedence: if one is present but malformed, the request is Other even when a
    // valid error word comes with it.
    if (auto code = query_value(*url, "code")) {
        if (!auth_code_ok(*code))
            return {};
        return { LoopbackRoute::CallbackCode, std::move(*id), std::move(*code) };
    }
    auto error = query_value(*url, "error");
    if (!error || !auth_error_ok(*error))
        return {};
    auto const reason = query_value(*url, "reason");
    return { LoopbackRoute::CallbackError, std::move(*id),
        login_error_word(*error, reason ? std::optional<std::string_view>(*reason) : std::nullopt) };
}

std::string loopback_redirect(std::string_view target)
{
    // Location receives the parsed URL's own text, not the raw target; a failed parse leaves it
    // empty and the 302 is still built.
    std::string location;
    if (auto url = parse_url(target))
        location = url->text();
    return fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                       "Content-Length: 0\r\nConnection: close\r\n\r\n",
        location);
}

std::string loopback_notice_page(std::string_view text, std::string_view lang_tag)
{
    auto const lang = lang_from_tag(lang_tag);
    std::string_view const title = lang == Lang::Ja ? "ヴェルマ" : "Velmarin";
    return fmt::format("<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>{}</title>"
                       "<style>{}</style></head><body><p>{}</p></body></html>",
        lang_tag, title, notice_style, escape_html(text));
}

std::string loopback_notice(std::string_view text, std::string_view lang_tag)
{
    // The body is built first because Content-Length needs its size in bytes, not characters: a
    // kana such as ヴ counts as 3 in UTF-8.
    auto const body = loopback_notice_page(text, lang_tag);
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                       "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\nCache-Control: no-store\r\n"
                       "Referrer-Policy: no-referrer\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
}

std::string_view loopback_not_found()
{
    return not_found_bytes;
}

}
