// SPDX-License-Identifier: MIT
// The web hand-off: the service's sign-in entry pages, asked for inside the program, are
// replaced by an address the service gives the signed-in device, opened in the browser.
#pragma once

#include "base/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace velmarin {

class Engine;

/// Whether `url`, answered by the service for `server_url`, may be opened: it lies on the
/// server's origin and is https, or http to a loopback host.
bool is_handoff_address(std::string_view server_url, std::string_view url);

/// Asks the service for the hand-off address (POST "/api/device/web-handoff" with the
/// device token and {"next":"account"}) and opens it in the browser. Without a device
/// token it only calls `show_main_window`. A failed request, an answer without a text
/// "url" or an address that fails `is_handoff_address` is logged ("[login] ..."), shown
/// as the status error (a 401 signs the device out) and followed by `show_main_window`.
/// Blocks for the request; run it as a task.
void web_handoff(Engine& engine, std::function<void()> const& show_main_window);

}
