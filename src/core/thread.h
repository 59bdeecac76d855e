// SPDX-License-Identifier: MIT
// Named threads: the one way the program starts a thread of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace velmarin {

/// Starts a thread named `name`: the kernel gets the name cut to 15 bytes, the crash
/// hook and the logs the full name. A fault (exception) that escapes `body` is reported
/// to the crash hook and ends the thread, not the process.
std::thread spawn_thread(std::string name, std::function<void()> body);

/// The calling thread's name: the full name given to `spawn_thread`, "main" for the
/// process's first thread, "名前なし" for any other thread.
std::string current_thread_name();

}
