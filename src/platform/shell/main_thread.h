// SPDX-License-Identifier: MIT
// The thread that runs the windows' loop. The toolkit's windows, web views, tray and
// clipboard may only be touched there; other threads get there with `Shell::run_on_main`.
// A debug build aborts with the call's name when a toolkit-only call runs elsewhere; a
// release build checks nothing.
#pragma once

namespace velmarin::platform::shell {

/// Notes the calling thread as the main thread (the shell does, where it starts the toolkit).
void set_main_thread();
/// Whether the calling thread is the main thread; true while none is noted.
bool on_main_thread();

#ifndef NDEBUG
/// Aborts, naming `call`, unless `on_main_thread()`.
void assert_main_thread(char const* call);
#define VELMARIN_ASSERT_MAIN_THREAD() ::velmarin::platform::shell::assert_main_thread(__func__)
#else
#define VELMARIN_ASSERT_MAIN_THREAD() ((void)0)
#endif

}
