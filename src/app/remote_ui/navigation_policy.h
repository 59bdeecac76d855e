// SPDX-License-Identifier: MIT
// Where the service's pages may take the program's web views: the service's inside pages
// and the program's own local pages stay inside, everything else is refused inside and,
// for web and mail addresses, opened by the desktop's default handler.
#pragma once

#include "core/api/web_url.h"

#include <cstdint>
#include <string_view>

namespace velmarin {

/// The class of an address of the server origin.
enum class ServerPathKind : std::uint8_t {
    Stay = 1,    // the web view follows it
    OpenOutside, // refused inside, opened by the desktop
    WebHandoff,  // refused inside; the login is handed over to the browser
};

/// Classifies `url` by its path alone (the origin is not looked at); case-sensitive, with
/// trailing "/" ignored where the rule says so: "/auth/discord" and "/auth/google" hand
/// off; "/auth/app/...", "/privacy", "/terms", "/en|ko|zh-hant/terms|privacy" and
/// "/download" with anything below it open outside; everything else stays.
ServerPathKind classify_server_path(Url const& url);

/// What the window "main" does with a navigation of its page.
enum class NavigationAction : std::uint8_t {
    Allow = 1,
    /// Refused; the address goes to `open_external_url`.
    OpenOutside,
    /// Refused; the web hand-off starts.
    WebHandoff,
};

/// Whether `url` lies on the program's own local origin `local_origin` (scheme, host and
/// port exactly; "velmarin-app://localhost").
bool is_local_page(std::string_view url, std::string_view local_origin);

/// The policy of the window "main": an address of the server origin (`server_url` must
/// pass `parse_server_url`) by its class; a local page and an empty document
/// ("about:blank", "about:srcdoc") are allowed; anything else goes outside.
NavigationAction main_navigation_action(std::string_view server_url, std::string_view url, std::string_view local_origin);

/// Whether `url` is the program's offline page ("/offline.html" on `local_origin`, with any
/// query or fragment).
bool is_offline_page(std::string_view url, std::string_view local_origin);

/// The policy of the VR panel's web view: only addresses of the origin of `server_url`
/// whose class is `Stay`, and the offline page on `local_origin` (shown while the server
/// cannot be reached); nothing is ever opened outside.
bool vrpanel_navigation_allowed(std::string_view server_url, std::string_view url, std::string_view local_origin);

/// Whether `url` may go to the desktop's default handler: its scheme is "http", "https" or
/// "mailto".
bool may_open_outside(std::string_view url);

/// Hands `url` to the desktop's default handler (browser, mail program) when
/// `may_open_outside`; any other address does nothing. A failure of the handler is
/// dropped. Never waits for the handler.
void open_external_url(std::string_view url);

}
