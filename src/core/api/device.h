// SPDX-License-Identifier: MIT
// Requests about the device itself: signing out on the service, the web session code, the
// phone link, handing the login over to the browser, and the desktop's report at start-up.
#pragma once

#include "base/result.h"
#include "core/api/client.h"
#include "core/api/records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmarin {

/// POST "/api/device/logout"; the answer is not read.
Result<void> logout_device(ApiClient const& client);

/// POST "/api/device/web-session"; the code. 404 gives the "not supported yet" refusal.
Result<std::string> create_web_session(ApiClient const& client);

/// POST "/api/device/phone-link". 404 gives the "not supported yet" refusal.
Result<PhoneLink> create_phone_link(ApiClient const& client);

/// Whether the browser may be sent to `url` for a hand-off from the server at `server_base`:
/// https (or http to a loopback host) on the server's own origin, without a user name.
bool is_handoff_url(std::string_view url, std::string_view server_base);

/// POST "/api/device/web-handoff" with {"next":next}; the address to open in the browser.
/// An address that fails `is_handoff_url` fails with "invalid hand-off url".
Result<std::string> web_handoff(ApiClient const& client, std::string_view next);

/// GET "/api/desktop/meta" without a token.
Result<DesktopMeta> fetch_desktop_meta(ApiClient const& client);

/// The desktop meta with the local times taken just before sending and just after the
/// answer was read, for `record_clock_sample`.
struct TimedDesktopMeta {
    DesktopMeta meta;
    std::uint64_t start_ms { 0 };
    std::uint64_t end_ms { 0 };
};

/// `fetch_desktop_meta`, timed with `now_ms` (Unix milliseconds).
Result<TimedDesktopMeta> fetch_desktop_meta_timed(ApiClient const& client, std::function<std::uint64_t()> const& now_ms);

/// GET "/api/desktop/meta?launch=first&game=1" (or "game=0") without a token; the answer is not read.
Result<void> report_first_launch(ApiClient const& client, bool game);

}
