// SPDX-License-Identifier: MIT
// The navigation policy as tables: the classes of the server's paths, what the window
// "main" and the VR panel do with every kind of address, and which addresses may leave the
// program.
#include "app/remote_ui/navigation_policy.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

// Written without a path or port, so the rows below show which spellings of an address still count
// as this server.
constexpr std::string_view server = "https://svc.example";
// The origin of the program's own pages, handed to the policy as its last argument.
constexpr std::string_view local = "velmarin-app://localhost";

// Turns the enumerator into a word so that a failed row prints readably. The "?" after the switch
// is for a value outside the enumerators and equals no expected word.
std::string_view kind_name(ServerPathKind kind)
{
    switch (kind) {
    case ServerPathKind::Stay:
        return "stay";
    case ServerPathKind::OpenOutside:
        return "outside";
    case ServerPathKind::WebHandoff:
        return "handoff";
    }
    return "?";
}

// The same for the window's action. It is an enumeration of its own, in which Allow takes the
// place of Stay.
std::string_view action_name(NavigationAction action)
{
    switch (action) {
    case NavigationAction::Allow:
        return "allow";
    case NavigationAction::OpenOutside:
        return "outside";
    case NavigationAction::WebHandoff:
        return "handoff";
    }
    return "?";
}

TEST(ClassifyServerPath, FirstMatchingRuleDecides)
{
    struct Case {
        std::string_view path;
        std::string_view kind;
    };
    // Rows come in pairs around each rule's edge. Case matters ("/Auth/google" stays), closing
    // slashes after a sign-in provider do not, "/auth/app" differs from "/auth/app/", a language
    // prefix counts only in its listed spelling ("/zh-hant", not "/zh-Hant"), and "/downloads" is
    // not below "/download".
    Case const cases[] = {
        { "/desktop/", "stay" },
        { "/settings", "stay" },
        { "/auth/discord", "handoff" },
        { "/auth/google/", "handoff" },
        { "/auth/google//", "handoff" },
        { "/Auth/google", "stay" },
        { "/auth/app", "stay" },
        { "/auth/app/", "outside" },
        { "/auth/app/done", "outside" },
        { "/privacy", "outside" },
        { "/terms/", "outside" },
        { "/ko/privacy", "outside" },
        { "/en/terms", "outside" },
        { "/zh-hant/terms", "outside" },
        { "/zh-Hant/terms", "stay" },
        { "/fr/terms", "stay" },
        { "/download", "outside" },
        { "/download/windows", "outside" },
        { "/download/", "outside" },
        { "/downloads", "stay" },
        { "/", "stay" },
    };
    for (auto const& c : cases) {
        // Every path gets a query, so a rule that looked at the whole address and not only at its
        // path would fail here.
        auto url = MUST(parse_url(std::string(server) + std::string(c.path) + "?x=1"));
        EXPECT_EQ(kind_name(classify_server_path(url)), c.kind) << c.path;
    }
}

TEST(MainNavigation, ServerPagesByClassLocalPagesStayEverythingElseGoesOutside)
{
    struct Case {
        std::string_view server_url;
        std::string_view url;
        std::string_view action;
    };
    // The server is matched as an origin: port 443 is the https default and counts as the same,
    // 8443 or plain http does not, and the "/app/" in a server URL does not limit which paths
    // belong to it. Local addresses are matched by whole host and port, so "localhost.evil" gains
    // nothing from starting with "localhost".
    Case const cases[] = {
        { server, "https://svc.example/desktop/?v=0.1.67", "allow" },
        { server, "https://svc.example:443/settings", "allow" },
        { "https://svc.example/app/", "https://svc.example/log/abc", "allow" },
        { server, "https://svc.example/terms/", "outside" },
        { server, "https://svc.example/auth/discord", "handoff" },
        { server, "http://svc.example/desktop/", "outside" },
        { server, "https://svc.example:8443/desktop/", "outside" },
        { server, "https://other.example/", "outside" },
        { server, "mailto:help@svc.example", "outside" },
        { server, "file:///etc/passwd", "outside" },
        { server, "javascript:alert(1)", "outside" },
        { server, "velmarin-app://localhost/offline.html", "allow" },
        { server, "velmarin-app://localhost", "allow" },
        { server, "velmarin-app://localhost.evil/offline.html", "outside" },
        { server, "velmarin-app://localhost:8080/offline.html", "outside" },
        { server, "http://localhost/offline.html", "outside" },
        { server, "about:blank", "allow" },
        // An invalid server URL: nothing counts as the server.
        { "ftp://svc.example", "https://svc.example/desktop/", "outside" },
        { "", "velmarin-app://localhost/offline.html", "allow" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(action_name(main_navigation_action(c.server_url, c.url, local)), c.action) << c.server_url << " -> " << c.url;
}

TEST(VrPanelNavigation, OnlyServerPagesThatStayAndTheOfflinePage)
{
    struct Case {
        std::string_view url;
        bool allowed;
    };
    // Stricter than "main": the path must be exactly "/offline.html", with or without a query, and
    // about:blank is refused. The same path on the server is allowed as an ordinary server page
    // that stays. Pages that "main" would open outside or hand off are simply refused here.
    Case const cases[] = {
        { "https://svc.example/?send=latest", true },
        { "https://svc.example/desktop/", true },
        { "https://svc.example/terms", false },
        { "https://svc.example/auth/google", false },
        { "https://other.example/", false },
        { "velmarin-app://localhost/offline.html", true },
        { "velmarin-app://localhost/offline.html?lang=ko", true },
        { "velmarin-app://localhost/offline.htmlx", false },
        { "velmarin-app://localhost/offline.js", false },
        { "velmarin-app://localhost:1/offline.html", false },
        { "velmarin-app://localhost.evil/offline.html", false },
        { "https://svc.example/offline.html", true },
        { "https://other.example/offline.html", false },
        { "about:blank", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(vrpanel_navigation_allowed(server, c.url, local), c.allowed) << c.url;
    // With a server URL that cannot be parsed no address counts as the server's, as in the table
    // for "main".
    EXPECT_FALSE(vrpanel_navigation_allowed("not a url", "https://svc.example/", local));
}

TEST(OpenOutside, OnlyWebAndMailAddressesLeave)
{
    struct Case {
        std::string_view url;
        bool leaves;
    };
    // The scheme alone decides, whatever its case: http, https and mailto leave. Text without a
    // scheme is refused, and so is the program's own velmarin: scheme.
    Case const cases[] = {
        { "https://other.example/x?y=1", true },
        { "http://other.example/", true },
        { "HTTPS://other.example/", true },
        { "mailto:help@svc.example", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "velmarin://open?path=/log/abc", false },
        { "data:text/html,hi", false },
        { "steam://rungameid/438100", false },
        { "not a url", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(may_open_outside(c.url), c.leaves) << c.url;
}

}
}
