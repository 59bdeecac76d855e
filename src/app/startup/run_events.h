// SPDX-License-Identifier: MIT
// Closing a window hides it (the program lives on in the tray), and the end of the event
// loop is the program's shut-down.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmarin {

class Application;

/// A close request of the window `label` (main thread): the window stays alive and is
/// hidden; "main" saves its window state first. Always keeps the window (true).
bool on_window_close_requested(Application& app, std::string_view label);

/// The close hook every window of the program is made with.
std::function<bool()> hide_on_close(Application& app, std::string label);

/// The exit event, when the event loop has ended (main thread, windows still there): logs
/// "[boot] 終了します", saves the window state, then, when the Engine is managed, ends its
/// background work in order: the VR thread is asked to quit and gets at most 800 ms, the
/// timer, the loops and the pool stop within the same budget.
void on_exit_event(Application& app);

}
