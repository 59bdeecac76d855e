// SPDX-License-Identifier: MIT
#include "app/remote_ui/navigation_policy.h"

#include "core/api/web_url.h"
#include "platform/opener.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Sorts addresses into those a web view may follow and those it must refuse. The main window and
// the VR panel have separate policies built on the same two tests, the class of a server path and
// the match with the local origin. The main policy picks between three actions, while the panel's
// answers only yes or no. The decisions have no side effects; only open_external_url acts, and it
// checks the scheme again itself.
bool is_legal_page(std::string_view trimmed)
{
    if (trimmed == "/privacy" || trimmed == "/terms")
        return true;
    for (std::string_view lang : { "en", "ko", "zh-hant" }) {
        for (std::string_view page : { "terms", "privacy" }) {
            // Takes six addresses such as "/en/terms"; "/en" alone or a language outside the list
            // does not match.
            if (trimmed == fmt::format("/{}/{}", lang, page))
                return true;
        }
    }
    return false;
}
}

ServerPathKind classify_server_path(Url const& url)
{
    std::string_view path = url.path;
    // The exact comparisons use the trimmed path and the prefix tests the full one, whose slash
    // they need: "/auth/app" without it stays inside.
    auto trimmed = without_trailing_slashes(path);
    if (trimmed == "/auth/discord" || trimmed == "/auth/google")
        return ServerPathKind::WebHandoff;
    if (path.starts_with("/auth/app/"))
        return ServerPathKind::OpenOutside;
    if (is_legal_page(trimmed))
        return ServerPathKind::OpenOutside;
    // The slash in the prefix keeps "/downloads" from counting as "/download".
    if (path == "/download" || path.starts_with("/download/"))
        return ServerPathKind::OpenOutside;
    return ServerPathKind::Stay;
}

bool is_local_page(std::string_view url, std::string_view local_origin)
{
    if (!url.starts_with(local_origin))
        return false;
    auto rest = url.substr(local_origin.size());
    return rest.empty() || rest.starts_with('/');
}

NavigationAction main_navigation_action(std::string_view server_url, std::string_view url, std::string_view local_origin)
{
    auto parsed = parse_url(url);
    // An address that does not parse, or belongs to another origin, is not refused yet; it falls
    // through to the local tests below.
    if (parsed && is_server_origin(server_url, *parsed)) {
        switch (classify_server_path(*parsed)) {
        case ServerPathKind::Stay:
            return NavigationAction::Allow;
        case ServerPathKind::OpenOutside:
            return NavigationAction::OpenOutside;
        case ServerPathKind::WebHandoff:
            return NavigationAction::WebHandoff;
        }
    }
    if (is_local_page(url, local_origin) || url == "about:blank" || url == "about:srcdoc")
        return NavigationAction::Allow;
    return NavigationAction::OpenOutside;
}

bool is_offline_page(std::string_view url, std::string_view local_origin)
{
    if (!is_local_page(url, local_origin))
        return false;
    auto const rest = url.substr(local_origin.size());
    // With "/offline.html?a=1#top" the cut is at the "?". With neither sign find_first_of answers
    // npos and the whole rest is compared.
    return rest.substr(0, rest.find_first_of("?#")) == "/offline.html";
}

bool vrpanel_navigation_allowed(std::string_view server_url, std::string_view url, std::string_view local_origin)
{
    // Comes first because the offline page lies on the local origin and would fail the server test
    // below.
    if (is_offline_page(url, local_origin))
        return true;
    auto parsed = parse_url(url);
    // Addresses that the main window would open outside or hand off are simply refused here.
    return parsed && is_server_origin(server_url, *parsed) && classify_server_path(*parsed) == ServerPathKind::Stay;
}

bool may_open_outside(std::string_view url)
{
    auto parsed = parse_url(url);
    if (!parsed)
        return false;
    return parsed->scheme == "http" || parsed->scheme == "https" || parsed->scheme == "mailto";
}

void open_external_url(std::string_view url)
{
    if (!may_open_outside(url))
        return;
    // The desktop's handler reports nothing the player could act on here.
    (void)platform::open_with_default_handler(url);
}

}
