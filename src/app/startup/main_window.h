// SPDX-License-Identifier: MIT
// The window "main": opening it at start-up, bringing it to the front from the tray, a
// toast or a second start, and opening the guide in it.
#pragma once

#include <string_view>

namespace velmarin {

class Application;

/// The page script that opens the guide in place on a page of the service, else loads
/// "/?guide=1" of the page's own origin.
inline constexpr std::string_view guide_open_script
    = "try{if(typeof window.__velmarinGuideOpen==='function'){window.__velmarinGuideOpen();}else{location.href='/?guide=1';}}"
      "catch(e){location.href='/?guide=1';}";

/// Starts the remote web UI: a task grants and probes the server, then "main" is created
/// on the service's desktop page or the offline page, hidden when `start_hidden`, with the
/// saved geometry applied; closing it hides it. Logs its failure (main thread).
void open_main_window(Application& app, bool start_hidden);

/// Shows, restores and focuses the window "main" (signed out or with a clip waiting for
/// the player's OK, it first goes back to the desktop page), then starts the posting of
/// the clips kept aside. Never fails (main thread).
void show_main_window(Application& app);

/// `show_main_window`, then, signed in with no clip waiting, opens the guide on a page of
/// the service (main thread).
void open_guide_page(Application& app);

/// Signed in with "main" on a page of the service: sends it to the desktop page again (with
/// the start flag) when it was there, else to the service's top page; then
/// `show_main_window` (main thread).
void reload_main_server_page(Application& app);

}
